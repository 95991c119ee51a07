/*
 * Assembles the GTK root of the client and takes it down again. The constructor hands calls to the
 * start-up state, which must have created the controller by the time the frame is built. Building
 * goes from the home page to the navigator, the dialog layers, the window parts and then the
 * background managers. Parts are linked through lambdas over raw pointers, so the destructor
 * withdraws listeners and hosts before the members are destroyed. Deferred work shares one queue,
 * emptied after a paint, or at idle while the window is unmapped.
 */
#include "app/application/application.h"

#include <glibmm/main.h>

#include <exception>
#include <utility>

#include "app/application/dialog_layers.h"
#include "app/common/error_mapper.h"
#include "app/common/file_logger.h"
#include "app/common/link_manager.h"
#include "app/common/print.h"
#include "app/common/proxy.h"
#include "app/common/request.h"
#include "app/common/system.h"
#include "app/common/utils.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/l10n/locale_resolution.h"
#include "app/manager/app_state_manager.h"
#include "app/manager/clash_manager.h"
#include "app/manager/connectivity_manager.h"
#include "app/manager/gtk/message_manager.h"
#include "app/manager/gtk/theme_manager_view.h"
#include "app/manager/gtk/window_controls.h"
#include "app/manager/gtk/window_header.h"
#include "app/manager/gtk/window_overlay_order.h"
#include "app/manager/proxy_manager.h"
#include "app/manager/tray_manager.h"
#include "app/manager/window_manager.h"
#include "app/models/core_reports.h"
#include "app/pages/dashboard/shared_image_fetches.h"
#include "app/pages/home/gtk/home_page.h"
#include "app/ports/core_api.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/proxy/proxy.h"
#include "app/services/native_channels.h"
#include "app/startup/app_screen_ports.h"
#include "app/startup/application_state.h"
#include "app/startup/ci_e2e_runner.h"
#include "app/startup/root_services.h"
#include "app/startup/unattended_input_dialog.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/input_dialog.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/kit_texts.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

using async::Future;

namespace {

// An image named by a subscription header: http or https only, through the general client with
// its time-outs, at most 5 MiB; none for anything else or any failure.
async::Future<void> fetchHeaderImage(Request& request, std::string url,
                                     std::function<void(std::optional<std::string>)> done) {
    // 5 * 1024 * 1024 is 5,242,880 bytes. The limit goes to the client and is tested again on the
    // received body: exactly that size passes, one byte more gives none.
    constexpr std::size_t kHeaderImageMaxBytes = 5 * 1024 * 1024;
    std::optional<std::string> bytes;
    if (http::isHttpUrl(url)) {
        try {
            async::Future<FileResponse> fetching =
                request.getFileResponseForUrl(url, std::nullopt, kHeaderImageMaxBytes);
            FileResponse response = co_await fetching;
            // Any 2xx status counts, so a 204 with an empty body yields an empty string rather
            // than none, while 304 or 404 yields none.
            if (response.statusCode >= 200 && response.statusCode < 300 &&
                response.body.size() <= kHeaderImageMaxBytes) {
                bytes = std::string(response.body.view());
            }
        } catch (...) {
            bytes.reset();
        }
    }
    // Stands outside the try block, so done runs once whether the address was refused, the status
    // was bad or the fetch threw, and an exception from done itself is not taken for a failed
    // download.
    done(std::move(bytes));
}

const AppLocalizations& texts() {
    return AppLocalizations::current();
}

// The decoded images the toolkit side keeps (the icon set's drawn icons).
constexpr std::size_t kDecodedImageCacheBytes = 52'428'800;

// A call into a part that may fail at once: its failure goes where every unobserved failure
// goes (the "[uncaught] " log line) instead of ending the process.
void guarded(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        async::reportUncaughtError(std::current_exception());
    }
}

// A throw while the call is being made becomes a failed future, so the caller meets one kind of
// failure. A future that fails later passes through unchanged.
Future<void> guardedFuture(const std::function<Future<void>()>& call) {
    try {
        return call();
    } catch (...) {
        return Future<void>::failed(std::current_exception());
    }
}

// Spawned with nobody waiting, so it deals with its own failures: they are kept in failure and,
// after the try block, logged and shown as a generic notice. The pointers must stay valid across
// the co_await.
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
        // Version 1.4.0 with build number 27 goes in as 1.4.0+27.
        Future<std::string> building = environment->fileLogger().buildSupportBundle(
            package.version + "+" + package.buildNumber, std::move(lines), std::move(phase));
        std::string bundle = co_await building;
        ClipboardPort* clipboard = environment->desktop().clipboard;
        // Throwing sends a missing clipboard down the same path as a failed build, and the success
        // notice is skipped.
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

// The order matters. The calls only store lambdas, since controller_ is still null; initState must
// have led to createController before build, because mountHomePage dereferences controller_;
// startManagers comes last and dereferences rootServices_ as well.
Application::Application(Deps deps, Gtk::Bin& view) : deps_(std::move(deps)), view_(view) {
    if (theme::StyleSheetInstaller* themes = widgets::styleSheetInstallerOf(view_)) {
        themes->icons().setMaximumSizeBytes(kDecodedImageCacheBytes);
    }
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
    // The local reference is captured by reference, which reaches the AppEnvironment itself, so
    // the lambda stays valid after the constructor returns.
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
    bindPasswordPrompt();
    startManagers();
}

// Members are destroyed after this body, in reverse order of declaration, so whatever outside the
// root holds a pointer into it has to be unhooked here.
Application::~Application() {
    // Nothing queued by the frame and nothing the services hand out runs from here on; the
    // controller's flows end with the controller, before the services and the container.
    lifeline_.revoke();
    stopManagers();
    if (WindowPort* window = deps_.environment.desktop().window;
        window != nullptr && windowManager_) {
        // The listener holds a raw pointer to windowManager_, while the window port belongs to the
        // environment and lives longer.
        window->setCloseRequestListener({});
    }
    runTimeWatch_.close();
    themeManager_.reset();
    messages_.reset();
    rootState_->dispose();
    if (frameTick_ != 0) {
        // A pending tick captures this. The id is non-zero only while the tick is pending, so one
        // that has already removed itself is not removed twice.
        root_.remove_tick_callback(frameTick_);
    }
    frameIdle_.disconnect();
    deps_.environment.bindDialogHost(nullptr);
    deps_.environment.system().setInputDialog(nullptr);
    deps_.environment.print().setInAppLog({});
    // root_ leaves the view as it is destroyed (or went already with the view's window).
}

void Application::createController() {
    controller_ = makeAppController(deps_.environment, deps_.state, deps_.ref);
    rootServices_ = std::make_unique<RootServices>(RootServices::Deps{
        .environment = deps_.environment,
        .state = deps_.state,
        .ref = deps_.ref,
        .systemLocale =
            [] { return platformLocales(LocaleEnvironment::fromProcess()).front().toString(); },
    });
    AppController::LifecycleServices services;
    services.afterNextFrame = [this](std::function<void()> callback) {
        afterNextFrame(std::move(callback));
    };
    services.systemProxy = &systemProxyOwner();
    // bind gets services before the next line moves it into the controller; the other way round it
    // would see a moved-from object.
    rootServices_->bind(*controller_, services);
    controller_->setLifecycleServices(std::move(services));
    AppController* controller = controller_.get();
    // The sink keeps a raw controller pointer, so the destructor puts an empty sink in its place
    // before controller_ goes.
    deps_.environment.print().setInAppLog(
        [controller](const Log& log) { controller->addLog(log); });
}

void Application::build() {
    AppEnvironment& environment = deps_.environment;
    widgets::CommonScaffoldOptions options;
    options.effects.log = [&environment](const std::string& line) {
        environment.print().log(line);
    };
    // dialogs_ is still null here and is read when an error is shown, so this effect must not be
    // called before dialogs_ is made further down.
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
    // The toasts are mounted after the dialog layers and dropped before them, so messages_ can be
    // null at both ends; a notice is then silently lost.
    effects.notice = [this](const std::string& text) {
        if (messages_) {
            messages_->message(text);
        }
    };
    dialogs_ = std::make_unique<DialogLayers>(root_, *home_, std::move(effects));
    homeRoute_ = std::make_unique<widgets::FirstPageRouteWatch>(*home_, *navigator_, *dialogs_);
    environment.bindDialogHost(dialogs_.get());
    installKitTexts();
    followStoredLocale();

    root_.set_name("application_root");
    root_.add(*navigator_);
    view_.add(root_);
    root_.show_all();
    // Comes after view_ has taken root_ and before the mounts below: it sets windowControls_,
    // which mountToasts reads for its margin and without which mountWindowHeader returns at once.
    startWindowManager();
    // The toasts lie in the frame under the window header, which stays above them.
    mountToasts();
    mountWindowHeader();
    mountThemeManager();
}

void Application::bindPasswordPrompt() {
    AppEnvironment& environment = deps_.environment;
    // Nobody answers in an automation run: the TUN mode's password question is taken as
    // dismissed there, and the run goes on without the TUN device.
    if (deps_.planPath) {
        environment.system().setInputDialog(
            std::make_shared<UnattendedInputDialog>(environment.logSink()));
    } else {
        environment.system().setInputDialog(std::make_shared<widgets::LayersInputDialog>(root_));
    }
    // The question's title in the window's language, read when it is asked.
    environment.system().setPasswordTitle([] { return texts().pleaseInputAdminPassword(); });
}

void Application::startWindowManager() {
    // GTK returns the topmost ancestor even when that is not a window, so the type is checked.
    // After the early return windowControls_, windowManager_ and windowExt_ stay null, which
    // leaves the root without a header, a toast margin or a working requestTerminate.
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_.gobj()));
    if (!GTK_IS_WINDOW(toplevel)) {
        return;
    }
    AppEnvironment& environment = deps_.environment;
    GlobalState& state = deps_.state;
    windowControls_ = std::make_unique<GtkWindowControls>(GTK_WINDOW(toplevel));
    WindowManager::Actions actions;
    actions.savePreferencesDebounce = [&state] {
        if (AppController* controller = state.appController()) {
            controller->savePreferencesDebounce();
        }
    };
    actions.handleBackOrExit = [&state] {
        AppController* controller = state.appController();
        return controller != nullptr ? controller->handleBackOrExit() : Future<void>::ready();
    };
    actions.handleExit = [&state] {
        AppController* controller = state.appController();
        return controller != nullptr ? controller->handleExit() : Future<void>::ready();
    };
    windowManager_ = std::make_unique<WindowManager>(WindowManager::Deps{
        deps_.ref, *windowControls_, std::move(actions), environment.debouncer(),
        &environment.render(), &environment.autoLaunch(), environment.logSink()});
    WindowManager* manager = windowManager_.get();
    windowControls_->listen([manager](WindowEvent event) { manager->onWindowEvent(event); });
    if (WindowPort* window = environment.desktop().window) {
        window->setCloseRequestListener(
            [manager] { manager->onWindowEvent(WindowEvent::closeRequested); });
    }
    startWindowExt();
}

void Application::startWindowExt() {
    windowExt_ = std::make_unique<WindowExtManager>();
    // A raw pointer is enough: windowExt_ is declared after windowManager_, so it is destroyed
    // first. Reordering those two members would break this.
    windowExt_->addListener(windowManager_.get());
}

void Application::requestTerminate() {
    if (windowExt_) {
        windowExt_->shouldTerminate();
    }
}

void Application::mountWindowHeader() {
    if (!windowControls_) {
        return;
    }
    GlobalState& state = deps_.state;
    GtkWindowControls* controls = windowControls_.get();
    WindowHeader::Deps header{*windowControls_};
    header.beginMoveDrag = [controls](int button, int x, int y, guint32 time) {
        controls->beginMoveDrag(button, x, y, time);
    };
    header.backOrExit = [&state] {
        if (AppController* controller = state.appController()) {
            guarded([controller] { async::spawn(controller->handleBackOrExit()); });
        }
    };
    header.statusText = [](bool running) {
        return running ? texts().running() : texts().stopped();
    };
    windowHeader_ = std::make_unique<WindowHeader>(std::move(header));
    if (!topLayers_) {
        topLayers_ = std::make_unique<OverlayTopLayers>(root_);
    }
    // The qualifier is needed: inside the class the plain name finds the member function, which
    // takes no arguments, and not the free function.
    vostrel::mountWindowHeader(root_, *windowHeader_, *navigator_, *topLayers_);
    WindowHeader* shown = windowHeader_.get();
    // Running means that the run time has a value, whatever it is: 0 counts as running, none as
    // stopped. This read sets the starting state and the listener carries the changes.
    shown->setRunning(deps_.ref.read(providers::runTimeProvider).has_value());
    runTimeWatch_ = deps_.ref.listen(
        providers::runTimeProvider,
        [shown](const std::optional<std::optional<std::int64_t>>&,
                const std::optional<std::int64_t>& next) { shown->setRunning(next.has_value()); });
}

void Application::mountToasts() {
    AppEnvironment& environment = deps_.environment;
    MessageManager::Options options;
    options.newId = [&environment] { return environment.utils().uuidV4(); };
    options.log = environment.logSink();
    if (!topLayers_) {
        topLayers_ = std::make_unique<OverlayTopLayers>(root_);
    }
    options.topLayers = topLayers_.get();
    messages_ = std::make_unique<MessageManager>(root_, std::move(options));
    if (windowControls_) {
        // The band of the toasts is measured from the frame's top, below the window header.
        messages_->layer().set_margin_top(kHeaderHeight);
    }
}

void Application::mountThemeManager() {
    GlobalState& state = deps_.state;
    themeManager_ =
        std::make_unique<ThemeManagerView>(*navigator_, deps_.ref, [&state](ViewSize size) {
            if (AppController* controller = state.appController()) {
                controller->updateViewSize(size);
            }
        });
}

widgets::CommonScaffold* Application::mountHomePage(widgets::CommonScaffoldOptions options) {
    AppEnvironment& environment = deps_.environment;
    Application* self = this;
    // Without rootServices_ the callback answers true and checks nothing; otherwise forceCheck
    // decides. The pointer is read at each call, through self.
    screenPorts_ = std::make_unique<AppScreenPorts>(environment, deps_.state, [self] {
        return !self->rootServices_ || self->rootServices_->detection().forceCheck();
    });
    pages::HomePageDeps home{deps_.ref, *controller_, *screenPorts_, {}};
    home.afterNextFrame = [this](std::function<void()> callback) {
        afterNextFrame(std::move(callback));
    };
    if (!imageFetches_) {
        imageFetches_ = pages::SharedImageFetches::create(
            [&environment](std::string url, std::function<void(std::optional<std::string>)> done) {
                async::spawn(
                    fetchHeaderImage(environment.request(), std::move(url), std::move(done)));
            });
    }
    home.fetchImage = imageFetches_->asImageFetch();
    home.appUpdate = rootServices_ ? &rootServices_->appUpdate() : nullptr;
    return Gtk::make_managed<pages::HomePage>(std::move(home), std::move(options));
}

// Each entry is a function, so a kit widget that asks again after notifyTextsChanged gets the
// newly loaded language. A stored string would keep the old one.
void Application::installKitTexts() {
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
}

void Application::followStoredLocale() {
    AppEnvironment& environment = deps_.environment;
    localeWatch_ = deps_.ref.listen(
        providers::appSettingProvider.select([](const AppSettingProps& s) { return s.locale; }),
        [&environment](const std::optional<std::optional<std::string>>&,
                       const std::optional<std::string>& stored) {
            // A locale found for the stored value becomes the whole preference list, so the
            // platform's languages are not considered beside it. Only when none is found does the
            // platform's list go to resolveLocale, which settles on a locale with the supported
            // ones in view.
            const std::optional<Locale> chosen = environment.utils().getLocaleForString(stored);
            const std::vector<Locale> preferred =
                chosen ? std::vector<Locale>{*chosen}
                       : platformLocales(LocaleEnvironment::fromProcess());
            AppLocalizations::load(resolveLocale(preferred, supportedLocales()));
            // Has to follow load: a widget that reads its texts on this signal would otherwise get
            // the old language.
            widgets::notifyTextsChanged();
        });
}

// Made on the first call, which comes from createController, and then shared by the controller's
// services and the proxy manager. The runner is wrapped by the aliasing constructor over an empty
// shared_ptr, which gives a pointer without ownership: dropping the last copy deletes nothing.
SystemProxyOwner& Application::systemProxyOwner() {
    if (!systemProxy_) {
        AppEnvironment& environment = deps_.environment;
        // The environment owns the runner and outlives the root.
        std::shared_ptr<services::CommandRunner> runner(std::shared_ptr<void>(),
                                                        &environment.commands());
        systemProxy_ = std::make_unique<SystemProxyOwner>(
            std::make_shared<proxy::Proxy>(std::move(runner), environment.logSink()));
    }
    return *systemProxy_;
}

// controller_ and rootServices_ are dereferenced without a test, so createController must have
// run. The first four managers are all constructed before any of them starts; clashManager_ is
// made and started after them.
void Application::startManagers() {
    AppEnvironment& environment = deps_.environment;
    trayManager_ =
        std::make_unique<TrayManager>(TrayManager::Deps{environment, deps_.state, deps_.ref});
    proxyManager_ = std::make_unique<ProxyManager>(
        ProxyManager::Deps{deps_.ref, systemProxyOwner(), environment.print()});
    appStateManager_ = std::make_unique<AppStateManager>(
        AppStateManager::Deps{environment, deps_.state, deps_.ref, rootServices_->startIpCheck()});
    connectivityManager_ = std::make_unique<ConnectivityManager>(
        environment.desktop().connectivity, connectivityChangeHandler(environment, deps_.state));
    trayManager_->start();
    proxyManager_->start();
    appStateManager_->start();
    connectivityManager_->start();
    clashManager_ = std::make_unique<ClashManager>(
        ClashManager::Deps{environment, deps_.state, deps_.ref, *controller_});
    clashManager_->start();
    // The mask asks GTK for pointer motion on the root. The handler returns false so that the
    // event still reaches other handlers.
    root_.add_events(Gdk::POINTER_MOTION_MASK);
    root_.signal_motion_notify_event().connect([this](GdkEventMotion*) {
        appStateManager_->onHover();
        return false;
    });
}

// Reverses the order of startManagers: clashManager_, started last, goes first. Resetting a
// pointer that is already null does nothing.
void Application::stopManagers() {
    // Innermost first; each destructor withdraws its listeners.
    clashManager_.reset();
    connectivityManager_.reset();
    appStateManager_.reset();
    proxyManager_.reset();
    trayManager_.reset();
}

void Application::copyLogs(std::optional<std::string> phase) {
    // deps_ holds references, so these are the addresses of the environment, state and container
    // themselves. A copy still under way does not depend on this Application.
    async::spawn(copySupportBundle(&deps_.environment, &deps_.state, &deps_.ref, std::move(phase)));
}

void Application::afterNextFrame(std::function<void()> callback) {
    // Three calls before one frame give one turn: the first arms the tick or the idle, the other
    // two only append, and all three callbacks run in the order they were queued.
    afterFrame_.push_back(std::move(callback));
    if (frameTick_ != 0 || frameIdle_.connected()) {
        return;
    }
    // The callbacks queued until the frame (or the idle) come, run at idle after it.
    const auto takeQueued = [this, life = lifeline_.watch()] {
        // The queue is emptied before anything runs, so a callback that calls afterNextFrame
        // appends to a fresh queue and waits for a later turn instead of changing the vector being
        // looped over.
        auto callbacks = std::move(afterFrame_);
        afterFrame_.clear();
        return [life, callbacks = std::move(callbacks)] {
            // The idle queued from the tick is not kept in frameIdle_, so the destructor cannot
            // disconnect it. This test stops it from running callbacks that point into a destroyed
            // root.
            if (!life.alive()) {
                return;
            }
            for (const auto& run : callbacks) {
                run();
            }
        };
    };
    const Gtk::Widget* window = root_.get_toplevel();
    // A widget outside a window reports itself or its topmost ancestor as toplevel, hence the
    // second test beside the null and mapped ones.
    if (window == nullptr || !window->get_is_toplevel() || !window->get_mapped()) {
        frameIdle_ = Glib::signal_idle().connect([this, takeQueued] {
            // Cleared before the callbacks run. If it still counted as connected, a callback that
            // queues another would hit the early return above and rely on an idle that is about to
            // end.
            frameIdle_ = sigc::connection();
            takeQueued()();
            return false;
        });
        return;
    }
    // The tick comes before the frame is painted; the idle that follows comes after it.
    frameTick_ = root_.add_tick_callback([this, takeQueued](const Glib::RefPtr<Gdk::FrameClock>&) {
        // Returning false removes the tick, so its id is dropped too. From here a new call arms a
        // new tick, even before the idle has run.
        frameTick_ = 0;
        Glib::signal_idle().connect_once(takeQueued());
        return false;
    });
    // A window with nothing to change might not paint, so a redraw is requested for the frame
    // being waited on.
    root_.queue_draw();
}

}  // namespace vostrel
