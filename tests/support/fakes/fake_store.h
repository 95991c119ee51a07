#pragma once
// A key-value preference store in memory. It keeps the store's promise that a change which
// cannot be written gives false and leaves the values as they were: failWrites(true) makes every
// later change fail so.

#include <map>
#include <string>
#include <variant>

#include "platform/services/store/key_value_store.h"

namespace vostrel::fakes {

class FakeKeyValueStore final : public services::KeyValueStore {
  public:
    using Value = std::variant<std::string, std::int64_t, bool>;

    std::optional<std::string> getString(const std::string& key) const override;
    std::optional<std::int64_t> getInt(const std::string& key) const override;
    std::optional<bool> getBool(const std::string& key) const override;
    bool containsKey(const std::string& key) const override;

    async::Future<bool> setString(const std::string& key, const std::string& value) override;
    async::Future<bool> setInt(const std::string& key, std::int64_t value) override;
    async::Future<bool> setBool(const std::string& key, bool value) override;
    async::Future<bool> remove(const std::string& key) override;
    async::Future<bool> clear() override;

    void failWrites(bool failing) { failing_ = failing; }
    const std::map<std::string, Value>& values() const { return values_; }
    int writes = 0;

  private:
    async::Future<bool> change(const std::string& key, std::optional<Value> value);
    template <class T>
    std::optional<T> get(const std::string& key) const;

    std::map<std::string, Value> values_;
    bool failing_ = false;
};

}  // namespace vostrel::fakes
