#pragma once
// An application controller over the fake environment with a fake core, and a global state
// started over the same core, on the virtual clock. Errors that reach the uncaught-error handler
// are collected instead of printed. Header only.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/ports/core_errors.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {

class ControllerTest : public StateTest {
  protected:
    void SetUp() override {
        previousHandler_ = async::setUncaughtErrorHandler(
            [this](std::exception_ptr error) { uncaught.push_back(errorText(error)); });
    }
    void TearDown() override {
        controller.reset();
        async::runUntilIdle();
        async::setUncaughtErrorHandler(previousHandler_);
    }

    // Starts the state over the stored configuration, then builds the controller.
    AppController& startController() {
        GlobalStateDeps withCore = deps();
        withCore.core = core;
        start(std::move(withCore));
        controller = makeAppController(*environment, *state_, container());
        return *controller;
    }

    std::vector<std::string> coreCalls(const std::string& operation) const {
        std::vector<std::string> found;
        for (const auto& call : core->calls()) {
            if (call.operation == operation) {
                found.push_back(call.argument);
            }
        }
        return found;
    }

    fakes::FakeCore* core = nullptr;
    fakes::FakeEnvironment environment{[this](AppEnvironment&) {
        auto made = std::make_unique<fakes::FakeCore>();
        core = made.get();
        return made;
    }};
    std::unique_ptr<AppController> controller;
    std::vector<std::string> uncaught;

  private:
    async::UncaughtErrorHandler previousHandler_;
};

}  // namespace vostrel::state_test
