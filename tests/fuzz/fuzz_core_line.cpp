// A line from the core's bridge socket: decoded as a reply, and a reply of the "message" method
// handed to the event hub, which decodes it as a pushed event for a listener.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "app/clash/clash_message.h"
#include "app/clash/core_reply.h"
#include "app/models/core_protocol.h"
#include "app/models/core_reports.h"
#include "tests/support/fuzz_input.h"

namespace {

struct Listener final : vostrel::AppMessageListener {
    void onLog(const vostrel::Log&) override {}
    void onDelay(const vostrel::Delay&) override {}
    void onRequest(const vostrel::Connection&) override {}
    void onLoaded(const std::string&) override {}
    void onTun(const nlohmann::ordered_json&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    static Listener listener;
    static ClashMessage* hub = [] {
        auto* made = new ClashMessage([](std::string_view) {});
        made->addListener(&listener);
        return made;
    }();
    ActionResult reply;
    try {
        reply = parseCoreReplyLine(fuzz::textOf(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    (void)ActionResultExt::toResult(reply);
    if (reply.method == ActionMethod::message && reply.data.isObject()) {
        hub->dispatch(reply.data.json());
    }
    return 0;
}
