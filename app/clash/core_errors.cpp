/*
 * Builds the messages of two typed boot errors and turns a stored exception into text that can be
 * logged.
 */
#include "app/clash/core_errors.h"

#include <chrono>
#include <cstring>

namespace vostrel {

// The base is built before path_, so the message reads path while it is still intact; only
// afterwards is it moved into the member.
CoreStartError::CoreStartError(std::string path, int osErrorCode)
    : std::runtime_error("core process could not be started: " + path + ": " +
                         std::strerror(osErrorCode) + " (errno=" + std::to_string(osErrorCode) +
                         ")"),
      path_(std::move(path)),
      osErrorCode_(osErrorCode) {}

StartListenerTimeoutException::StartListenerTimeoutException()
    : async::TimeoutError("TUN listener start timed out", std::chrono::seconds(30)) {}

std::string errorText(const std::exception_ptr& error) {
    if (!error) {
        return "null";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace vostrel
