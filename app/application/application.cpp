#include "app/application/application.h"

#include <glibmm/main.h>

#include <exception>
#include <utility>

#include "app/application/dialog_layers.h"
#include "app/clash/core_errors.h"
#include "app/common/error_mapper.h"
#include "app/common/file_logger.h"
#include "app/common/link_manager.h"
#include "app/common/print.h"
#include "app/common/system.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/models/core_reports.h"
#include "app/pages/home/gtk/home_page.h"
#include "app/ports/core_api.h"
#include "app/providers/app.h"
#include "app/startup/application_state.h"
#include "app/startup/ci_e2e_runner.h"
#include "app/state/global_state.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/input_dialog.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/kit_texts.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

using async::Future;

namespace {

const AppLocalizations& texts() {
    return AppLocalizations::current();
}

// A call into a part that may fail at once: its failure goes where every unobserved failure
// goes (the "[uncaught] " log line) instead of ending the process.
void guarded(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        async::reportUncaughtError(std::current_exception());
    }
}

Future<void> guardedFuture(const std::function<Future<void>()>& call) {
    try {
        return call();
    } catch (...) {
        return Future<void>::failed(std::current_exception());
    }
}

Future<void> copySupportBundle(AppEnvironment* environment, GlobalState* state,
                               reactive::Container* ref, std::optional<std::string> phase) {
    std::exception_ptr failure;
    try {
        std::vector<std::string> lines;
        auto logs = ref->read(providers::logsProvider);
        if (logs) {
            for (const Log& log : logs->list()) {
                lines.push_back(log.toString());
            }
        }
        const PackageInfo& package = state->packageInfo();
        Future<std::string> building = environment->fileLogger().buildSupportBundle(
            package.version + "+" + package.buildNumber, std::move(lines), std::move(phase));
        std::string bundle = co_await building;
        ClipboardPort* clipboard = environment->desktop().clipboard;
        if (clipboard == nullptr) {
            throw std::logic_error("no clipboard");
        }
        clipboard->writeText(std::move(bundle));
        environment->dialogs().showNotifier(texts().logsCopied());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        environment->print().log("[diagnostics] copy failed: " + errorText(failure));
        environment->dialogs().showNotifier(texts().genericErrorMessage());
    }
}

}  // namespace

Application::Application(Deps deps, Gtk::Bin& view) : deps_(std::move(deps)), view_(view) {
    AppEnvironment& environment = deps_.environment;
    ApplicationState::Calls calls;
    calls.createController = [this] { createController(); };
    calls.updateGroupsDebounce = [this] {
        guarded([this] { controller_->updateGroupsDebounce(); });
    };
    calls.autoUpdateProfiles = [this] {
        return guardedFuture([this] { return controller_->autoUpdateProfiles(); });
    };
    calls.init = [this] {
        // init hands the controller to the core as its host before it opens the boot gate.
        return guardedFuture([this] { return controller_->init(); });
    };
    calls.initLink = [this] { guarded([this] { controller_->initLink(); }); };
    calls.runPlan = [this](std::string path) {
        return guardedFuture([this, path] { return runCiE2ePlan(path, deps_.ref, deps_.state); });
    };
    calls.handleExit = [this] { guarded([this] { async::spawn(controller_->handleExit()); }); };
    calls.destroyLinks = [&environment] { environment.links().destroy(); };
    calls.destroyCore = [&environment] {
        if (environment.hasCore()) {
            guarded([&environment] { async::spawn(environment.core().destroy()); });
        }
    };
    rootState_ = std::make_unique<ApplicationState>(
        deps_.state, deps_.planPath, std::move(calls),
        [this](std::function<void()> callback) { afterNextFrame(std::move(callback)); },
        environment.logSink());
    rootState_->initState();
    build();
}

Application::~Application() {
    rootState_->dispose();
    if (frameTick_ != 0) {
        root_.remove_tick_callback(frameTick_);
    }
    deps_.environment.bindDialogHost(nullptr);
    deps_.environment.system().setInputDialog(nullptr);
    deps_.environment.print().setInAppLog({});
    // root_ leaves the view as it is destroyed (or went already with the view's window).
}

void Application::createController() {
    controller_ = std::make_unique<AppController>(
        AppControllerDeps{deps_.environment, deps_.state, deps_.ref});
    deps_.state.setAppController(*controller_);
    AppController::LifecycleServices services;
    services.afterNextFrame = [this](std::function<void()> callback) {
        afterNextFrame(std::move(callback));
    };
    controller_->setLifecycleServices(std::move(services));
    AppController* controller = controller_.get();
    deps_.environment.print().setInAppLog(
        [controller](const Log& log) { controller->addLog(log); });
}

void Application::build() {
    AppEnvironment& environment = deps_.environment;
    widgets::CommonScaffoldOptions options;
    options.effects.log = [&environment](const std::string& line) {
        environment.print().log(line);
    };
    options.effects.showError = [this](const std::string& title, const std::string& message) {
        async::spawn(dialogs_->showErrorMessage(message, title, std::nullopt));
    };
    options.effects.errorTitle = [] { return texts().errorTitle(); };
    options.effects.genericErrorMessage = [] { return texts().genericErrorMessage(); };
    options.effects.mapError = [](const std::string& raw) { return ErrorMapper::mapError(raw); };
    home_ = mountHomePage(std::move(options));
    navigator_ = std::make_unique<widgets::Navigator>(*home_);
    navigator_->set_name("root_navigator");

    DialogLayers::Effects effects;
    effects.texts.tip = [] { return texts().tip(); };
    effects.texts.confirm = [] { return texts().confirm(); };
    effects.texts.cancel = [] { return texts().cancel(); };
    effects.texts.errorTitle = [] { return texts().errorTitle(); };
    effects.texts.copyLogs = [] { return texts().copyLogs(); };
    effects.texts.ok = [] { return texts().ok(); };
    effects.copyLogs = [this](std::optional<std::string> phase) { copyLogs(std::move(phase)); };
    dialogs_ = std::make_unique<DialogLayers>(root_, *home_, std::move(effects));
    environment.bindDialogHost(dialogs_.get());
    mountModalLayers();

    root_.set_name("application_root");
    root_.add(*navigator_);
    view_.add(root_);
    root_.show_all();
}

widgets::CommonScaffold* Application::mountHomePage(widgets::CommonScaffoldOptions options) {
    AppEnvironment& environment = deps_.environment;
    pages::HomePageDeps home{
        deps_.ref, deps_.state, environment.desktop().clipboard, environment.desktop().cues,
        {},        {}};
    home.log = [&environment](const std::string& line) { environment.print().log(line); };
    home.afterNextFrame = [this](std::function<void()> callback) {
        afterNextFrame(std::move(callback));
    };
    return Gtk::make_managed<pages::HomePage>(std::move(home), std::move(options));
}

void Application::mountModalLayers() {
    widgets::KitTexts kit;
    kit.reset = [] { return texts().reset(); };
    kit.submit = [] { return texts().submit(); };
    kit.confirm = [] { return texts().confirm(); };
    kit.emptyTip = [](const std::string& label) { return texts().emptyTip(label); };
    kit.existsTip = [](const std::string& label) { return texts().existsTip(label); };
    kit.noData = [] { return texts().noData(); };
    kit.key = [] { return texts().key(); };
    kit.value = [] { return texts().value(); };
    widgets::setKitTexts(std::move(kit));
    deps_.environment.system().setInputDialog(std::make_shared<widgets::LayersInputDialog>(root_));
}

void Application::copyLogs(std::optional<std::string> phase) {
    async::spawn(copySupportBundle(&deps_.environment, &deps_.state, &deps_.ref, std::move(phase)));
}

void Application::afterNextFrame(std::function<void()> callback) {
    afterFrame_.push_back(std::move(callback));
    if (frameTick_ == 0) {
        std::weak_ptr<const int> life = alive_;
        // The tick comes before the frame is painted; the idle that follows comes after it.
        frameTick_ = root_.add_tick_callback([this, life](const Glib::RefPtr<Gdk::FrameClock>&) {
            frameTick_ = 0;
            auto callbacks = std::move(afterFrame_);
            afterFrame_.clear();
            Glib::signal_idle().connect_once([life, callbacks = std::move(callbacks)] {
                if (life.expired()) {
                    return;
                }
                for (const auto& run : callbacks) {
                    run();
                }
            });
            return false;
        });
    }
    root_.queue_draw();
}

}  // namespace vostrel
