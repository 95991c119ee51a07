#pragma once
// The UI test harness: a GTK test on the fixed 96-DPI Xvfb screen with the application's pinned
// fonts (the tests run with FONTCONFIG_FILE=tests/ui/fonts.conf), animations off.
//
// - findByName / textOf: find widgets by their name (the "pv_" accessibility ids and test names)
//   and read what they show.
// - click: a synthesised pointer press and release at a widget's centre, delivered as GTK
//   delivers real input (the widget's window must be mapped).
// - renderWidget: any widget drawn offscreen into an image; savePng and saveArtefact write PNGs
//   (artefacts go to $VOSTREL_UI_ARTEFACTS, else build/tests/ui-artefacts).
// - compareWithGolden: an image against tests/fixtures/ui/<name>.png with a per-channel
//   tolerance, for drawings without text. VOSTREL_UPDATE_GOLDEN=1 writes missing or differing
//   goldens instead of failing.
// Main thread only.

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/widget.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vostrel::uitest {

// Once per process, before any widget: GTK initialised, 96 DPI, animations off.
void initUiTest();

// Runs the main loop until `done` holds or `limit` passes; answers `done()`.
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(10));
// Handles everything pending (events, idles, one frame), without blocking.
void settle();

// Tells whether a widget is still there without touching it once it has gone: a page that builds
// its content again destroys the controls it showed.
class WidgetAlive {
  public:
    explicit WidgetAlive(Gtk::Widget& widget);
    ~WidgetAlive();
    WidgetAlive(const WidgetAlive&) = delete;
    WidgetAlive& operator=(const WidgetAlive&) = delete;

    explicit operator bool() const { return !gone_; }

  private:
    GtkWidget* object_;
    unsigned long handler_ = 0;
    bool gone_ = false;
};

// Runs the main loop until `widget` keeps its place in `window` across a round of events (a grid
// that lays its cells out again after showing moves them) or has gone; answers whether it is
// still there.
bool holdStill(Gtk::Widget& widget, Gtk::Widget& window);

// The first widget named `name` in the tree under `root` (root included), internal children
// included; nullptr when there is none.
Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name);
// Same, but fails the test with a clear message when absent or of another type.
template <class W>
W& require(Gtk::Widget& root, const std::string& name);

// Counts the frames that drew `widget` (its "draw" signal), so a test waits for the frame that
// shows a change instead of for time. The widget must outlive the counter.
class DrawCounter {
  public:
    explicit DrawCounter(Gtk::Widget& widget);
    ~DrawCounter();
    DrawCounter(const DrawCounter&) = delete;
    DrawCounter& operator=(const DrawCounter&) = delete;

    int count() const { return count_; }
    // Runs the main loop until a draw after the call has happened; false after `limit`.
    bool waitForNext(std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    sigc::connection connection_;
    int count_ = 0;
};

// What a label, entry, button (its label) or toggle shows as text; empty for others.
std::string textOf(Gtk::Widget& widget);

// A left-button press and release at the widget's centre.
void click(Gtk::Widget& widget);
// A left-button click by the real pointer at (x, y) of `widget` (its centre when left out): the
// X server moves the pointer there and presses through its test extension, and GDK delivers the
// press where a user's would go, layers over the widget, input shapes and grabs included. The
// widget's window must be on screen (X11 backend); returns once the events were handled, with
// the pointer parked in the screen's far corner.
void clickAsUser(Gtk::Widget& widget);
void clickAsUser(Gtk::Widget& widget, int x, int y);
// Escape pressed and released on the real keyboard of the X server, after the X server's
// keyboard focus was given to the top-level window of `inside`; GTK routes it to that window's
// focus widget.
void pressEscapeAsUser(Gtk::Widget& inside);
// The same for the key of `keysym` (an X keysym such as XK_Tab, XK_Return), with Shift held
// when `shift`.
void pressKeyAsUser(Gtk::Widget& inside, unsigned keysym, bool shift = false);
// The parts of a click by the real pointer, for the presses a plain click does not make: the
// pointer moved to (x, y) of `widget` (its centre when left out), the left button pressed or
// released where the pointer is. Each returns once GDK has handled what the X server sent.
void movePointerAsUser(Gtk::Widget& widget);
void movePointerAsUser(Gtk::Widget& widget, int x, int y);
void leftButtonAsUser(bool pressed);
// Two clicks at the widget's centre within the double-click time, as a user's double click.
void doubleClickAsUser(Gtk::Widget& widget);
// One notch of the real mouse wheel (up or down) with the pointer at the widget's centre.
void scrollAsUser(Gtk::Widget& widget, bool up);
// A drag by the real pointer: pressed at the widget's centre, moved by (dx, dy) in `steps` equal
// steps, released there.
void dragAsUser(Gtk::Widget& widget, int dx, int dy, int steps = 8);
// The GDK window that receives pointer input for `widget`: its own input window when it has
// one (buttons, switches), else the window it draws on.
GdkWindow* inputWindowOf(GtkWidget* widget);
// One left-button press or release delivered to `window` at (x, y) of it, as GTK delivers real
// input to the window GDK picked.
void sendButton(GdkEventType type, GdkWindow* window, double x, double y, double rootX,
                double rootY);

// A pointer drag: a left-button press at the widget's centre, then one motion per step (moved by
// (dx, dy) pixels, `ms` after the previous event) and the release at the last point,
// `releaseAfterMs` after the last motion (the pointer held still in between, as a real one sends
// nothing while it rests). The events carry those times, so a receiver that measures the release
// velocity sees the steps' speed.
struct DragStep {
    double dx = 0;
    double dy = 0;
    int ms = 16;
};
void drag(Gtk::Widget& widget, const std::vector<DragStep>& steps, int releaseAfterMs = 0);

// The widget as drawn on its allocation, over `background` (ARGB; transparent by default). A
// resize queued in its window is laid out first.
Cairo::RefPtr<Cairo::ImageSurface> renderWidget(Gtk::Widget& widget,
                                                std::uint32_t background = 0x00000000);
void savePng(const Cairo::RefPtr<Cairo::ImageSurface>& image, const std::string& path);
// Writes `<artefacts>/<name>.png`; returns the path.
std::string saveArtefact(const Cairo::RefPtr<Cairo::ImageSurface>& image, const std::string& name);

struct ImageComparison {
    bool matches = false;
    int maxChannelDelta = 0;          // largest difference of one channel, 0..255
    std::size_t differingPixels = 0;  // pixels with a channel beyond the tolerance
    std::string message;              // why it does not match, with the artefact paths
};
// Pixels match when no channel differs by more than `tolerance`; the images match when at most
// `maxDifferingFraction` of the pixels do not. Sizes must be equal.
ImageComparison compareImages(const Cairo::RefPtr<Cairo::ImageSurface>& actual,
                              const Cairo::RefPtr<Cairo::ImageSurface>& expected, int tolerance,
                              double maxDifferingFraction = 0.0);
ImageComparison compareWithGolden(const Cairo::RefPtr<Cairo::ImageSurface>& actual,
                                  const std::string& goldenName, int tolerance,
                                  double maxDifferingFraction = 0.0);

}  // namespace vostrel::uitest

#include "tests/support/ui/ui_harness_require.h"
