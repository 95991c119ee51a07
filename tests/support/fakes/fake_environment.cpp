/*
 * Fills one Ports value with the fakes held as members and builds a real AppEnvironment on it. The
 * two stores and the command runner are handed over as shared pointers; the HTTP table, desktop
 * ports, scripts, dialogs and console are reached by raw pointer or through `this`. The
 * environment must therefore not outlive this object.
 */
#include "tests/support/fakes/fake_environment.h"

#include <utility>

#include "app/common/app_path.h"

namespace vostrel::fakes {

using async::Future;

FakeEnvironment::FakeEnvironment(CoreFactory makeCore,
                                 VostrelHttpOverrides::ClientFactory makeHttpClient, bool deferCore,
                                 ScriptEvaluator* realScripts) {
    const std::string dir = home.path().string();
    AppEnvironment::Ports ports;
    ports.paths = std::make_unique<AppPath>(Future<std::string>::ready(dir),
                                            Future<std::string>::ready(dir + "/Downloads"),
                                            dir + "/bin/vostrel");
    // Captures the shared pointer, not `this`, so what the environment stores can be read from
    // `preferenceStore`.
    ports.openPreferenceStore = [store = preferenceStore](const AppPath&) {
        return Future<AppEnvironment::StorePtr>::ready(store);
    };
    ports.secrets = secrets;
    ports.commands = commands;
    if (makeHttpClient) {
        ports.makeHttpClient = std::move(makeHttpClient);
    } else {
        ports.makeHttpClient = [this](http::HttpClientOptions options) {
            return http.makeClient(std::move(options));
        };
    }
    ports.makeCore = std::move(makeCore);
    ports.deferCore = deferCore;
    ports.console = [this](std::string_view line) { console.emplace_back(line); };
    ports.autostartDirectory = dir + "/autostart";
    ports.executablePath = dir + "/bin/vostrel";
    ports.desktop =
        DesktopPorts{&window, &tray, &lifecycle, &connectivity, &links, &urls, &clipboard, &cues};
    ports.scripts = realScripts != nullptr ? realScripts : &scripts;
    environment = std::make_unique<AppEnvironment>(std::move(ports));
    environment->bindDialogHost(&dialogs);
}

FakeEnvironment::~FakeEnvironment() {
    // Runs before any member is destroyed, so the environment goes first even if the member order
    // changes.
    environment.reset();
}

}  // namespace vostrel::fakes
