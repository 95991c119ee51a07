#pragma once
// An application controller over the control root (app/control_root.h), like the other
// controller tests, and the fake environment with a fake core, on the virtual clock. A test
// stores a configuration first (storeConfig) and then starts: the start reads it from the
// preference store as it reads the user's. Errors that reach the uncaught-error handler are
// collected instead of printed. Header only.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/models/config.h"
#include "app/ports/core_errors.h"
#include "app/state/global_state.h"
#include "platform/async/test_loop.h"
#include "platform/reactive/reactive.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/harness/test_platform.h"

namespace vostrel::state_test {

class ControllerTest : public ::testing::Test {
  protected:
    ControllerTest() { AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt}); }
    ~ControllerTest() override {
        async::runUntilIdle();
        root_.reset();
    }

    void SetUp() override {
        previousHandler_ = async::setUncaughtErrorHandler(
            [this](std::exception_ptr error) { uncaught.push_back(errorText(error)); });
    }
    void TearDown() override {
        if (root_) {
            root_->dropController();
        }
        controller = nullptr;
        async::runUntilIdle();
        async::setUncaughtErrorHandler(previousHandler_);
    }

    // Puts the configuration into the preference store before the start.
    void storeConfig(const Config& config) {
        async::Future<bool> stored =
            environment.preferenceStore->setString("config", config.toJsonText());
        ASSERT_TRUE(stored.isCompleted() && stored.value());
    }

    // Starts the state over the stored configuration, then builds the controller.
    AppController& startController() {
        root_ = std::make_unique<ControlRoot>(*environment, harness::testPlatform());
        state_ = &root_->state();
        async::Future<void> started = state_->initApp(0);
        async::runUntilIdle();
        EXPECT_TRUE(started.isCompleted());
        started.value();
        root_->bindContainer();
        controller = &root_->makeController();
        return *controller;
    }

    reactive::Container& container() { return root_->container(); }

    std::vector<std::string> coreCalls(const std::string& operation) const {
        std::vector<std::string> found;
        for (const auto& call : core->calls()) {
            if (call.operation == operation) {
                found.push_back(call.argument);
            }
        }
        return found;
    }

    async::TestLoop loop_;
    fakes::FakeCore* core = nullptr;
    fakes::FakeEnvironment environment{[this](AppEnvironment&) {
        auto made = std::make_unique<fakes::FakeCore>();
        core = made.get();
        return made;
    }};
    // The root of the start, and what it built.
    std::unique_ptr<ControlRoot> root_;
    GlobalState* state_ = nullptr;
    AppController* controller = nullptr;
    std::vector<std::string> uncaught;

  private:
    async::UncaughtErrorHandler previousHandler_;
};

}  // namespace vostrel::state_test
