// The desktop proxy commands on KDE against the real kwriteconfig5, writing a temporary home's
// .config/kioslaverc: the file is read back as KDE reads it (mode, one URL per kind, the bypass
// list), then the proxy is cleared and the file read again.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/proxy/proxy.h"
#include "platform/async/test_loop.h"
#include "platform/services/process/command_runner.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// Sets a variable for the life of the object and puts the old value back after.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The keys of one group of a KConfig file (no escapes are expected in the values written here).
std::map<std::string, std::string> groupOf(const std::string& text, const std::string& group) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            inGroup = line == "[" + group + "]";
            continue;
        }
        const auto equals = line.find('=');
        if (inGroup && equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

class ProxyKwriteconfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gchar* tool = g_find_program_in_path("kwriteconfig5");
        ASSERT_NE(tool, nullptr) << "kwriteconfig5 is not installed (scripts/install-deps)";
        g_free(tool);
    }

    bool run(async::Future<bool> pending) {
        async::runUntilCompleted(pending, 30s);
        return pending.value();
    }
    std::map<std::string, std::string> proxySettings() const {
        return groupOf(test_support::readFile(home_.path() / ".config/kioslaverc"),
                       "Proxy Settings");
    }

    test_support::TempDir home_;
    ScopedVariable homeVariable_{"HOME", home_.path().string()};
    ScopedVariable desktop_{"XDG_CURRENT_DESKTOP", "KDE"};
    std::vector<std::string> log_;
    proxy::Proxy proxy_{services::makeProcessCommandRunner(),
                        [this](std::string_view line) { log_.emplace_back(line); }};
};

TEST_F(ProxyKwriteconfigTest, AnApplyIsReadBackFromKioslavercAndAClearTurnsTheProxyOff) {
    const std::vector<std::string> bypass{"localhost", "*.lan", "10.0.0.0/8", "my host"};
    ASSERT_TRUE(run(proxy_.startProxy(7890, bypass))) << (log_.empty() ? "" : log_.back());

    auto settings = proxySettings();
    EXPECT_EQ(settings["ProxyType"], "1");
    EXPECT_EQ(settings["httpProxy"], "http://127.0.0.1:7890");
    EXPECT_EQ(settings["httpsProxy"], "https://127.0.0.1:7890");
    EXPECT_EQ(settings["socksProxy"], "socks://127.0.0.1:7890");
    EXPECT_EQ(settings["NoProxyFor"], "localhost,*.lan,10.0.0.0/8,my host");

    // A second apply with another port and an empty list replaces every value.
    ASSERT_TRUE(run(proxy_.startProxy(8000, {})));
    settings = proxySettings();
    EXPECT_EQ(settings["httpProxy"], "http://127.0.0.1:8000");
    EXPECT_EQ(settings["socksProxy"], "socks://127.0.0.1:8000");
    EXPECT_EQ(settings["NoProxyFor"], "");

    ASSERT_TRUE(run(proxy_.stopProxy()));
    settings = proxySettings();
    EXPECT_EQ(settings["ProxyType"], "0");
    // Only the mode is turned off; KDE keeps the addresses for the next time it is on.
    EXPECT_EQ(settings["httpProxy"], "http://127.0.0.1:8000");
    EXPECT_TRUE(log_.empty()) << log_.front();
}

// "--delete" as a bypass entry deleted the list and the start still answered true; "-x" failed
// half-way with the proxy type already written.
TEST_F(ProxyKwriteconfigTest, BypassEntriesThatLookLikeOptionsAreWrittenAsValues) {
    struct Row {
        const char* name;
        std::vector<std::string> bypass;
        const char* written;
    };
    const Row rows[] = {
        {"a delete option", {"--delete"}, "--delete"},
        {"an unknown short option", {"-x"}, "-x"},
        {"an option among hosts",
         {"-x", "localhost", "--file=/tmp/y"},
         "-x,localhost,--file=/tmp/y"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(run(proxy_.startProxy(7890, {"before"})));
        ASSERT_TRUE(run(proxy_.startProxy(7891, row.bypass))) << (log_.empty() ? "" : log_.back());
        auto settings = proxySettings();
        EXPECT_EQ(settings["NoProxyFor"], row.written);
        EXPECT_EQ(settings["socksProxy"], "socks://127.0.0.1:7891");
    }
    EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(ProxyKwriteconfigTest, AClearOnAFreshHomeWritesOnlyTheModeOff) {
    ASSERT_TRUE(run(proxy_.stopProxy()));
    const auto settings = proxySettings();
    EXPECT_EQ(settings, (std::map<std::string, std::string>{{"ProxyType", "0"}}));
}

}  // namespace
}  // namespace vostrel
