#pragma once
// libcurl is opened on first use instead of by the program loader: with the TLS, Kerberos, LDAP
// and SSH libraries it depends on, linking it would delay every start of the application, though
// nothing shown in its first frame parses a URL or makes a request.

#include <curl/curl.h>

namespace platform::detail {

#define PELLAMO_CURL_FUNCTIONS(X)                                                                    \
    X(curl_global_init) X(curl_free) X(curl_url) X(curl_url_set) X(curl_url_get) X(curl_url_cleanup) \
    X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_getinfo) X(curl_easy_pause) \
    X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all) X(curl_multi_init)              \
    X(curl_multi_cleanup) X(curl_multi_setopt) X(curl_multi_add_handle) X(curl_multi_remove_handle)   \
    X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_wakeup) X(curl_multi_info_read)

// The functions of libcurl that Pellamo calls, under their own names. curl.h makes some of these
// names function-like macros, so a call through a member is written (library.name)(...).
struct CurlLibrary {
#define PELLAMO_CURL_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
    PELLAMO_CURL_FUNCTIONS(PELLAMO_CURL_FUNCTION_POINTER)
#undef PELLAMO_CURL_FUNCTION_POINTER
};

// Opened on the first call, from any thread. Without libcurl the program cannot work: it then
// ends with the loader's reason on stderr, as it would have had the library been linked.
const CurlLibrary& curl();

}  // namespace platform::detail
