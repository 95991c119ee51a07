#include "platform/async/worker.h"

namespace vostrel::async::detail {

void startWorker(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

}  // namespace vostrel::async::detail
