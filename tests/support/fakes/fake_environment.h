#pragma once
// An AppEnvironment built from the fakes: a private temporary home, the stores in memory, a
// recording command runner, the fake HTTP table, fake desktop ports, a fake script evaluator and
// a fake dialog host (bound from the start). The log goes to `console` instead of standard
// output. A test that wants a core passes its factory. Timers run on whatever clock is current
// when it is built (a test's TestLoop).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/environment.h"
#include "tests/support/fakes/fake_desktop.h"
#include "tests/support/fakes/fake_dialog_host.h"
#include "tests/support/fakes/fake_http.h"
#include "tests/support/fakes/fake_script_evaluator.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/fakes/fake_store.h"
#include "tests/support/fakes/recording_command_runner.h"
#include "tests/support/temp_files.h"

namespace vostrel::fakes {

class FakeEnvironment {
  public:
    using CoreFactory = std::function<std::unique_ptr<CoreApi>(AppEnvironment&)>;

    // `makeHttpClient` replaces the fake HTTP table (a test of real downloads passes the libsoup
    // client's factory). With `deferCore` the core is made only by makeDeferredCore(), as the
    // desktop entry does. `realScripts` replaces the fake script evaluator (a test of the real
    // helper passes one; it must outlive the environment).
    explicit FakeEnvironment(CoreFactory makeCore = {},
                             VostrelHttpOverrides::ClientFactory makeHttpClient = {},
                             bool deferCore = false, ScriptEvaluator* realScripts = nullptr);
    FakeEnvironment(const FakeEnvironment&) = delete;
    FakeEnvironment& operator=(const FakeEnvironment&) = delete;
    ~FakeEnvironment();

    AppEnvironment& operator*() { return *environment; }
    AppEnvironment* operator->() { return environment.get(); }

    test_support::TempDir home;
    std::vector<std::string> console;
    std::shared_ptr<FakeKeyValueStore> preferenceStore = std::make_shared<FakeKeyValueStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<RecordingCommandRunner> commands = std::make_shared<RecordingCommandRunner>();
    FakeHttp http;
    FakeDialogHost dialogs;
    FakeWindow window;
    FakeTray tray;
    FakeLifecycle lifecycle;
    FakeConnectivity connectivity;
    FakeLinkSource links;
    FakeUrlOpener urls;
    FakeClipboard clipboard;
    FakeUiCues cues;
    FakeScriptEvaluator scripts;
    // Built last, over everything above; destroyed first.
    std::unique_ptr<AppEnvironment> environment;
};

}  // namespace vostrel::fakes
