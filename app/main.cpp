// The application library's entry, called once by the engine with the rendering view and the
// entry arguments (the runner's command line without the program name). For now it reports the
// arguments it received; the client's start-up builds on this entry.

#include <glib.h>

#include <string>

#include "platform/engine/vostrel_engine.h"

extern "C" VOSTREL_APP_EXPORT int vostrel_app_entry(VostrelEngineView* /*view*/, int argc,
                                                    const char* const* argv) {
    std::string line = "[vostrel] [boot] entry arguments (" + std::to_string(argc) + "):";
    for (int i = 0; i < argc; ++i) {
        gchar* escaped = g_strescape(argv[i], nullptr);
        line += " \"";
        line += escaped;
        line += '"';
        g_free(escaped);
    }
    g_print("%s\n", line.c_str());
    return 0;
}
