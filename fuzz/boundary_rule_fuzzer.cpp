// The boundary rule: whatever the Content-Type, a boundary found is non-empty
// and is the text after "boundary=" in one of the parameter pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer/my_http_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view type(reinterpret_cast<const char*>(data), size);
    auto boundary = MyHTTPConnection::boundaryFromContentType(type);
    if (!boundary) return 0;
    if (boundary->empty() || boundary->find(';') != std::string::npos) std::abort();
    if (type.substr(0, type.find(';')) != "multipart/form-data") std::abort();
    if (type.find("boundary=" + *boundary) == std::string_view::npos) std::abort();
    return 0;
}
