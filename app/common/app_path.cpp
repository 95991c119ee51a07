/*
 * Builds the client's paths by joining fixed relative names to a home directory that arrives as a
 * future, so a failure to get home reaches each path under it. makeDesktopAppPath looks up the
 * directories, creates home and hands AppPath futures that are already settled. The core's path
 * needs no waiting, as it comes from the executable's own directory.
 */
#include "app/common/app_path.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/common/path_error.h"
#include "app/common/string_ext.h"

namespace vostrel {

namespace {

using async::Future;

// g++ 12: coroutine parameters by value; the base future is awaited into a local first.
Future<std::string> joined(Future<std::string> base, std::string relative) {
    std::string dir = co_await base;
    co_return joinPath(dir, relative);
}

// Creates `dir` and its parents; the last component gets mode 0700 (the client's private data).
Future<std::string> ensurePrivateDirectory(std::string dir) {
    // Succeeds as well when the directory already exists, and then leaves its mode alone.
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        // Saved at once, because building the message may overwrite errno.
        int code = errno;
        return Future<std::string>::failed(PathError(
            "cannot create application directory " + dir + ": " + std::strerror(code), code));
    }
    return Future<std::string>::ready(std::move(dir));
}

std::string resolvedExecutablePath() {
    std::error_code error;
    // The overload with an error code does not throw when the link cannot be resolved. The empty
    // result then leaves executableDir_ empty, and corePath gives the bare name "VostrelCore".
    auto path = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace

std::string joinPath(std::string_view base, std::string_view name) {
    std::string result(base);
    // "a" and "b" give "a/b", and "a/" and "/b" give "a/b" too, with one slash dropped; when just
    // one side has the slash, the parts are simply appended. An empty base returns the name alone,
    // with no leading slash added.
    if (!result.empty() && result.back() != '/' && !name.empty() && name.front() != '/') {
        result += '/';
    } else if (!result.empty() && result.back() == '/' && !name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    result += name;
    return result;
}

AppPath::AppPath(Future<std::string> home, Future<std::string> downloads,
                 std::string executablePath)
    : home_(std::move(home)),
      downloads_(std::move(downloads)),
      executableDir_(std::filesystem::path(executablePath).parent_path().string()) {}

Future<std::string> AppPath::underHome(std::string relative) const {
    return joined(home_, std::move(relative));
}

Future<std::string> AppPath::homeDirPath() const {
    return home_;
}
Future<std::string> AppPath::profilesPath() const {
    return underHome("profiles");
}
Future<std::string> AppPath::getProfilePath(std::string id) const {
    return underHome("profiles/" + id + ".yaml");
}
Future<std::string> AppPath::getProvidersDirPath(std::string id) const {
    return underHome("profiles/providers/" + id);
}
Future<std::string> AppPath::getProvidersFilePath(std::string id, std::string kind,
                                                  std::string url) const {
    // A url can hold slashes and be of any length; its digest makes a single path component of
    // fixed length.
    return underHome("profiles/providers/" + id + "/" + kind + "/" + StringExtension::toMd5(url));
}
Future<std::string> AppPath::lockFilePath() const {
    return underHome("vostrel.lock");
}
Future<std::string> AppPath::sharedPreferencesPath() const {
    return underHome(std::string(kSharedPreferencesFileName));
}
Future<std::string> AppPath::downloadDirPath() const {
    return downloads_;
}

std::string AppPath::corePath() const {
    return joinPath(executableDir_, "VostrelCore");
}

std::unique_ptr<AppPath> makeDesktopAppPath() {
    std::string home = joinPath(g_get_user_data_dir(), kApplicationId);
    // GLib returns null when the desktop has no such directory configured. The string belongs to
    // GLib and is not freed here.
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string downloadDir =
        downloads != nullptr ? std::string(downloads) : joinPath(g_get_home_dir(), "Downloads");
    // A failure to create home travels inside the future, so the object is still made and its
    // downloads and core paths stay usable.
    return std::make_unique<AppPath>(ensurePrivateDirectory(std::move(home)),
                                     Future<std::string>::ready(std::move(downloadDir)),
                                     resolvedExecutablePath());
}

}  // namespace vostrel
