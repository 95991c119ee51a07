#pragma once
// The control layer's object graph over one AppEnvironment, assembled in one place for the
// product (app/main.cpp), every test fixture and every benchmark:
// - globalStateDeps: what the global state reaches outside the process, taken from the
//   environment (stores, log, clock, core, script evaluator, dialog host, URL opener, clipboard,
//   support bundle, paths) plus the few platform facts the environment does not hold;
// - makeAppController: the application controller, its services built and handed to it, and
//   registered with the global state: the one way a controller is made (the application frame,
//   ControlRoot, tests and benchmarks);
// - ControlRoot: the global state built over those, the provider container bound to it and,
//   where no application frame holds its own, the application controller.
//
// Lifetime: the environment outlives the root. The root is destroyed in reverse order of
// building: controller, container, state. Threading: main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/group_texts.h"
#include "app/state/global_state.h"
#include "platform/async/future.h"
#include "platform/color/palette.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

class AppController;
class AppEnvironment;

// The platform's facts the state reads at start-up; none of them reaches outside the process
// through a port of the environment. Empty functions stand for a platform without that fact.
struct StatePlatform {
    // The core's version, shown on the about screen.
    std::string coreVersion;
    std::function<async::Future<PackageInfo>()> packageInfo;
    std::function<async::Future<std::optional<color::TonalPalette>>()> corePalette;
    std::function<async::Future<std::optional<color::Argb>>()> accentColor;
    std::function<Locale()> platformLocale;
    std::function<void(const Locale&)> loadLocalizations;
    // The error mapper; none when no rule matches.
    std::function<std::optional<std::string>(std::string_view)> mapError;
    std::function<std::string()> genericErrorMessage;
};

// The global state's dependencies over `environment`. The core is the environment's once made
// (null before); the dialog host is whichever the environment has bound at each use.
GlobalStateDeps globalStateDeps(AppEnvironment& environment, const GroupTexts& groupTexts,
                                StatePlatform platform);

// The application controller over the three, with its services (controller_services.h), and
// registered with `state` as its controller.
std::unique_ptr<AppController> makeAppController(AppEnvironment& environment, GlobalState& state,
                                                 reactive::Container& ref);

class ControlRoot {
  public:
    ControlRoot(AppEnvironment& environment, StatePlatform platform);
    ~ControlRoot();
    ControlRoot(const ControlRoot&) = delete;
    ControlRoot& operator=(const ControlRoot&) = delete;

    AppEnvironment& environment() const noexcept { return environment_; }
    GlobalState& state() const noexcept { return *state_; }

    // Builds the provider container once, with the global state and `overrides` bound; later
    // calls return the same container.
    reactive::Container& bindContainer(std::vector<reactive::Override> overrides = {});
    bool hasContainer() const noexcept { return container_ != nullptr; }
    // Fails with std::logic_error before bindContainer.
    reactive::Container& container() const;

    // Builds the application controller over the state and the container (binding the container
    // first when needed) with makeAppController. Tests and benchmarks call it; the product's
    // application frame holds its own.
    AppController& makeController();
    AppController* controller() const noexcept { return controller_.get(); }
    // Destroys the controller (before the container and the state).
    void dropController();

  private:
    AppEnvironment& environment_;
    LocalizedGroupTexts groupTexts_;
    std::unique_ptr<GlobalState> state_;
    std::unique_ptr<reactive::Container> container_;
    std::unique_ptr<AppController> controller_;
};

}  // namespace vostrel
