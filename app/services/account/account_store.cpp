/*
 * Maps the account's values to string entries of the secret store and turns that store's
 * exceptions into plain answers. The methods pass the shared store pointer by value to free
 * coroutines, so a running operation does not need the AccountStore object. The flag and the base
 * list are decoded on top of the same key read, which makes a failed read look like a missing
 * value.
 */
#include "app/services/account/account_store.h"

#include <exception>
#include <utility>

#include "platform/services/store/secret_store.h"

namespace vostrel {

namespace {

using Store = std::shared_ptr<services::SecretStore>;
using Text = std::optional<std::string>;

async::Future<Text> readKey(Store store, std::string key) {
    try {
        auto reading = store->read(std::move(key));
        Text value = co_await reading;
        co_return value;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The key and value are copied into the write because both are needed again for the comparison. An
// entry missing on reading back compares unequal and gives false.
async::Future<bool> writeKey(Store store, std::string key, std::string value) {
    try {
        auto writing = store->write(key, value);
        co_await writing;
        auto reading = store->read(key);
        Text back = co_await reading;
        co_return back == value;
    } catch (const std::exception&) {
        co_return false;
    }
}

// None, "0" and "true" all count as off.
async::Future<bool> isOne(async::Future<Text> reading) {
    Text value = co_await reading;
    co_return value == "1";
}

// Example: "a\r\nb" is cut at index 2 into "a\r", which loses its "\r", and then "b"; start
// becomes 5, past the size of 4, and the loop ends.
async::Future<std::vector<std::string>> lines(async::Future<Text> reading) {
    Text value = co_await reading;
    std::vector<std::string> result;
    if (!value) {
        co_return result;
    }
    std::size_t start = 0;
    // With "<=", a text ending in a line break gives one last empty piece, which the blank test
    // drops.
    while (start <= value->size()) {
        std::size_t end = value->find('\n', start);
        if (end == std::string::npos) {
            end = value->size();
        }
        std::string line = value->substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") != std::string::npos) {
            result.push_back(std::move(line));
        }
        start = end + 1;
    }
    co_return result;
}

async::Future<void> clearKeys(Store store) {
    // The refresh token goes first, so once it is removed, a clear cut short leaves nothing to
    // sign in with.
    for (const char* key :
         {AccountStore::kRefreshToken, AccountStore::kEmail, AccountStore::kBiometricEnabled,
          AccountStore::kImportedUrl, AccountStore::kApiBases}) {
        try {
            auto removing = store->remove(key);
            co_await removing;
        } catch (const std::exception&) {
            // The other keys are still deleted.
        }
    }
}

}  // namespace

AccountStore::AccountStore(std::shared_ptr<services::SecretStore> store)
    : store_(std::move(store)) {}

async::Future<Text> AccountStore::readRefreshToken() const {
    return readKey(store_, kRefreshToken);
}
async::Future<Text> AccountStore::readEmail() const {
    return readKey(store_, kEmail);
}
async::Future<bool> AccountStore::readBiometricEnabled() const {
    return isOne(readKey(store_, kBiometricEnabled));
}
async::Future<Text> AccountStore::readImportedUrl() const {
    return readKey(store_, kImportedUrl);
}
async::Future<std::vector<std::string>> AccountStore::readApiBases() const {
    return lines(readKey(store_, kApiBases));
}

async::Future<bool> AccountStore::writeRefreshToken(std::string token) const {
    return writeKey(store_, kRefreshToken, std::move(token));
}
async::Future<bool> AccountStore::writeImportedUrl(std::string url) const {
    return writeKey(store_, kImportedUrl, std::move(url));
}
// A base must not contain a line break, or it would read back as two. An empty list is stored as
// an empty string and reads back as an empty list.
async::Future<bool> AccountStore::writeApiBases(std::vector<std::string> bases) const {
    std::string joined;
    for (const std::string& base : bases) {
        if (!joined.empty()) {
            joined += '\n';
        }
        joined += base;
    }
    return writeKey(store_, kApiBases, std::move(joined));
}

async::Future<void> AccountStore::clear() const {
    return clearKeys(store_);
}

}  // namespace vostrel
