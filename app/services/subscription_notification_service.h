#pragma once
// The hook that runs after every successful profile update. Notifications about a subscription
// are a phone feature: on the desktop it only says so in the log and does nothing else.
//
// Threading: main thread only.

#include <functional>
#include <string_view>

#include "app/models/profile.h"
#include "platform/async/future.h"

namespace vostrel {

class SubscriptionNotificationService {
  public:
    explicit SubscriptionNotificationService(std::function<void(std::string_view)> log);

    // Logs the call and that the platform has no notifications; never fails.
    async::Future<void> checkAndNotify(const Profile& profile);

  private:
    std::function<void(std::string_view)> log_;
};

}  // namespace vostrel
