#pragma once
// What the controller tests share: the virtual clock, the fake environment with a FakeCore, a
// global state started over it (its dialogs on the fake dialog host, URLs and clipboard on the
// fake desktop, the support bundle from the environment's file logger), a provider container
// bound to it and the application controller. Header only.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/controller/app_controller.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/models/config.h"
#include "app/providers/app.h"
#include "app/providers/mirrored_notifier.h"
#include "app/state/global_state.h"
#include "platform/async/test_loop.h"
#include "platform/reactive/reactive.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/fakes/fake_environment.h"

namespace vostrel::controller_test {

class ControllerTest : public ::testing::Test {
  protected:
    ControllerTest() { AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt}); }
    ~ControllerTest() override {
        async::runUntilIdle();
        controller_.reset();
        container_.reset();
        state_.reset();
    }

    // Starts the global state with `config` in memory and makes the controller.
    AppController& start(Config config = accepted()) {
        AppEnvironment& env = *env_;
        state_ = std::make_unique<GlobalState>(GlobalStateDeps{
            .preferences = env.preferences(),
            .print = env.print(),
            .clock = env.clock(),
            .coreVersion = "1.19.31",
            .packageInfo =
                [] {
                    return async::Future<PackageInfo>::ready(PackageInfo{"vostrel", "2.0.0", "7"});
                },
            .corePalette = {},
            .accentColor = {},
            .platformLocale =
                [] {
                    return Locale{"en", std::nullopt, std::nullopt};
                },
            .loadLocalizations = [](const Locale&) {},
            .groupTexts = groupTexts_,
            .mapError = [](std::string_view) { return std::optional<std::string>(); },
            .genericErrorMessage = [] { return std::string("Something went wrong."); },
            .showNotifier = {},
            .core = &env.core(),
            .scripts = nullptr,
            .dialogHost = [this]() -> DialogHost* { return &env_.dialogs; },
            .urls = &env_.urls,
            .clipboard = &env_.clipboard,
            .buildSupportBundle =
                [&env](std::string version, std::vector<std::string> lines,
                       std::optional<std::string> phase) {
                    return env.fileLogger().buildSupportBundle(std::move(version), std::move(lines),
                                                               std::move(phase));
                },
        });
        async::Future<void> started = state_->initApp(0);
        async::runUntilIdle();
        started.value();
        state_->setConfig(std::move(config));
        container_ = std::make_unique<reactive::Container>(std::vector<reactive::Override>{
            providers::globalStateProvider.overrideWithValue(state_.get())});
        controller_ = std::make_unique<AppController>(
            AppControllerDeps{*env_.environment, *state_, *container_});
        state_->setAppController(*controller_);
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
    LocalizedGroupTexts groupTexts_;
    std::unique_ptr<GlobalState> state_;
    std::unique_ptr<reactive::Container> container_;
    std::unique_ptr<AppController> controller_;
};

}  // namespace vostrel::controller_test
