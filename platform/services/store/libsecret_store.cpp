/*
 * Turns libsecret's callback-style calls into futures. Each operation moves its arguments into a
 * heap-allocated Call, takes the future from its completer, and starts the request with the Call
 * as user data. The matching static callback takes the Call back, finishes the request and
 * completes the future with a value or a SecretStoreError. The store object holds no state of its
 * own, so a pending request depends on its Call and not on the store.
 */
#include <libsecret/secret.h>
#include <string.h>

#include <memory>
#include <utility>

#include "platform/services/store/secret_store.h"

namespace vostrel::services {

namespace {

using async::Completer;
using async::Future;

const SecretSchema* schema() {
    static const SecretSchema instance = [] {
        // Zeroed, so the entry after "key" has a null name, which ends the attribute list for
        // libsecret.
        SecretSchema made{};
        made.name = "app.vostrel.SecureStorage";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0].name = "key";
        made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return made;
    }();
    return &instance;
}

struct HashTableDeleter {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};

// The attribute table of one key; it points into `key`, which outlives the call.
std::unique_ptr<GHashTable, HashTableDeleter> attributesOf(const std::string& key) {
    // Created without free functions: dropping the table leaves both strings alone, as one is a
    // literal and the other belongs to the Call.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
    return std::unique_ptr<GHashTable, HashTableDeleter>(table);
}

// What one call carries to its callback; the callback owns and frees it.
template <class T>
struct Call {
    std::string key;
    std::string value;
    Completer<T> completer;
    // explicit_bzero, because a plain memset on memory about to be freed may be optimized away.
    ~Call() { explicit_bzero(value.data(), value.size()); }  // a secret leaves no copy behind
};

// Takes over the error: the text is copied out before the error is freed, so the caller's pointer
// must not be used afterwards.
std::string messageOf(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown failure";
    g_clear_error(&error);
    return text;
}

class LibsecretStore final : public SecretStore {
  public:
    Future<std::optional<std::string>> read(std::string key) override {
        auto* call = new Call<std::optional<std::string>>{std::move(key), {}, {}};
        auto future = call->completer.future();
        // Built from call->key, since the parameter has been moved from and the Call lives until
        // the callback.
        auto attributes = attributesOf(call->key);
        secret_password_lookupv(schema(), attributes.get(), nullptr, &LibsecretStore::onRead, call);
        return future;
    }

    Future<void> write(std::string key, std::string value) override {
        auto* call = new Call<void>{std::move(key), std::move(value), {}};
        auto future = call->completer.future();
        auto attributes = attributesOf(call->key);
        // The label is what keyring programs show; the key "token" gives "Vostrel: token". Lookups
        // go by the attribute instead.
        std::string label = "Vostrel: " + call->key;
        secret_password_storev(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                               call->value.c_str(), nullptr, &LibsecretStore::onWritten, call);
        return future;
    }

    Future<void> remove(std::string key) override {
        auto* call = new Call<void>{std::move(key), {}, {}};
        auto future = call->completer.future();
        auto attributes = attributesOf(call->key);
        secret_password_clearv(schema(), attributes.get(), nullptr, &LibsecretStore::onRemoved,
                               call);
        return future;
    }

  private:
    static void onRead(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call<std::optional<std::string>>> call(
            static_cast<Call<std::optional<std::string>>*>(data));
        GError* error = nullptr;
        gchar* found = secret_password_lookup_finish(result, &error);
        // Checked before the result, because a null password means either a failure or no such
        // item, and only the error tells them apart.
        if (error != nullptr) {
            call->completer.completeError(SecretStoreError(messageOf(error)));
            return;
        }
        if (found == nullptr) {
            call->completer.complete(std::nullopt);
            return;
        }
        std::string value = found;
        secret_password_free(found);
        call->completer.complete(std::optional<std::string>(std::move(value)));
    }

    // Storing and clearing have finish functions of the same signature, so both share this ending.
    // Success is judged by the error alone.
    static void finishVoid(void* data, gboolean (*finish)(GAsyncResult*, GError**),
                           GAsyncResult* result) {
        std::unique_ptr<Call<void>> call(static_cast<Call<void>*>(data));
        GError* error = nullptr;
        finish(result, &error);  // clearing a key that does not exist gives false without error
        if (error != nullptr) {
            call->completer.completeError(SecretStoreError(messageOf(error)));
            return;
        }
        call->completer.complete();
    }
    static void onWritten(GObject*, GAsyncResult* result, gpointer data) {
        finishVoid(data, secret_password_store_finish, result);
    }
    static void onRemoved(GObject*, GAsyncResult* result, gpointer data) {
        finishVoid(data, secret_password_clear_finish, result);
    }
};

}  // namespace

std::shared_ptr<SecretStore> makeLibsecretStore() {
    return std::make_shared<LibsecretStore>();
}

}  // namespace vostrel::services
