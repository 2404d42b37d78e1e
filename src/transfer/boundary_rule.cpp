// The boundary rule of a POST: kept apart from the rest of the connection so
// that it can be fuzzed on its own.
#include "transfer/my_http_connection.h"

namespace {
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::optional<std::string> MyHTTPConnection::boundaryFromContentType(std::string_view contentType) {
    auto semi = contentType.find(';');
    if (semi == std::string_view::npos || semi + 1 == contentType.size()) return std::nullopt;
    if (contentType.substr(0, semi) != "multipart/form-data") return std::nullopt;
    std::optional<std::string> boundary;
    std::string_view rest = contentType.substr(semi + 1);
    while (true) {
        auto next = rest.find(';');
        std::string_view piece = rest.substr(0, next);
        auto eq = piece.find('=');
        // The piece needs an "=" somewhere before its last character.
        if (eq != std::string_view::npos && piece.substr(0, piece.size() - 1).find('=') != std::string_view::npos) {
            std::string_view name = piece.substr(0, eq);
            while (!name.empty() && isBlankOrTab(name.front())) name.remove_prefix(1);
            if (name == "boundary") boundary = std::string(piece.substr(eq + 1));
        }
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
    }
    return boundary;
}
