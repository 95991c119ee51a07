/*
 * Checks the supplied ports, then builds the services so that later ones can borrow earlier ones
 * by reference or raw pointer. The core comes last because its factory receives the whole
 * environment; it is made in the constructor or by makeDeferredCore(). HTTP state passes through
 * one shared slot that the hook's readers consult at each use and bindHttpState() refills. Log
 * sinks hold a raw pointer to the print, so teardown runs backwards.
 */
#include "app/environment.h"

#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "app/clash/clash_message.h"
#include "app/common/app_path.h"
#include "app/common/auto_launch.h"
#include "app/common/file_logger.h"
#include "app/common/link_manager.h"
#include "app/common/preferences.h"
#include "app/common/render.h"
#include "app/common/request.h"
#include "app/common/secure_profile_store.h"
#include "app/common/single_instance_lock.h"
#include "app/common/system.h"
#include "app/common/utils.h"
#include "app/ports/core_api.h"
#include "app/ports/dialog_host.h"
#include "app/ports/script_evaluator.h"
#include "app/services/helper_script_evaluator.h"
#include "platform/services/store/key_value_store.h"
#include "platform/services/store/secret_store.h"

namespace vostrel {

using async::Future;

namespace {

// Hands the port back if it tests true, otherwise throws with its name. Taking and returning it by
// value lets move-only ports such as `paths` pass through.
template <class T>
T required(T port, const char* name) {
    if (!port) {
        throw std::invalid_argument(std::string("AppEnvironment: the port ") + name +
                                    " is required");
    }
    return port;
}

// Takes the future by value so that the coroutine frame keeps it alive across the co_await.
Future<std::string> logsUnder(Future<std::string> home) {
    std::string dir = co_await home;
    co_return joinPath(dir, "logs");
}

// Readers that forward to whatever the environment has bound at the moment of use, so clients
// made before the global state exists read it once it is bound.
HttpStateReaders forwardingReaders(std::shared_ptr<HttpStateReaders> slot) {
    // Until bindHttpState() fills the slot, these answer an empty user agent, no start time, port
    // 0 and core not running. Each lambda shares ownership of the slot, so it stays valid after
    // the environment drops its own reference.
    HttpStateReaders readers;
    readers.userAgent = [slot] { return slot->userAgent ? slot->userAgent() : std::string(); };
    readers.startTime = [slot]() -> std::optional<async::WallTime> {
        return slot->startTime ? slot->startTime() : std::nullopt;
    };
    readers.mixedPort = [slot]() -> std::int64_t {
        return slot->mixedPort ? slot->mixedPort() : 0;
    };
    readers.coreRunning = [slot] { return slot->coreRunning && slot->coreRunning(); };
    return readers;
}

}  // namespace

// Initializers run in member declaration order, and `scripts_` relies on it: without a script port
// it takes its pointer from `ownedScripts_`, which must already be set.
AppEnvironment::AppEnvironment(Ports ports)
    : clock_(ports.clock != nullptr ? ports.clock : &async::currentClock()),
      secrets_(required(std::move(ports.secrets), "secrets")),
      commands_(required(std::move(ports.commands), "commands")),
      desktop_(ports.desktop),
      ownedScripts_(ports.scripts != nullptr
                        ? nullptr
                        : std::make_unique<HelperScriptEvaluator>(HelperScriptEvaluatorOptions{
                              .helperPath = defaultScriptHelperPath()})),
      scripts_(ports.scripts != nullptr ? ports.scripts : ownedScripts_.get()),
      httpState_(std::make_shared<HttpStateReaders>()) {
    // Tested as a bool because the function itself is still needed further down, and required()
    // takes its argument by value.
    required(static_cast<bool>(ports.openPreferenceStore), "openPreferenceStore");
    required(static_cast<bool>(ports.makeHttpClient), "makeHttpClient");
    paths_ = required(std::move(ports.paths), "paths");

    // The readiness callback reads the flag through `this` at each call, so markUiBindingReady()
    // takes effect without touching the logger.
    fileLogger_ = std::make_unique<FileLogger>(
        FileLogger::Options{
            [paths = paths_.get()] { return logsUnder(paths->homeDirPath()); },
            [this] { return uiBindingReady_; },
        },
        *clock_);
    print_ = std::make_unique<CommonPrint>(*fileLogger_, std::move(ports.console));
    utils_ = std::make_unique<Utils>(std::move(ports.networkInterfaces));
    debouncer_ = std::make_unique<Debouncer>();
    throttler_ = std::make_unique<Throttler>();
    secureProfiles_ = std::make_unique<SecureProfileUrlStore>(secrets_);
    preferences_ = std::make_unique<Preferences>(ports.openPreferenceStore(*paths_),
                                                 *secureProfiles_, *print_, paths_->homeDirPath());
    instanceLock_ = std::make_unique<SingleInstanceLock>(*paths_, *print_);
    std::string autostart = !ports.autostartDirectory.empty()
                                ? std::move(ports.autostartDirectory)
                                : joinPath(g_get_home_dir(), ".config/autostart");
    std::string executable = std::move(ports.executablePath);
    if (executable.empty()) {
        std::error_code error;
        executable = std::filesystem::canonical("/proc/self/exe", error).string();
    }
    autoLaunch_ = std::make_unique<AutoLaunch>(
        AutoLaunch::Options{"Vostrel", std::move(executable), std::move(autostart), logSink()});
    system_ = std::make_unique<System>(System::Dependencies{commands_, paths_->corePath(), nullptr,
                                                            nullptr, nullptr, nullptr, nullptr});
    links_ = std::make_unique<LinkManager>(logSink());
    if (desktop_.links != nullptr) {
        links_->setSource(desktop_.links);
    }
    render_ = std::make_unique<Render>(*throttler_, logSink());
    http_ = std::make_shared<const VostrelHttpOverrides>(
        forwardingReaders(httpState_), std::move(ports.makeHttpClient), logSink());
    request_ = std::make_unique<Request>(http_, *clock_);
    coreEvents_ = std::make_unique<ClashMessage>(logSink());
    makeCore_ = std::move(ports.makeCore);
    if (!ports.deferCore) {
        makeDeferredCore();
    }
}

void AppEnvironment::makeDeferredCore() {
    if (core_ || !makeCore_) {
        return;
    }
    // Moved out and cleared before it runs, so a call that re-enters from inside the factory
    // returns at once. If the factory throws, none remains for a second try and core() keeps
    // failing.
    auto make = std::move(makeCore_);
    makeCore_ = nullptr;
    core_ = make(*this);
}

AppEnvironment::~AppEnvironment() {
    // The core first: it may still deliver events to the hub and log through print.
    core_.reset();
    coreEvents_.reset();
    request_.reset();
    http_.reset();
    render_.reset();
    links_.reset();
    system_.reset();
    autoLaunch_.reset();
    instanceLock_.reset();
    // Preferences was given references to the secure profile store and the print, so it goes
    // before both.
    preferences_.reset();
    secureProfiles_.reset();
    throttler_.reset();
    debouncer_.reset();
    utils_.reset();
    print_.reset();
    fileLogger_.reset();
    paths_.reset();
}

CoreApi& AppEnvironment::core() const {
    if (!core_) {
        throw std::logic_error("AppEnvironment: no core in this environment");
    }
    return *core_;
}

DialogHost& AppEnvironment::dialogs() const {
    if (dialogs_ == nullptr) {
        throw std::logic_error("AppEnvironment: the dialog host is not bound yet");
    }
    return *dialogs_;
}

ScriptEvaluator& AppEnvironment::scripts() const {
    if (scripts_ == nullptr) {
        throw std::logic_error("AppEnvironment: no script evaluator in this environment");
    }
    return *scripts_;
}

// Captures the print pointer as it is now: the constructor may ask for a sink only after `print_`
// is made, and no sink may be called once `print_` is gone.
std::function<void(std::string_view)> AppEnvironment::logSink() const {
    return [print = print_.get()](std::string_view line) { print->log(line); };
}

// Assigns into the shared object instead of replacing the pointer, because the lambdas of
// forwardingReaders() hold that same object.
void AppEnvironment::bindHttpState(HttpStateReaders readers) {
    *httpState_ = std::move(readers);
}

}  // namespace vostrel
