#include "platform/async/worker.h"

#include <glib.h>

namespace vostrel::async::detail {

void invokeOnMain(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* fn = static_cast<std::function<void()>*>(data);
            try {
                (*fn)();
            } catch (...) {
                reportUncaughtError(std::current_exception());
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void startWorker(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

}  // namespace vostrel::async::detail
