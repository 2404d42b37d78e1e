#include "platform/system/open_in.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <memory>

namespace platform::system {
namespace {

struct GObjectFree {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectFree>;

Error errorFrom(GError* e, const std::string& fallback) {
    Error err("GIOErrorDomain", e ? e->code : 0, e ? e->message : fallback);
    if (e) g_error_free(e);
    return err;
}

}  // namespace

std::optional<std::string> contentTypeOfFile(const std::string& path) {
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    GRef<GFileInfo> info(g_file_query_info(file.get(),
                                           G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                           G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) return std::nullopt;
    const char* type = g_file_info_get_content_type(info.get());
    if (!type) return std::nullopt;
    // GIO's content types are MIME types on this platform.
    gchar* mime = g_content_type_get_mime_type(type);
    std::string result = mime ? mime : type;
    g_free(mime);
    return result;
}

std::vector<DesktopApplication> applicationsForFile(const std::string& path) {
    std::vector<DesktopApplication> apps;
    const auto type = contentTypeOfFile(path);
    if (!type) return apps;
    auto add = [&apps](GAppInfo* info) {
        const char* id = info ? g_app_info_get_id(info) : nullptr;
        if (!id) return;
        for (const auto& a : apps)
            if (a.identifier == id) return;
        const char* name = g_app_info_get_display_name(info);
        apps.push_back({id, name ? name : id});
    };
    // The user's default (mimeapps.list) first, then every other one that takes the type.
    GRef<GAppInfo> preferred(g_app_info_get_default_for_type(type->c_str(), FALSE));
    add(preferred.get());
    GList* all = g_app_info_get_all_for_type(type->c_str());
    for (GList* p = all; p; p = p->next) add(static_cast<GAppInfo*>(p->data));
    g_list_free_full(all, g_object_unref);
    return apps;
}

std::optional<Error> openFileWithApplication(const std::string& identifier, const std::string& path) {
    GRef<GDesktopAppInfo> info(g_desktop_app_info_new(identifier.c_str()));
    if (!info) return Error("GIOErrorDomain", G_IO_ERROR_NOT_FOUND, "No application " + identifier);
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    GList files{file.get(), nullptr, nullptr};
    GError* e = nullptr;
    // GIO splits the command line itself and puts the file in as one argument (a path for %f,
    // a file URI for %u); nothing goes through a shell.
    if (!g_app_info_launch(G_APP_INFO(info.get()), &files, nullptr, &e)) return errorFrom(e, "launch failed");
    return std::nullopt;
}

}  // namespace platform::system
