#pragma once
// The two halves of Clear Data that touch no running service: removing the stored files, and
// putting the default configuration in memory so that no settings provider keeps a value of the
// wiped configuration. The application controller's handleClear runs them after it stopped the
// connection, shut the core down and cleared the preference store.
//
// Threading: main thread only.

#include <functional>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace vostrel {

class GlobalState;

namespace reactive {
class Container;
}

struct StoredDataPaths {
    // The application-support directory and the profiles directory inside it.
    std::function<async::Future<std::string>()> homeDirPath;
    std::function<async::Future<std::string>()> profilesPath;
    // Whether this process holds the single-instance lock on "vostrel.lock".
    std::function<async::Future<bool>()> holdsInstanceLock;
    std::function<void(std::string_view)> log;
};

// Deletes the profiles directory with everything in it, then "cache.db",
// "libCachedImageData.json" and "vostrel.lock" in the application-support directory, logging
// each deletion and each failure; a failure skips only that item. The lock file stays while this
// process holds the lock: deleting it would let a second instance start beside this one.
async::Future<void> deleteStoredData(StoredDataPaths paths);

// The repository's configuration := the built-in default, then every live settings notifier is
// set to its default slice, so that a later change through a notifier does not write a slice of
// the wiped configuration back.
void resetConfiguration(GlobalState& state, reactive::Container& container);

}  // namespace vostrel
