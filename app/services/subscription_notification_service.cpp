/*
 * Writes two log lines when a log function was given and returns an already completed future, so
 * awaiting it holds nobody up; a missing label is logged as "null".
 */
#include "app/services/subscription_notification_service.h"

#include <string>
#include <utility>

namespace vostrel {

SubscriptionNotificationService::SubscriptionNotificationService(
    std::function<void(std::string_view)> log)
    : log_(std::move(log)) {}

async::Future<void> SubscriptionNotificationService::checkAndNotify(const Profile& profile) {
    if (log_) {
        log_("[SubscriptionNotification] checkAndNotify called for profile: " +
             profile.label.value_or("null"));
        log_("[SubscriptionNotification] Not Android, skipping");
    }
    return async::Future<void>::ready();
}

}  // namespace vostrel
