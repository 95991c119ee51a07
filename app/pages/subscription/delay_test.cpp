#include "app/pages/subscription/delay_test.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "app/controller/app_controller.h"
#include "app/pages/subscription/subscription_model.h"
#include "app/ports/screen_ports.h"
#include "app/providers/app.h"
#include "platform/async/lifeline.h"
#include "platform/async/paced_batch.h"
#include "platform/async/timer.h"

namespace vostrel::pages {

using async::Future;

namespace {

struct DelayRun {
    DelayRun(DelayTestDeps runDeps, async::LifeWatch alive, std::optional<std::string> url,
             std::vector<std::string> proxyNames)
        : deps(std::move(runDeps)),
          controllerAlive(std::move(alive)),
          testUrl(std::move(url)),
          names(std::move(proxyNames)) {}
    DelayRun(const DelayRun&) = delete;
    DelayRun& operator=(const DelayRun&) = delete;

    DelayTestDeps deps;
    // The controller (and the container it stores into) may go while replies are out, as at
    // exit: from then on nothing is stored and no test starts.
    async::LifeWatch controllerAlive;
    std::optional<std::string> testUrl;
    std::vector<std::string> names;
    std::size_t next = 0;
    std::exception_ptr failure;
    // Tests started in this turn of the loop; the timer sets it back to 0 on the next.
    std::size_t startsThisTurn = 0;
    async::Timer turnEnd;
    // The 0s of the starts and the replies, stored together on a later turn.
    async::PacedBatch<Delay> unstored{[this](std::vector<Delay> batch) {
        if (controllerAlive.alive()) {
            deps.controller.setDelays(batch);
        }
    }};
};

void delayLog(const DelayRun& run, const std::string& line) {
    run.deps.ports.log(line);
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
    run->unstored.add(pending);
    Future<Delay> testing = run->deps.ports.testDelay(url, card.proxyName);
    Delay reply = co_await testing;
    if (!run->controllerAlive.alive()) {
        co_return;
    }
    const bool same = reply.url == url && reply.name == card.proxyName;
    delayLog(*run, delayDiagReplyLine(key, providers::formatDelayKey(reply.url, reply.name),
                                      reply.value, same));
    run->unstored.add(std::move(reply));
}

// Resolves once a test may start in this turn of the loop. At most kDelayStartsPerTurn start in
// one, whether a new worker takes its first name or a reply frees a worker for its next: a read
// of many replies at once would otherwise start as many tests in the turn that handles it.
Future<void> startSlot(std::shared_ptr<DelayRun> run) {
    while (run->startsThisTurn >= kDelayStartsPerTurn) {
        Future<void> turn = async::delay(std::chrono::milliseconds(0));
        co_await turn;
    }
    if (run->startsThisTurn++ == 0) {
        run->turnEnd = async::Timer::oneShot(std::chrono::milliseconds(0),
                                             [raw = run.get()] { raw->startsThisTurn = 0; });
    }
}

// Takes the next name until none is left; a failed test is remembered and the worker goes on.
// Its first start took its slot when the worker was made.
Future<void> delayWorker(std::shared_ptr<DelayRun> run) {
    bool slotHeld = true;
    while (run->controllerAlive.alive() && run->next < run->names.size()) {
        if (!slotHeld) {
            Future<void> slot = startSlot(run);
            co_await slot;
            if (!run->controllerAlive.alive() || run->next >= run->names.size()) {
                break;
            }
        }
        slotHeld = false;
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
        // The loop draws and handles input between slices.
        Future<void> slot = startSlot(run);
        co_await slot;
        if (!run->controllerAlive.alive()) {
            break;
        }
        running.push_back(delayWorker(run));
    }
    for (Future<void>& worker : running) {
        co_await worker;
    }
    if (!run->controllerAlive.alive()) {
        co_return;
    }
    run->unstored.handOverNow();
    if (run->failure) {
        std::rethrow_exception(run->failure);
    }
    run->deps.controller.addSortNum();
}

}  // namespace

Future<void> delayTest(DelayTestDeps deps, std::vector<Proxy> proxies,
                       std::optional<std::string> testUrl) {
    async::LifeWatch alive = deps.controller.lifeline().watch();
    auto run = std::make_shared<DelayRun>(std::move(deps), std::move(alive), std::move(testUrl),
                                          distinctNames(proxies));
    return delayRunAll(std::move(run));
}

}  // namespace vostrel::pages
