#pragma once
// The preference "sendDeviceHeaders": whether subscription downloads send the device headers.
// A boolean in the key-value preference store, true when absent; it is not part of the stored
// configuration. Main thread only.

#include <optional>

#include "app/common/preferences.h"
#include "platform/async/future.h"

namespace vostrel {

inline constexpr const char* kSendDeviceHeadersKey = "sendDeviceHeaders";

// The stored value; none when absent or when the store could not be opened.
async::Future<std::optional<bool>> readSendDeviceHeaders(Preferences& preferences);
// Stores the value; false when the store could not be opened or the write failed.
async::Future<bool> writeSendDeviceHeaders(Preferences& preferences, bool value);

}  // namespace vostrel
