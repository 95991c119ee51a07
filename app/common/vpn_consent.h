#pragma once
// VpnConsent: the user's consent to the VPN disclosure. On the desktop it is always given, so the
// consent dialog never shows; the stored flag exists for the platforms that ask.

#include "platform/async/future.h"

namespace vostrel {

namespace services {
class KeyValueStore;
}

class VpnConsent {
  public:
    VpnConsent() = delete;

    // The preference that records the consent.
    static constexpr const char* kKey = "vpn_disclosure_accepted_v1";

    // True on the desktop.
    static async::Future<bool> isAccepted();
    // Stores the consent; the store's answer, false when the write failed.
    static async::Future<bool> markAccepted(services::KeyValueStore& store);
};

}  // namespace vostrel
