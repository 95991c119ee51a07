#pragma once
// A core event listener that records what it received, one "<kind>:<key>" text per call.
// Header only.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/clash/clash_message.h"
#include "app/models/core_reports.h"

namespace vostrel::test_support {

struct RecordingListener : AppMessageListener {
    std::vector<std::string> seen;
    void onLog(const Log& log) override { seen.push_back("log:" + log.payload); }
    void onDelay(const Delay& delay) override { seen.push_back("delay:" + delay.name); }
    void onRequest(const Connection& connection) override {
        seen.push_back("request:" + connection.id);
    }
    void onLoaded(const std::string& name) override { seen.push_back("loaded:" + name); }
    void onTun(const nlohmann::ordered_json& notice) override {
        seen.push_back("tun:" + notice.dump());
    }
};

}  // namespace vostrel::test_support
