#pragma once
// The desktop's key-value preference store: a JSON object in one file, read once when the store is
// opened and rewritten whole (atomically) on every change. Values are JSON texts, integers,
// booleans and the like; reads are answered from memory.
//
// A change that cannot be written gives false and leaves both the file and the values in memory
// as they were, so nothing already stored is lost.
//
// Threading: main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace vostrel::services {

class KeyValueStore {
  public:
    virtual ~KeyValueStore() = default;

    virtual std::optional<std::string> getString(const std::string& key) const = 0;
    virtual std::optional<std::int64_t> getInt(const std::string& key) const = 0;
    virtual std::optional<bool> getBool(const std::string& key) const = 0;
    virtual bool containsKey(const std::string& key) const = 0;

    // True once the change is on disk.
    virtual async::Future<bool> setString(const std::string& key, const std::string& value) = 0;
    virtual async::Future<bool> setInt(const std::string& key, std::int64_t value) = 0;
    virtual async::Future<bool> setBool(const std::string& key, bool value) = 0;
    virtual async::Future<bool> remove(const std::string& key) = 0;
    virtual async::Future<bool> clear() = 0;
};

// Writes the file's new content; throws on failure. The default is writeFileAtomically.
using FileWriter = std::function<void(const std::string& path, std::string_view bytes)>;

// Opens the store kept in the JSON file at `path`. A missing file is an empty store (its
// directory is created when the first change is written); a file that is not a JSON object makes
// the open fail with a FormatException and is left untouched.
async::Future<std::shared_ptr<KeyValueStore>> openJsonFileStore(std::string path,
                                                                FileWriter writer = {});

}  // namespace vostrel::services
