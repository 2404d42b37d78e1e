/*
 * Parses a multipart body incrementally: appendData feeds pieces into a state machine that moves
 * through preamble, boundary line, part headers, content and epilogue, and reports each stage to
 * the delegate. Bytes at the end of a piece that could begin a delimiter split across pieces are
 * held in buffer_ until the next piece or finish() settles them. Part headers are unfolded and
 * split into fields with semicolon parameters, and a parameter is kept only if its value is valid
 * UTF-8. Callers call appendData for each piece and then finish; once the parser has failed, every
 * appendData returns false.
 */
#include "platform/httpd/multipart_parser.h"

#include <cstring>

#include "platform/httpd/http_request.h"

namespace platform::httpd {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs; CR and LF are left in place.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Returns the offset of the first match or npos; an empty needle never matches. memmem is a
// platform extension, not standard C++.
std::size_t find(std::string_view hay, std::string_view needle) {
    if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
    const void* p = memmem(hay.data(), hay.size(), needle.data(), needle.size());
    return p ? std::size_t(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
}

// How many bytes at the end of `in` could begin `delimiter`: the longest suffix
// of `in` that is a prefix of it (the delimiter starts with CR, so only a CR
// among the last bytes can begin one).
std::size_t heldBack(std::string_view in, std::string_view delimiter) {
    // At most delimiter.size()-1 bytes are checked, because a whole delimiter at the end would
    // already have been found by find.
    const std::size_t window = std::min(in.size(), delimiter.size() - 1);
    const char* base = in.data() + in.size() - window;
    std::size_t from = 0;
    while (from < window) {
        const void* cr = std::memchr(base + from, '\r', window - from);
        if (!cr) return 0;
        std::size_t at = std::size_t(static_cast<const char*>(cr) - base);
        // k is the length of the suffix that starts at this CR. CRs are tried from the left, so
        // the first match is the longest. Example: with delimiter "\r\n--ab" and input ending
        // "x\r\n-", the CR gives k = 3 and "\r\n-" matches, so 3 bytes are held back.
        std::size_t k = window - at;
        if (std::memcmp(base + at, delimiter.data(), k) == 0) return k;
        from = at + 1;
    }
    return 0;
}

// Splits `name=value; name="quoted; value"` pieces, honouring quotes.
void parseParams(std::string_view text, MultipartHeaderField& field) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (isBlank(text[i]) || text[i] == ';')) ++i;
        std::size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ';') ++i;
        std::string_view name = trim(text.substr(nameStart, i - nameStart));
        // The piece ends without '=' (or the text ends), so its name is dropped; the next pass
        // skips the ';'.
        if (i >= text.size() || text[i] == ';') continue;  // a piece without value
        ++i;                                               // '='
        while (i < text.size() && isBlank(text[i])) ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            // Delivered without the surrounding quotes and without any backslash: a
            // backslash only keeps the character after it from ending the value.
            ++i;
            while (i < text.size() && text[i] != '"') {
                // Example: "a\"b" yields a"b. A doubled backslash yields nothing, because every
                // backslash is dropped on the next line.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                if (text[i] != '\\') value += text[i];
                ++i;
            }
            if (i < text.size()) ++i;  // closing quote
            while (i < text.size() && text[i] != ';') ++i;
        } else {
            std::size_t start = i;
            while (i < text.size() && text[i] != ';') ++i;
            // Unquoted values are trimmed and also lose every backslash.
            for (char c : trim(text.substr(start, i - start)))
                if (c != '\\') value += c;
        }
        // Parameters with an empty name, or with a value that is not valid UTF-8, are silently
        // left out.
        if (!name.empty() && isValidUTF8(value)) field.params.emplace_back(std::string(name), std::move(value));
    }
}

}  // namespace

// Accepts 1- to 4-byte sequences, and rejects overlong forms, code points above 0x10FFFF, UTF-16
// surrogates and stray continuation bytes. An empty string is valid.
bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else
            return false;
        // The bytes i+1 through i+extra must all exist. Example: with a 2-byte lead at the last
        // index, i+1 equals s.size(), so it fails.
        if (i + std::size_t(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // min rejects overlong encodings. Example: C0 80 decodes to 0, which is below 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += std::size_t(extra) + 1;
    }
    return true;
}

// Names are compared without regard to case, and the first matching parameter wins.
std::optional<std::string> MultipartHeaderField::param(std::string_view paramName) const {
    for (const auto& [n, v] : params)
        if (equalsIgnoringCase(n, paramName)) return v;
    return std::nullopt;
}

// Returns the first field whose name matches regardless of case. The pointer points into fields_
// and lasts only as long as this header.
const MultipartHeaderField* MultipartMessageHeader::field(std::string_view name) const {
    for (const auto& f : fields_)
        if (equalsIgnoringCase(f.name, name)) return &f;
    return nullptr;
}

MultipartMessageHeader MultipartMessageHeader::parse(std::string_view block) {
    // Unfold continuation lines first, then split each field.
    std::vector<std::string> lines;
    while (!block.empty()) {
        auto eol = block.find('\n');
        std::string_view line = block.substr(0, eol);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that starts with a blank continues the previous one: it is trimmed and joined
        // with a single space. A blank-led first line is kept as its own line.
        if (!line.empty() && isBlank(line.front()) && !lines.empty())
            lines.back() += " " + std::string(trim(line));
        else if (!line.empty())
            lines.emplace_back(line);
        if (eol == std::string_view::npos) break;
        block.remove_prefix(eol + 1);
    }
    MultipartMessageHeader header;
    for (const auto& line : lines) {
        auto colon = line.find(':');
        // Lines without a colon or with an empty name are skipped, not treated as errors.
        if (colon == std::string::npos) continue;
        MultipartHeaderField f;
        f.name = std::string(trim(std::string_view(line).substr(0, colon)));
        if (f.name.empty()) continue;
        std::string_view rest = std::string_view(line).substr(colon + 1);
        // The field value ends at the first ';', even one inside quotes; the rest goes to
        // parseParams.
        auto semi = rest.find(';');
        f.value = std::string(trim(rest.substr(0, semi)));
        if (semi != std::string_view::npos) parseParams(rest.substr(semi + 1), f);
        header.fields_.push_back(std::move(f));
    }
    return header;
}

// buffer_ starts with CRLF so that a body opening directly with "--boundary" still matches
// delimiter_, which begins with CRLF.
MultipartParser::MultipartParser(std::string boundary, std::string formEncoding)
    : delimiter_("\r\n--" + boundary), buffer_("\r\n") {
    (void)formEncoding;  // parameters are always read as UTF-8
    // With an empty boundary the parser starts failed, so every appendData returns false.
    if (boundary.empty()) state_ = State::failed;
}

void MultipartParser::fail() {
    // A part already opened is closed first, so the delegate sees every started part end.
    if (state_ == State::content && delegate_) delegate_->processEndOfPart(header_);
    state_ = State::failed;
    buffer_.clear();
    offset_ = 0;
}

bool MultipartParser::appendData(std::string_view data) {
    if (state_ == State::failed) return false;
    // After the closing delimiter, every further byte goes straight to the delegate as epilogue.
    if (state_ == State::epilogue) {
        if (delegate_ && !data.empty()) delegate_->processEpilogueData(data);
        return true;
    }
    // Inside a part, the few bytes held back are content unless a delimiter starts
    // among them (which the probe shows once the piece is long enough to end any
    // such delimiter); then the new piece can be scanned where it lies, without a copy.
    if (state_ == State::content && !pending().empty() && pending().size() < delimiter_.size() &&
        data.size() >= delimiter_.size() - 1) {
        // If a delimiter starts in the pending bytes, it must end within the first
        // delimiter_.size()-1 bytes of data, so this short probe is enough to decide.
        std::string probe(pending());
        probe.append(data.substr(0, delimiter_.size() - 1));
        // Example: with delimiter "\r\n--ab", pending "\r\n" and data "hello...", the probe
        // "\r\nhello" has no delimiter, so "\r\n" is delivered as content.
        if (find(probe, delimiter_) == std::string_view::npos) {
            if (delegate_) delegate_->processContent(pending(), header_);
            buffer_.clear();
            offset_ = 0;
        }
    }
    // With nothing pending, data is scanned in place and only its unconsumed tail is copied.
    if (pending().empty()) {
        std::size_t used = process(data);
        // After a failure or at the epilogue nothing is kept. fail() has already cleared buffer_,
        // and assigning here would refill it.
        if (state_ != State::failed && state_ != State::epilogue) buffer_.assign(data.substr(used));
        offset_ = 0;
    } else {
        // The first offset_ bytes of buffer_ are dropped before appending, so the buffer holds
        // only bytes not yet processed.
        if (offset_ > 0) {
            buffer_.erase(0, offset_);
            offset_ = 0;
        }
        buffer_.append(data);
        std::size_t used = process(buffer_);
        if (state_ == State::failed || state_ == State::epilogue)
            buffer_.clear();
        else
            buffer_.erase(0, used);
    }
    return state_ != State::failed;
}

// Marks the end of the body. Only an open part produces events; in the preamble or headers state
// the parser just moves to the epilogue.
void MultipartParser::finish() {
    if (state_ == State::content && delegate_) {
        // What was held back as a possible delimiter start is content after all.
        if (!pending().empty()) delegate_->processContent(pending(), header_);
        delegate_->processEndOfPart(header_);
    }
    // A failed parser stays failed, so later appendData calls still return false.
    if (state_ != State::failed) state_ = State::epilogue;
    buffer_.clear();
    offset_ = 0;
}

// Runs states until input runs out or more bytes are needed. It returns how many bytes of all were
// consumed, and the caller keeps the rest for the next piece.
std::size_t MultipartParser::process(std::string_view all) {
    std::size_t used = 0;
    auto consume = [&used](std::size_t n) { used += n; };
    while (true) {
        std::string_view in = all.substr(used);
        switch (state_) {
            case State::preamble: {
                auto p = find(in, delimiter_);
                // A delimiter may straddle two pieces: keep back what could begin one.
                std::size_t upto = p == std::string_view::npos ? in.size() - heldBack(in, delimiter_) : p;
                if (upto > 0) {
                    // The first fakeBytes_ bytes of the preamble are consumed without being
                    // reported. Once a delimiter is found the count is reset, so nothing is
                    // skipped later.
                    std::size_t skip = std::min(fakeBytes_, upto);
                    if (upto > skip && delegate_) delegate_->processPreambleData(in.substr(skip, upto - skip));
                    fakeBytes_ -= skip;
                    consume(upto);
                }
                if (p == std::string_view::npos) return used;
                fakeBytes_ = 0;
                consume(delimiter_.size());
                state_ = State::afterBoundary;
                break;
            }
            case State::afterBoundary: {
                if (in.size() < 2) return used;
                // "--" right after the boundary marks the closing delimiter. Anything after it is
                // epilogue.
                if (in.substr(0, 2) == "--") {
                    consume(2);
                    state_ = State::epilogue;
                    break;
                }
                std::size_t i = 0;  // transport padding
                while (i < in.size() && isBlank(in[i])) ++i;
                // Padding is never consumed while the parser waits, so too long a run of blanks
                // ends in failure instead of growing buffer_ without bound.
                if (i > RequestHeadParser::kMaxLineLength) {
                    fail();
                    return used;
                }
                // The parser waits when it cannot yet tell a line end. Example: for "  \r", i = 2
                // and in[3] is missing, so nothing is consumed.
                if (i + 1 >= in.size() && !(i < in.size() && in[i] == '\n')) return used;
                // Both a bare LF and CRLF end the boundary line; any other byte is a failure.
                if (in[i] == '\n')
                    consume(i + 1);
                else if (in[i] == '\r' && in[i + 1] == '\n')
                    consume(i + 2);
                else {
                    fail();
                    return used;
                }
                state_ = State::headers;
                break;
            }
            case State::headers: {
                std::size_t end, skip;
                // A part with no headers: the boundary line is followed directly by an empty line.
                if (in.substr(0, 2) == "\r\n") {
                    end = 0;
                    skip = 2;
                } else {
                    end = find(in, "\r\n\r\n");
                    skip = 4;
                }
                if (end == std::string_view::npos) {
                    // If no header terminator has arrived yet, the parser waits unless more than
                    // kMaxHeaderBlock bytes are already buffered.
                    if (in.size() > kMaxHeaderBlock) {
                        fail();
                        return used;
                    }
                    return used;
                }
                if (end > kMaxHeaderBlock) {
                    fail();
                    return used;
                }
                // header_ stays in place until the next part's headers are parsed; every content
                // and end callback for this part receives it.
                header_ = MultipartMessageHeader::parse(in.substr(0, end));
                consume(end + skip);
                state_ = State::content;
                if (delegate_) delegate_->processStartOfPart(header_);
                break;
            }
            case State::content: {
                auto p = find(in, delimiter_);
                // The CRLF before a boundary belongs to the delimiter, so it is never delivered as
                // content.
                std::size_t upto = p == std::string_view::npos ? in.size() - heldBack(in, delimiter_) : p;
                if (upto > 0) {
                    if (delegate_) delegate_->processContent(in.substr(0, upto), header_);
                    consume(upto);
                }
                if (p == std::string_view::npos) return used;
                consume(delimiter_.size());
                if (delegate_) delegate_->processEndOfPart(header_);
                state_ = State::afterBoundary;
                break;
            }
            case State::epilogue: {
                if (!in.empty() && delegate_) delegate_->processEpilogueData(in);
                // All of the remaining input counts as consumed, so the caller keeps nothing.
                return all.size();
            }
            case State::failed:
                return used;
        }
    }
}

}  // namespace platform::httpd
