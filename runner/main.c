#include "platform/engine/vostrel_engine.h"
#include "runner/my_application.h"

int main(int argc, char** argv) {
    // The application library loads while GTK starts and the window is made.
    vostrel_engine_preload_app_library();
    g_autoptr(MyApplication) app = my_application_new();
    return g_application_run(G_APPLICATION(app), argc, argv);
}
