/*
 * Stores a file's watched flag and saved playback position in the file's own extended attributes.
 * The free functions wrap the attribute calls and turn a negative return into a POSIX error built
 * from errno. ExtAttrHelper builds on them, first turning the URL into a path, and a non-file URL
 * becomes an ENOENT failure. When anything fails, reads hand back a neutral value and writes only
 * log. Playback positions pass through a fixed binary form, checked by tag and length when they
 * are read back.
 */
#include "foundation/ext_attr_helper.h"

#include <cerrno>
#include <cstring>

#include "platform/fs/ext_attr.h"
#include "platform/log/log.h"

namespace {

constexpr char kIsWatched[] = "isWatched";
constexpr char kSavedPlaybackTime[] = "savedPlaybackTime";
constexpr char kTrue[] = "true";
constexpr char kReadFailed[] = "Error while reading extended attribute";
constexpr char kWriteFailed[] = "Error while setting extended attr: ";

// "PMT" and the version of the layout that follows.
constexpr std::uint8_t kTimeTag[4] = {'P', 'M', 'T', 1};
// The 4 tag bytes plus 8 for value, 4 for timescale, 4 for flags and 8 for epoch make 28 bytes;
// decodePlaybackTime accepts only this length.
constexpr std::size_t kTimeSize = sizeof kTimeTag + 8 + 4 + 4 + 8;

template <class T>
void putLittleEndian(platform::Bytes& out, T value) {
    // Going through the unsigned type makes the right shift logical and keeps a negative value's
    // two's-complement bytes: an int32 of -1 writes FF FF FF FF, lowest byte first.
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

template <class T>
T getLittleEndian(const std::uint8_t* in) {
    std::make_unsigned_t<T> bits = 0;
    // Each byte is widened to the unsigned type before it is shifted, so a shift of 24 or more
    // never works on a promoted int; the bytes 01 02 read as an int16 give 0x0201.
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::make_unsigned_t<T>>(in[i]) << (8 * i);
    return static_cast<T>(bits);
}

// The path an attribute call works on: a file URL's path; none for any other URL.
std::optional<std::string> filePath(const platform::URL& url) {
    if (!url.isFileURL()) return std::nullopt;
    return url.path();
}

std::variant<platform::Bytes, platform::Error> readAttribute(const platform::URL& url, const std::string& name) {
    const auto path = filePath(url);
    // A URL with no file path reads like an attribute of a file that does not exist.
    if (!path) return platform::Error::posix(ENOENT);
    return readExtendedAttribute(*path, name);
}

void logWriteFailure(const std::optional<platform::Error>& error) {
    if (error) platform::log::debug(kWriteFailed + error->description);
}

}  // namespace

std::variant<platform::Bytes, platform::Error> readExtendedAttribute(const std::string& path, const std::string& name) {
    // Asked with no buffer, the call returns only the size of the value, so the buffer can be made
    // to fit it exactly.
    const ssize_t size = platform::fs::getExtendedAttribute(path, name, nullptr, 0);
    if (size < 0) return platform::Error::posix(errno);
    platform::Bytes value(static_cast<std::size_t>(size));
    // A value that grew since the size was asked for no longer fits: ERANGE.
    if (platform::fs::getExtendedAttribute(path, name, value.data(), value.size()) < 0)
        return platform::Error::posix(errno);
    return value;
}

std::optional<platform::Error> writeExtendedAttribute(const std::string& path, const std::string& name,
                                                      const platform::Bytes& value) {
    if (platform::fs::setExtendedAttribute(path, name, value.data(), value.size()) < 0)
        return platform::Error::posix(errno);
    return std::nullopt;
}

std::optional<platform::Error> removeExtendedAttribute(const std::string& path, const std::string& name) {
    if (platform::fs::removeExtendedAttribute(path, name) < 0) return platform::Error::posix(errno);
    return std::nullopt;
}

platform::Bytes encodePlaybackTime(const platform::MediaTime& time) {
    platform::Bytes out(std::begin(kTimeTag), std::end(kTimeTag));
    putLittleEndian(out, time.value);
    putLittleEndian(out, time.timescale);
    putLittleEndian(out, time.flags);
    putLittleEndian(out, time.epoch);
    return out;
}

std::optional<platform::MediaTime> decodePlaybackTime(const platform::Bytes& bytes) {
    // A wrong length or a different tag, its version byte included, gives nothing, so a value
    // stored in any other layout reads as no saved position.
    if (bytes.size() != kTimeSize || std::memcmp(bytes.data(), kTimeTag, sizeof kTimeTag) != 0) return std::nullopt;
    // After the tag the fields sit at offsets 0, 8, 12 and 16, in the order the encoder writes
    // them.
    const std::uint8_t* p = bytes.data() + sizeof kTimeTag;
    platform::MediaTime time{};
    time.value = getLittleEndian<std::int64_t>(p);
    time.timescale = getLittleEndian<std::int32_t>(p + 8);
    time.flags = getLittleEndian<std::uint32_t>(p + 12);
    time.epoch = getLittleEndian<std::int64_t>(p + 16);
    return time;
}

ExtAttrHelper& ExtAttrHelper::shared() {
    // A function-local static, made once on first use; the helper holds no state of its own.
    static ExtAttrHelper helper;
    return helper;
}

std::string ExtAttrHelper::isVideoWatchedWithUrl(const platform::URL& url) const {
    const auto read = readAttribute(url, kIsWatched);
    const auto* bytes = std::get_if<platform::Bytes>(&read);
    // A missing attribute also lands here, so a file that was never marked logs a line and reads
    // as not watched.
    if (!bytes) {
        platform::log::debug(kReadFailed);
        return "false";
    }
    // Only the exact four bytes of "true" mean watched (other texts, and bytes that are not
    // UTF-8, do not).
    const bool watched = bytes->size() == std::strlen(kTrue) && std::memcmp(bytes->data(), kTrue, bytes->size()) == 0;
    return watched ? "true" : "false";
}

void ExtAttrHelper::setVideoWatchedWithUrl(const platform::URL& url) const {
    const auto path = filePath(url);
    if (!path) return logWriteFailure(platform::Error::posix(ENOENT));
    // The stored value is the four bytes of "true" with no terminating NUL, the exact form the
    // reader compares against.
    logWriteFailure(writeExtendedAttribute(*path, kIsWatched, platform::Bytes(kTrue, kTrue + std::strlen(kTrue))));
}

std::optional<platform::MediaTime> ExtAttrHelper::getSavedPlaybackTimeWithUrl(const platform::URL& url) const {
    const auto read = readAttribute(url, kSavedPlaybackTime);
    const auto* bytes = std::get_if<platform::Bytes>(&read);
    if (!bytes) {
        platform::log::debug(kReadFailed);
        return std::nullopt;
    }
    // An attribute in any other form decodes to nothing, without a log line.
    return decodePlaybackTime(*bytes);
}

void ExtAttrHelper::savePlaybackTimeWithTimeValue(const platform::MediaTime& time, const platform::URL& url) const {
    const auto path = filePath(url);
    // For a non-file URL nothing is written; the ENOENT failure is only logged.
    if (!path) return logWriteFailure(platform::Error::posix(ENOENT));
    logWriteFailure(writeExtendedAttribute(*path, kSavedPlaybackTime, encodePlaybackTime(time)));
}

void ExtAttrHelper::removePlaybackTimeWithUrl(const platform::URL& url) const {
    const auto path = filePath(url);
    if (!path) return logWriteFailure(platform::Error::posix(ENOENT));
    logWriteFailure(removeExtendedAttribute(*path, kSavedPlaybackTime));
}
