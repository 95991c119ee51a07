#include "app/pages/subscription/delay_test.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/controller/app_controller.h"
#include "app/pages/subscription/subscription_model.h"
#include "app/ports/core_api.h"
#include "app/providers/app.h"

namespace vostrel::pages {

using async::Future;

namespace {

struct DelayRun {
    DelayTestDeps deps;
    std::optional<std::string> testUrl;
    std::vector<std::string> names;
    std::size_t next = 0;
    std::exception_ptr failure;
};

void delayLog(const DelayRun& run, const std::string& line) {
    if (run.deps.log) {
        run.deps.log(line);
    }
}

Future<void> delayTestOne(std::shared_ptr<DelayRun> run, std::string name) {
    AppController& controller = run->deps.controller;
    const ProxyCardState card = controller.getProxyCardState(name);
    const std::string fallback = controller.getRealTestUrl(run->testUrl);
    const bool declared = card.testUrl && !card.testUrl->empty();
    const std::string url = declared ? *card.testUrl : fallback;
    const std::string key = providers::formatDelayKey(url, card.proxyName);
    if (card.proxyName.empty()) {
        delayLog(*run, delayDiagSkipLine(key, name));
        co_return;
    }
    delayLog(*run, delayDiagStartLine(key, name, card.testUrl, fallback));
    Delay pending;
    pending.name = card.proxyName;
    pending.url = url;
    pending.value = 0;
    controller.setDelay(pending);
    Future<Delay> testing = run->deps.core.getDelay(url, card.proxyName);
    Delay reply = co_await testing;
    const bool same = reply.url == url && reply.name == card.proxyName;
    delayLog(*run, delayDiagReplyLine(key, providers::formatDelayKey(reply.url, reply.name),
                                      reply.value, same));
    controller.setDelay(reply);
}

// Takes the next name until none is left; a failed test is remembered and the worker goes on.
Future<void> delayWorker(std::shared_ptr<DelayRun> run) {
    while (run->next < run->names.size()) {
        std::string name = run->names[run->next++];
        std::exception_ptr failed;
        try {
            Future<void> one = delayTestOne(run, std::move(name));
            co_await one;
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed && !run->failure) {
            run->failure = failed;
        }
    }
}

Future<void> delayRunAll(std::shared_ptr<DelayRun> run) {
    const std::size_t count = run->names.size();
    const std::size_t limit = run->deps.maxConcurrent;
    const std::size_t workers = limit == 0 || limit > count ? count : limit;
    std::vector<Future<void>> running;
    running.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        running.push_back(delayWorker(run));
    }
    for (Future<void>& worker : running) {
        co_await worker;
    }
    if (run->failure) {
        std::rethrow_exception(run->failure);
    }
    run->deps.controller.addSortNum();
}

}  // namespace

Future<void> delayTest(DelayTestDeps deps, std::vector<Proxy> proxies,
                       std::optional<std::string> testUrl) {
    auto run = std::make_shared<DelayRun>(
        DelayRun{std::move(deps), std::move(testUrl), distinctNames(proxies), 0, nullptr});
    return delayRunAll(std::move(run));
}

}  // namespace vostrel::pages
