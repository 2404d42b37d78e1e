// Streaming parser of a multipart body (RFC 2046 framing, RFC 7578 form data).
// Data can arrive in pieces of any size; the parser keeps no more than the tail
// that might begin a delimiter, plus the header block of the current part, so a
// part's content is handed on as it arrives and never held whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::httpd {

struct MultipartHeaderField {
    std::string name;
    std::string value;  // the text before the first ";", blanks trimmed
    // Parameters by name: quoted values lose their surrounding quotes and the
    // backslashes that escape a character. A value that is not valid UTF-8 is left out.
    std::vector<std::pair<std::string, std::string>> params;

    std::optional<std::string> param(std::string_view paramName) const;
};

class MultipartMessageHeader {
public:
    const MultipartHeaderField* field(std::string_view name) const;
    const std::vector<MultipartHeaderField>& fields() const { return fields_; }

    // Parses a header block (lines separated by CR LF, without the blank line).
    static MultipartMessageHeader parse(std::string_view block);

private:
    std::vector<MultipartHeaderField> fields_;
};

class MultipartParserDelegate {
public:
    virtual ~MultipartParserDelegate() = default;
    virtual void processStartOfPart(const MultipartMessageHeader& header) = 0;
    virtual void processContent(std::string_view data, const MultipartMessageHeader& header) = 0;
    virtual void processEndOfPart(const MultipartMessageHeader& header) = 0;
    virtual void processPreambleData(std::string_view) {}
    virtual void processEpilogueData(std::string_view) {}
};

class MultipartParser {
public:
    static constexpr std::size_t kMaxHeaderBlock = 64 * 1024;

    // `formEncoding` names the encoding of header parameters; only UTF-8 is known.
    MultipartParser(std::string boundary, std::string formEncoding = "UTF-8");

    void setDelegate(MultipartParserDelegate* delegate) { delegate_ = delegate; }
    MultipartParserDelegate* delegate() const { return delegate_; }

    // Feeds the next piece of the body. Returns false once the body has proved
    // malformed; the rest is then ignored (an open part is ended first).
    bool appendData(std::string_view data);
    // The body is complete: a part left open by a truncated body is ended.
    void finish();

    bool failed() const { return state_ == State::failed; }
    bool inPart() const { return state_ == State::content; }
    // Bytes kept back because they might begin a delimiter; inside a part they
    // are content unless the next bytes complete one.
    std::size_t heldBackBytes() const { return pending().size(); }

private:
    enum class State { preamble, afterBoundary, headers, content, epilogue, failed };
    void fail();
    // Parses from the start of `all`; returns how many bytes were used.
    std::size_t process(std::string_view all);
    std::string_view pending() const { return std::string_view(buffer_).substr(offset_); }

    std::string delimiter_;  // CR LF "--" boundary
    MultipartParserDelegate* delegate_ = nullptr;
    State state_ = State::preamble;
    std::string buffer_;
    std::size_t offset_ = 0;
    std::size_t fakeBytes_ = 2;  // the CR LF put before the body, so it may start with "--boundary"
    MultipartMessageHeader header_;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUTF8(std::string_view s);

}  // namespace platform::httpd
