// The baseline for the runner's start-up figures: the least a gtkmm program does to show a
// window of the same size, with a single-instance application of its own id.

#include <gtkmm/application.h>
#include <gtkmm/window.h>

int main(int argc, char** argv) {
    auto application = Gtk::Application::create("app.vostrel.bench.bare");
    Gtk::Window window;
    window.set_title("Vostrel");
    window.set_default_size(1280, 720);
    return application->run(window, argc, argv);
}
