/*
 * Both coroutines first await the opening of the key-value store and treat a null store pointer as
 * an ordinary result: the read gives nothing and the write gives false, so a caller can apply its
 * own default.
 */
#include "app/common/device_headers.h"

#include "platform/services/store/key_value_store.h"

namespace vostrel {

async::Future<std::optional<bool>> readSendDeviceHeaders(Preferences& preferences) {
    async::Future<Preferences::StorePtr> opening = preferences.keyValueStore();
    Preferences::StorePtr store = co_await opening;
    co_return store ? store->getBool(kSendDeviceHeadersKey) : std::nullopt;
}

async::Future<bool> writeSendDeviceHeaders(Preferences& preferences, bool value) {
    async::Future<Preferences::StorePtr> opening = preferences.keyValueStore();
    Preferences::StorePtr store = co_await opening;
    if (!store) {
        co_return false;
    }
    async::Future<bool> writing = store->setBool(kSendDeviceHeadersKey, value);
    const bool written = co_await writing;
    co_return written;
}

}  // namespace vostrel
