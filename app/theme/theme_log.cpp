/*
 * Prefixes the text with "[theme] " and hands it to the sink, or to g_debug while none is set.
 */
#include "app/theme/theme_log.h"

#include <glib.h>

namespace vostrel::theme {

namespace {
std::function<void(const std::string&)>& sink() {
    // Function-local, so it is built on first use, whatever the static initialisation order.
    static std::function<void(const std::string&)> current;
    return current;
}
}  // namespace

void themeLog(const std::string& text) {
    const std::string line = "[theme] " + text;
    if (sink())
        sink()(line);
    else
        g_debug("%s", line.c_str());  // before the entry binds the client's log
}

void setThemeLogSink(std::function<void(const std::string&)> next) {
    sink() = std::move(next);
}

}  // namespace vostrel::theme
