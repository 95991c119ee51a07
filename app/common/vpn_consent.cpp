/*
 * Answers the consent question with an immediate true, without reading the stored flag, and
 * records the flag on request.
 */
#include "app/common/vpn_consent.h"

#include "platform/services/store/key_value_store.h"

namespace vostrel {

async::Future<bool> VpnConsent::isAccepted() {
    return async::Future<bool>::ready(true);
}

// The store is held by reference across the co_await, so it must live until the returned future
// completes.
async::Future<bool> VpnConsent::markAccepted(services::KeyValueStore& store) {
    bool stored = false;
    try {
        auto written = co_await store.setBool(kKey, true);
        stored = written;
    } catch (const std::exception&) {
        stored = false;
    }
    co_return stored;
}

}  // namespace vostrel
