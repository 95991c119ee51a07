/*
 * Checks the rule that decides whether an argument is an app link, one table row per argument,
 * plus a null pointer.
 */
#include "runner/app_link_rule.h"

#include <gtest/gtest.h>

namespace {

TEST(AppLinkRuleTest, OnlyTheThreeLinkSchemesCount) {
    struct Row {
        const char* argument;
        bool link;
    };
    const Row rows[] = {
        {"vostrel://install-config?url=https%3A%2F%2Fh%2Fs", true},
        {"clash://install-config?url=https%3A%2F%2Fh%2Fs", true},
        {"pumvale://anything", true},
        {"VOSTREL://install-config", true},
        {"vostrel:", true},
        {"https://example.org/sub", false},
        {"file:///home/user/vostrel://x", false},
        {"vostrelx://install-config", false},
        {"/home/user/vostrel://install-config", false},
        {"--ci-e2e-plan", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argument);
        EXPECT_EQ(my_application_is_app_link(row.argument) != FALSE, row.link);
    }
    EXPECT_FALSE(my_application_is_app_link(nullptr));
}

}  // namespace
