#include "platform/archive/zip_archive.h"

#include <endian.h>
#include <iconv.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/archive/confined_destination.h"
#include "platform/dispatch/main_thread_relay.h"
#include "platform/dispatch/worker.h"

namespace platform::archive {

namespace {

struct ZipCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ZipHandle openZip(const std::string& path, Error* error) {
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za && error) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        *error = archiveError(kArchiveErrorOpen,
                              "The archive “" + baseName(path) + "” cannot be opened: " + zip_error_strerror(&ze));
        zip_error_fini(&ze);
    }
    return ZipHandle(za);
}

bool isUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        if (i + extra >= s.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Strict conversion from an encoding to UTF-8; nullopt when a byte sequence is invalid.
std::optional<std::string> convert(const char* from, const std::string& in) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(in.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || srcLeft != 0) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

// Whether every character beyond ASCII is a letter (as in "Ärger" read as CP437); Shift-JIS
// bytes read as CP437 give symbols and box-drawing characters as well.
bool onlyLetters(const std::string& utf8) {
    const QString text = QString::fromStdString(utf8);
    for (const QChar c : text)
        if (c.unicode() > 0x7F && !c.isLetter()) return false;
    return true;
}

// Entry names in UTF-8. Names flagged or valid as UTF-8 stay; the others are all read as
// CP932 (Japanese archivers) when every one of them decodes so and at least one of them reads
// as more than letters in CP437, else as CP437, the zip format's own code page.
std::vector<std::string> entryNames(zip_t* za, zip_int64_t count) {
    std::vector<std::string> raw(static_cast<std::size_t>(count));
    bool allCp932 = true, anyLegacy = false, cp437LooksWrong = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* n = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        raw[static_cast<std::size_t>(i)] = n ? n : "";
        const std::string& r = raw[static_cast<std::size_t>(i)];
        if (!isUtf8(r)) {
            anyLegacy = true;
            if (allCp932 && !convert("CP932", r)) allCp932 = false;
            if (const auto asCp437 = convert("CP437", r); !asCp437 || !onlyLetters(*asCp437)) cp437LooksWrong = true;
        }
    }
    std::vector<std::string> names(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (!anyLegacy || isUtf8(raw[i])) {
            names[i] = raw[i];
        } else if (allCp932 && cp437LooksWrong) {
            names[i] = *convert("CP932", raw[i]);
        } else {
            const char* g = zip_get_name(za, i, ZIP_FL_ENC_GUESS);
            names[i] = g ? g : raw[i];
        }
    }
    return names;
}

enum class EntryKind { file, directory, symlink };

EntryKind entryKind(zip_t* za, zip_uint64_t index, const std::string& name, unsigned* mode) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    *mode = 0644;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        const unsigned unixMode = attributes >> 16;
        if (unixMode) *mode = unixMode & 0777;
        if (S_ISLNK(unixMode)) return EntryKind::symlink;
        if (S_ISDIR(unixMode)) return EntryKind::directory;
    }
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return EntryKind::directory;
    return EntryKind::file;
}

Error readError(zip_file_t* zf, const std::string& entry, bool encrypted) {
    // A wrong password can pass the cipher's one-byte check and decrypt to garbage, which only
    // the inflater or the CRC notices.
    if (encrypted) return archiveError(kArchiveErrorPassword, "The password is wrong");
    const int code = zip_error_code_zip(zip_file_get_error(zf));
    if (code == ZIP_ER_CRC)
        return archiveError(kArchiveErrorDamaged, "“" + entry + "” is damaged (its checksum is wrong)");
    return archiveError(kArchiveErrorDamaged,
                        "“" + entry + "” cannot be read: " + zip_error_strerror(zip_file_get_error(zf)));
}

bool isAes(const zip_stat_t& st) {
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
           (st.encryption_method == ZIP_EM_AES_128 || st.encryption_method == ZIP_EM_AES_192 ||
            st.encryption_method == ZIP_EM_AES_256);
}

// AES entries in the AE-2 form store no CRC (the field is 0): their authentication code is the
// only check. This libzip takes the CRC for missing only in AE-2 entries of fewer than 20 bytes;
// of a larger one it checks the zero CRC against the data and fails the entry at its end.
bool isAesWithoutCrc(const zip_stat_t& st) {
    return isAes(st) && (st.valid & ZIP_STAT_CRC) && st.crc == 0 && (st.valid & ZIP_STAT_COMP_METHOD);
}

// A compressed such entry is read compressed (libzip decrypts it and verifies the authentication
// code, which it reports as a CRC error when it does not match) and inflated here.
bool needsOwnInflate(const zip_stat_t& st) { return isAesWithoutCrc(st) && st.comp_method != ZIP_CM_STORE; }

// A stored one is its own compressed form, so libzip checks the zero CRC however it is read: its
// bytes are read as they lie in the archive and decrypted and authenticated here.
bool needsOwnDecryption(const zip_stat_t& st) { return isAesWithoutCrc(st) && st.comp_method == ZIP_CM_STORE; }

// The data of a WinZip AES entry as it lies in the archive: a salt, a two-byte password check,
// the data encrypted with AES in counter mode (a little-endian block counter from 1), and ten
// bytes of HMAC-SHA1 over the encrypted data. The keys and the check are derived from the
// password with PBKDF2 (HMAC-SHA1, 1000 rounds). The end is reported only once the
// authentication code matches.
class AesDecryption {
public:
    enum class Start { ok, wrongPassword, unreadable };

    // `raw` reads the entry's bytes as they lie (ZIP_FL_ENCRYPTED); `st` is the entry's stat.
    AesDecryption(zip_file_t* raw, const zip_stat_t& st) : raw_(raw), st_(st) {}
    ~AesDecryption() {
        EVP_CIPHER_CTX_free(cipher_);
        EVP_MAC_CTX_free(mac_);
    }
    AesDecryption(const AesDecryption&) = delete;
    AesDecryption& operator=(const AesDecryption&) = delete;

    // Reads the salt and the password check and sets up the keys.
    Start start(const std::string& password) {
        std::size_t keySize;
        const EVP_CIPHER* cipher;
        switch (st_.encryption_method) {
            case ZIP_EM_AES_128:
                keySize = 16, cipher = EVP_aes_128_ecb();
                break;
            case ZIP_EM_AES_192:
                keySize = 24, cipher = EVP_aes_192_ecb();
                break;
            default:
                keySize = 32, cipher = EVP_aes_256_ecb();
                break;
        }
        const std::size_t saltSize = keySize / 2;
        if (!(st_.valid & ZIP_STAT_COMP_SIZE) || !(st_.valid & ZIP_STAT_SIZE) ||
            st_.comp_size < saltSize + 2 + kCodeSize || st_.comp_size - saltSize - 2 - kCodeSize != st_.size)
            return Start::unreadable;
        remaining_ = st_.size;
        unsigned char head[16 + 2];
        if (!readFully(head, saltSize + 2)) return Start::unreadable;
        unsigned char keys[32 + 32 + 2];
        if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), head, static_cast<int>(saltSize),
                              1000, EVP_sha1(), static_cast<int>(2 * keySize + 2), keys) != 1)
            return Start::unreadable;
        if (CRYPTO_memcmp(keys + 2 * keySize, head + saltSize, 2) != 0) {
            OPENSSL_cleanse(keys, sizeof keys);
            return Start::wrongPassword;
        }

        cipher_ = EVP_CIPHER_CTX_new();
        EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        mac_ = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
        EVP_MAC_free(hmac);
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        const bool ready = cipher_ && mac_ && EVP_EncryptInit_ex(cipher_, cipher, nullptr, keys, nullptr) == 1 &&
                           EVP_CIPHER_CTX_set_padding(cipher_, 0) == 1 &&
                           EVP_MAC_init(mac_, keys + keySize, keySize, params) == 1;
        OPENSSL_cleanse(keys, sizeof keys);
        return ready ? Start::ok : Start::unreadable;
    }

    // The next chunk of the data (0 at its authenticated end), or -1 when it cannot be read or
    // fails its authentication.
    zip_int64_t read(char* out, std::size_t size) {
        if (failed_) return -1;
        if (remaining_ == 0) return authenticated() ? 0 : -1;
        const std::size_t n = static_cast<std::size_t>(std::min<zip_uint64_t>({size, remaining_, 1u << 24}));
        auto* bytes = reinterpret_cast<unsigned char*>(out);
        if (!readFully(bytes, n) || EVP_MAC_update(mac_, bytes, n) != 1 || !decrypt(bytes, n)) {
            failed_ = true;
            return -1;
        }
        remaining_ -= n;
        return static_cast<zip_int64_t>(n);
    }

private:
    static constexpr std::size_t kCodeSize = 10;

    // Exactly `size` bytes of the entry, never a read past them: at the end of the entry this
    // libzip checks the zero CRC again.
    bool readFully(unsigned char* out, std::size_t size) {
        while (size > 0) {
            const zip_int64_t n = zip_fread(raw_, out, size);
            if (n <= 0) return false;
            out += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // XORs the key stream over `size` bytes that start at `position_` in the data.
    bool decrypt(unsigned char* data, std::size_t size) {
        const zip_uint64_t first = position_ / 16, blocks = (position_ + size + 15) / 16 - first;
        counters_.resize(blocks * 16);  // the upper half of every counter block stays zero
        stream_.resize(blocks * 16);
        unsigned char* counters = counters_.data();
        for (zip_uint64_t b = 0; b < blocks; ++b) {
            const std::uint64_t counter = htole64(first + b + 1);
            std::memcpy(counters + b * 16, &counter, 8);
        }
        int made = 0;
        if (EVP_EncryptUpdate(cipher_, stream_.data(), &made, counters, static_cast<int>(blocks * 16)) != 1 ||
            static_cast<zip_uint64_t>(made) != blocks * 16)
            return false;
        const unsigned char* stream = stream_.data() + position_ % 16;
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word, key;
            std::memcpy(&word, data + i, 8);
            std::memcpy(&key, stream + i, 8);
            word ^= key;
            std::memcpy(data + i, &word, 8);
        }
        for (; i < size; ++i) data[i] ^= stream[i];
        position_ += size;
        return true;
    }

    bool authenticated() {
        if (checked_) return true;
        unsigned char stored[kCodeSize], computed[EVP_MAX_MD_SIZE];
        std::size_t length = 0;
        if (!readFully(stored, kCodeSize) || EVP_MAC_final(mac_, computed, &length, sizeof computed) != 1 ||
            length < kCodeSize || CRYPTO_memcmp(stored, computed, kCodeSize) != 0) {
            failed_ = true;
            return false;
        }
        checked_ = true;
        return true;
    }

    zip_file_t* raw_;
    zip_stat_t st_;
    EVP_CIPHER_CTX* cipher_ = nullptr;
    EVP_MAC_CTX* mac_ = nullptr;
    zip_uint64_t remaining_ = 0, position_ = 0;
    std::vector<unsigned char> counters_, stream_;
    bool failed_ = false, checked_ = false;
};

// Reads an entry's data (decompressed) in chunks; false with the read error at the first failure.
class EntryReader {
public:
    EntryReader(zip_file_t* file, bool inflate, AesDecryption* aes = nullptr)
        : file_(file), aes_(aes), inflate_(inflate) {
        if (inflate_) inflateInit2(&stream_, -MAX_WBITS);
    }
    ~EntryReader() {
        if (inflate_) inflateEnd(&stream_);
    }
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // The next chunk's size (0 at the end), or -1 when the data cannot be read (zipError()
    // then says whether libzip failed) or does not inflate.
    zip_int64_t read(char* out, std::size_t size) {
        if (!inflate_) return pull(out, size);
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        while (stream_.avail_out == size && !ended_) {
            if (stream_.avail_in == 0) {
                const zip_int64_t n = pull(in_.data(), in_.size());
                if (n < 0) return -1;
                stream_.next_in = reinterpret_cast<Bytef*>(in_.data());
                stream_.avail_in = static_cast<uInt>(n);
                if (n == 0) {
                    // The compressed data ended before the deflate stream did.
                    inflateFailed_ = true;
                    return -1;
                }
            }
            const int rc = ::inflate(&stream_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                inflateFailed_ = true;
                return -1;
            }
        }
        if (ended_ && stream_.avail_out == size) {
            // Whatever follows the deflate stream must still pass the authentication check.
            zip_int64_t n;
            while ((n = pull(in_.data(), in_.size())) > 0) {
            }
            if (n < 0) return -1;
        }
        return static_cast<zip_int64_t>(size - stream_.avail_out);
    }
    bool inflateFailed() const { return inflateFailed_; }

private:
    zip_int64_t pull(char* out, std::size_t size) { return aes_ ? aes_->read(out, size) : zip_fread(file_, out, size); }

    zip_file_t* file_;
    AesDecryption* aes_;
    bool inflate_;
    z_stream stream_{};
    std::vector<char> in_ = std::vector<char>(1 << 16);
    bool ended_ = false;
    bool inflateFailed_ = false;
};

bool stopped(const std::stop_token& stop, Error* error) {
    if (!stop.stop_requested()) return false;
    *error = archiveError(kArchiveErrorCancelled, "The extraction was stopped");
    return true;
}

bool extractEntries(zip_t* za, ConfinedDestination& dest, const std::optional<std::string>& password,
                    const ZipArchive::ProgressHandler& progress, const std::stop_token& stop, Error* error) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    const std::vector<std::string> names = entryNames(za, count);
    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (stopped(stop, error)) return false;
        const auto index = static_cast<zip_uint64_t>(i);
        if (progress) progress(static_cast<long>(i), static_cast<long>(count));
        const std::string& name = names[static_cast<std::size_t>(i)];
        const auto rel = confinedRelativePath(name);
        if (!rel) continue;
        unsigned mode = 0644;
        const EntryKind kind = entryKind(za, index, name, &mode);
        if (kind == EntryKind::directory) {
            if (!dest.makeDirectory(*rel, error)) return false;
            continue;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(za, index, 0, &st);
        const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (encrypted && (!password || password->empty())) {
            *error = archiveError(kArchiveErrorPassword, "The archive needs a password");
            return false;
        }
        const bool ownInflate = encrypted && needsOwnInflate(st);
        if (ownInflate && st.comp_method != ZIP_CM_DEFLATE) {
            *error = archiveError(kArchiveErrorUnsupported,
                                  "“" + shownName(name) +
                                      "” is stored in a way that cannot be read: an AES entry "
                                      "without a checksum, compressed with a method other than deflate");
            return false;
        }
        const bool ownDecryption = encrypted && needsOwnDecryption(st);
        const zip_flags_t openFlags = ownInflate ? ZIP_FL_COMPRESSED : 0;
        zip_file_t* zf = ownDecryption ? zip_fopen_index(za, index, ZIP_FL_ENCRYPTED)
                         : encrypted   ? zip_fopen_index_encrypted(za, index, openFlags, password->c_str())
                                       : zip_fopen_index(za, index, 0);
        if (!zf) {
            const int code = zip_error_code_zip(zip_get_error(za));
            if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD)
                *error = archiveError(kArchiveErrorPassword, password && !password->empty()
                                                                 ? "The password is wrong"
                                                                 : "The archive needs a password");
            else if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP)
                *error = archiveError(
                    kArchiveErrorUnsupported,
                    "“" + name + "” is stored in a way that cannot be read: " + zip_error_strerror(zip_get_error(za)));
            else
                *error = archiveError(kArchiveErrorDamaged, "“" + name + "” cannot be read: " + zip_strerror(za));
            return false;
        }
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zf, zip_fclose);
        std::optional<AesDecryption> aes;
        if (ownDecryption) {
            const auto started = aes.emplace(zf, st).start(*password);
            if (started == AesDecryption::Start::wrongPassword) {
                *error = archiveError(kArchiveErrorPassword, "The password is wrong");
                return false;
            }
            if (started == AesDecryption::Start::unreadable) {
                *error = readError(zf, name, encrypted);
                return false;
            }
        }
        EntryReader reader(zf, ownInflate, aes ? &*aes : nullptr);
        if (kind == EntryKind::symlink) {
            std::string target;
            zip_int64_t n;
            while ((n = reader.read(buffer.data(), 4096)) > 0 && target.size() < 4096)
                target.append(buffer.data(), static_cast<std::size_t>(n));
            if (n < 0) {
                *error = readError(zf, name, encrypted);
                return false;
            }
            Error linkError;
            // A link that would leave the folder is left out; the rest of the archive lands.
            dest.makeSymbolicLink(*rel, target, &linkError);
            continue;
        }
        auto* writer = dest.beginFile(*rel, mode, error);
        if (!writer) return false;
        zip_int64_t n;
        while ((n = reader.read(buffer.data(), buffer.size())) > 0) {
            if (stopped(stop, error) || !writer->write(buffer.data(), static_cast<std::size_t>(n), error)) {
                dest.discardFile(writer);
                return false;
            }
        }
        if (n == 0 && (ownInflate || ownDecryption) && (st.valid & ZIP_STAT_SIZE) && writer->written() != st.size)
            n = -1;
        if (n < 0) {
            *error = readError(zf, name, encrypted);
            dest.discardFile(writer);
            return false;
        }
        if (!writer->finish(error)) {
            dest.discardFile(writer);
            return false;
        }
    }
    if (progress) progress(static_cast<long>(count), static_cast<long>(count));
    return true;
}

}  // namespace

bool ZipArchive::isFilePasswordProtectedAtPath(const std::string& path) {
    ZipHandle za = openZip(path, nullptr);
    if (!za) return false;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return true;
    }
    return false;
}

bool ZipArchive::unzipFileAtPathSynchronously(const std::string& path, const std::string& destination, bool overwrite,
                                              const std::optional<std::string>& password,
                                              const ProgressHandler& progress, Error* error, std::stop_token stop) {
    Error local;
    Error* err = error ? error : &local;
    ZipHandle za = openZip(path, err);
    if (!za) return false;
    ConfinedDestination dest(destination, overwrite);
    if (!dest.isOpen()) {
        *err = dest.openError();
        return false;
    }
    if (!extractEntries(za.get(), dest, password, progress, stop, err) || stopped(stop, err) || !dest.commit(err)) {
        dest.abort();
        return false;
    }
    return true;
}

void ZipArchive::unzipFileAtPath(dispatch::Worker& worker, const std::string& path, const std::string& destination,
                                 ProgressHandler progress, CompletionHandler completion) {
    unzipFileAtPath(worker, path, destination, true, std::nullopt, std::move(progress), std::move(completion));
}

void ZipArchive::unzipFileAtPath(dispatch::Worker& worker, const std::string& path, const std::string& destination,
                                 bool overwrite, std::optional<std::string> password, ProgressHandler progress,
                                 CompletionHandler completion) {
    struct Outcome {
        bool ok = false;
        Error error;
    };
    auto outcome = std::make_shared<Outcome>();
    worker.run(
        [=, progress = std::move(progress)](std::stop_token stop) {
            auto relay = std::make_shared<dispatch::MainThreadRelay<std::pair<long, long>>>(
                [progress](const std::pair<long, long>& p) {
                    if (progress) progress(p.first, p.second);
                },
                stop);
            outcome->ok = unzipFileAtPathSynchronously(
                path, destination, overwrite, password,
                [&](long n, long total) {
                    relay->post({n, total});
                },
                &outcome->error, stop);
        },
        [outcome, completion = std::move(completion)] {
            if (completion) completion(outcome->ok, outcome->ok ? std::nullopt : std::optional<Error>(outcome->error));
        });
}

}  // namespace platform::archive
