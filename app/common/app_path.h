#pragma once
// Where the client keeps its files: the application-support directory ("home") and the on-disk
// layout built from it, the downloads directory, and the core executable beside the program.
//
// The two standard directories are resolved once, when the object is made; the asynchronous
// getters wait for the directory they need and have no time-out of their own. The desktop's
// instance (makeDesktopAppPath) resolves them through the desktop's conventions and creates home
// (mode 0700) at that moment, so the lock file and the logs can be made in it on a first run.
//
// Threading: main thread only (the futures belong to it). Lives for the process.

#include <memory>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace vostrel {

class AppPath {
  public:
    // `home` and `downloads` complete with the directories' paths (or fail when they cannot be
    // resolved); `executablePath` is the resolved path of the running program.
    AppPath(async::Future<std::string> home, async::Future<std::string> downloads,
            std::string executablePath);

    async::Future<std::string> homeDirPath() const;
    // home/profiles
    async::Future<std::string> profilesPath() const;
    // home/profiles/<id>.yaml
    async::Future<std::string> getProfilePath(std::string id) const;
    // home/profiles/providers/<id>
    async::Future<std::string> getProvidersDirPath(std::string id) const;
    // home/profiles/providers/<id>/<kind>/<first 32 hexadecimal digits of the SHA-256 digest of
    // the url> (StringExtension::toMd5 keeps its old name only); kind is "proxies" or "rules".
    async::Future<std::string> getProvidersFilePath(std::string id, std::string kind,
                                                    std::string url) const;
    // home/vostrel.lock
    async::Future<std::string> lockFilePath() const;
    // home/<the key-value preference store's own file name>
    async::Future<std::string> sharedPreferencesPath() const;
    async::Future<std::string> downloadDirPath() const;

    // The directory of the running executable, symbolic links resolved.
    const std::string& executableDirPath() const noexcept { return executableDir_; }
    // executableDirPath()/VostrelCore (not checked for existence).
    std::string corePath() const;

  private:
    async::Future<std::string> underHome(std::string relative) const;
    async::Future<std::string> home_;
    async::Future<std::string> downloads_;
    std::string executableDir_;
};

// The file name the key-value preference store keeps its JSON in, inside home.
inline constexpr std::string_view kSharedPreferencesFileName = "shared_preferences.json";
// The application id that names home under the user's data directory.
inline constexpr std::string_view kApplicationId = "app.vostrel";

// Joins path parts with "/", never doubling a separator.
std::string joinPath(std::string_view base, std::string_view name);

// The desktop's AppPath (start-up makes it once, for the application environment): home is
// <XDG data home>/app.vostrel (created with mode 0700 when missing), the downloads directory is
// the desktop's, else ~/Downloads. When home cannot be created its getters fail with a PathError
// naming the reason; callers log it.
std::unique_ptr<AppPath> makeDesktopAppPath();

}  // namespace vostrel
