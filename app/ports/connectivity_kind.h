#pragma once
// The kinds of network connection the desktop reports as active (ConnectivityPort); the rule
// that closes the core's connections on a change reads them.

namespace vostrel {

enum class ConnectivityKind { bluetooth, wifi, ethernet, mobile, none, vpn, other };

}  // namespace vostrel
