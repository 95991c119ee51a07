// The GApplication link source with a local, non-unique application: links handed to
// g_application_open() reach the listener, links that come while nobody listens wait for the next
// listener, and the deep links of the command line are picked from the other arguments.

#include "app/common/application_link_source.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostrel {
namespace {

// Runs ApplicationLinkSource against a GApplication registered inside the test process, with no
// main loop. The fixture holds the reference to the application, and its open() turns strings into
// GFile objects and has GLib emit the open signal during the call, so a test can compare the
// received links right after it. Links reach the source by two ways, its constructor and that
// signal, and leave it through listen().
class ApplicationLinkSourceTest : public ::testing::Test {
  protected:
    ApplicationLinkSourceTest()
        : application_(
              g_application_new("app.vostrel.test.links",
                                static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE |
                                                               G_APPLICATION_HANDLES_OPEN))) {
        EXPECT_TRUE(g_application_register(application_, nullptr, nullptr));
    }
    // Releases whatever application_ points to by then, so a test may swap in another application
    // if it drops the first reference itself.
    ~ApplicationLinkSourceTest() override { g_object_unref(application_); }

    void open(const std::vector<std::string>& links) {
        std::vector<GFile*> files;
        for (const auto& link : links) {
            files.push_back(g_file_new_for_uri(link.c_str()));
        }
        // The application must be registered before this call, which the constructor sees to.
        g_application_open(application_, files.data(), static_cast<gint>(files.size()), "");
        for (GFile* file : files) {
            g_object_unref(file);
        }
    }

    GApplication* application_;
};

TEST_F(ApplicationLinkSourceTest, LinksWaitForAListenerAndThenFlowToIt) {
    const std::string initial = "vostrel://install-config?url=https%3A%2F%2Fa.example%2Fs";
    const std::string early = "clash://install-config?url=https%3A%2F%2Fb.example%2Fs";
    const std::string later = "pumvale://other?x=%20y";
    // One link comes with the constructor and the next by signal before anyone listens; the first
    // listener gets both, in that order.
    ApplicationLinkSource source(application_, {initial});
    open({early});

    std::vector<std::string> received;
    const auto handle = source.listen([&](const std::string& link) { received.push_back(link); });
    EXPECT_EQ(received, (std::vector<std::string>{initial, early}));

    open({later});
    EXPECT_EQ(received, (std::vector<std::string>{initial, early, later}));

    // After a cancel the next listener gets what came in between, once.
    source.cancel(handle);
    open({initial});
    EXPECT_EQ(received.size(), 3u);
    std::vector<std::string> second;
    (void)source.listen([&](const std::string& link) { second.push_back(link); });
    EXPECT_EQ(second, (std::vector<std::string>{initial}));
    EXPECT_EQ(received.size(), 3u);
}

TEST_F(ApplicationLinkSourceTest, SourceOutlivingItsApplicationStaysQuiet) {
    ApplicationLinkSource source(application_, {});
    // This drops the fixture's reference while the source still exists. The replacement below
    // gives the fixture's destructor a valid object to release.
    g_object_unref(application_);
    application_ = g_application_new("app.vostrel.test.other", G_APPLICATION_NON_UNIQUE);
    std::vector<std::string> received;
    const auto handle = source.listen([&](const std::string& link) { received.push_back(link); });
    source.cancel(handle);
    EXPECT_TRUE(received.empty());
}

TEST(AppLinksAmong, PicksTheThreeLinkSchemesInOrder) {
    const std::vector<std::string> arguments = {
        "--silent",
        "vostrel://install-config?url=x",
        "https://example.org/sub",
        "CLASH://install-config",
        "/tmp/vostrel://not-a-link",
        "pumvale:opaque",
        "",
    };
    EXPECT_EQ(appLinksAmong(arguments),
              (std::vector<std::string>{"vostrel://install-config?url=x", "CLASH://install-config",
                                        "pumvale:opaque"}));
}

}  // namespace
}  // namespace vostrel
