#pragma once
// What the controller tests share: the virtual clock, the fake environment with a FakeCore, and
// the control root over it (app/control_root.h): a global state started over the environment
// (its dialogs on the fake dialog host, URLs and clipboard on the fake desktop, the support
// bundle from the environment's file logger), a provider container bound to it and the
// application controller, and the screen ports over the environment and that state. Header only.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/models/config.h"
#include "app/providers/app.h"
#include "app/providers/mirrored_notifier.h"
#include "app/startup/app_screen_ports.h"
#include "app/state/global_state.h"
#include "platform/async/test_loop.h"
#include "platform/reactive/reactive.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/harness/test_platform.h"

namespace vostrel::controller_test {

class ControllerTest : public ::testing::Test {
  protected:
    ControllerTest() { AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt}); }
    ~ControllerTest() override {
        async::runUntilIdle();
        root_.reset();
    }

    // Starts the global state with `config` in memory and makes the controller.
    AppController& start(Config config = accepted()) {
        root_ = std::make_unique<ControlRoot>(*env_, harness::testPlatform());
        state_ = &root_->state();
        async::Future<void> started = state_->initApp(0);
        async::runUntilIdle();
        started.value();
        state_->setConfig(std::move(config));
        container_ = &root_->bindContainer();
        controller_ = &root_->makeController();
        screenPorts_ = std::make_unique<AppScreenPorts>(*env_.environment, *state_);
        return *controller_;
    }

    // A configuration whose disclaimer is accepted (the usual start).
    static Config accepted() {
        Config config;
        config.appSetting.disclaimerAccepted = true;
        return config;
    }

    // Whether a console line contains `text`; its position, or -1.
    long lineOf(const std::string& text) const {
        const auto& lines = env_.console;
        auto found = std::find_if(lines.begin(), lines.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
        return found == lines.end() ? -1 : static_cast<long>(found - lines.begin());
    }
    bool logged(const std::string& text) const { return lineOf(text) >= 0; }

    async::TestLoop loop_;
    fakes::FakeCore* core_ = nullptr;
    fakes::FakeEnvironment env_{[this](AppEnvironment&) {
        auto core = std::make_unique<fakes::FakeCore>();
        core_ = core.get();
        return std::unique_ptr<CoreApi>(std::move(core));
    }};
    // The root of the current start, and what it built.
    std::unique_ptr<ControlRoot> root_;
    GlobalState* state_ = nullptr;
    reactive::Container* container_ = nullptr;
    AppController* controller_ = nullptr;
    std::unique_ptr<AppScreenPorts> screenPorts_;
};

}  // namespace vostrel::controller_test
