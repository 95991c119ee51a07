/*
 * Drives GTK widgets from a test, reads back their text and compares their drawing with stored
 * images. initUiTest has to run first, since it starts GTK and fixes the settings that change how
 * text is drawn. Input has two routes: click and drag build GDK events and hand them to GTK
 * directly, while the functions ending in AsUser send input through the X server and so need the
 * X11 backend. Both routes turn the main loop before they return. An image from renderWidget goes
 * to compareWithGolden, which on a mismatch saves the actual picture or, in update mode, makes it
 * the new golden.
 */
#include "tests/support/ui/ui_harness.h"

#include <gtk/gtk.h>
#include <gtkmm/bin.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/switch.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// X11 last: its macros (None, Status, Bool) would clash with the toolkit's headers.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace vostrel::uitest {

namespace {

// A variable set to an empty string counts as unset.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Beside the bundle under test (build*/tests/ui-artefacts); a run outside ctest, with no bundle
// named, writes to the temporary folder rather than into whatever folder it was started from.
std::string artefactDir() {
    const char* bundle = std::getenv("VOSTREL_BUNDLE_DIR");
    const std::string fallback = bundle != nullptr && *bundle != '\0'
                                     ? std::string(bundle) + "/../tests/ui-artefacts"
                                     : std::string(g_get_tmp_dir()) + "/vostrel-ui-artefacts";
    return envOr("VOSTREL_UI_ARTEFACTS", fallback);
}

std::string goldenPath(const std::string& name) {
    return envOr("VOSTREL_SOURCE_DIR", ".") + "/tests/fixtures/ui/" + name + ".png";
}

}  // namespace

// Finds the window whose events GTK delivers to this widget. A button, for one, draws on its
// parent's window and keeps an input-only window among that window's children, with itself as user
// data; an event on the shared window would go to the parent instead. The widget must be realised.
GdkWindow* inputWindowOf(GtkWidget* widget) {
    GdkWindow* drawn = gtk_widget_get_window(widget);
    for (GList* child = gdk_window_peek_children(drawn); child; child = child->next) {
        auto* window = static_cast<GdkWindow*>(child->data);
        gpointer owner = nullptr;
        gdk_window_get_user_data(window, &owner);
        if (owner == widget && gdk_window_is_visible(window))
            return window;
    }
    return drawn;
}

void sendButton(GdkEventType type, GdkWindow* window, double x, double y, double rootX,
                double rootY) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference to the window, so the event needs one of its own.
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = rootX;
    event->button.y_root = rootY;
    event->button.button = 1;
    // The state tells which buttons were down just before the event: none for a press, button 1
    // for its release.
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    // GTK looks up grabs by the event's device, and a new event carries none.
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Later calls do nothing. The settings are pinned so that golden images do not depend on the
// desktop's own font and animation choices.
void initUiTest() {
    static bool done = false;
    if (done)
        return;
    done = true;
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();  // gtkmm's wrappers for GTK's objects
    auto settings = Gtk::Settings::get_default();
    // The setting counts in 1024ths of a dot per inch, so 96 dpi is 98304.
    settings->property_gtk_xft_dpi() = 96 * 1024;
    settings->property_gtk_enable_animations() = false;
    settings->property_gtk_xft_antialias() = 1;
    settings->property_gtk_xft_hinting() = 1;
    settings->property_gtk_xft_hintstyle() = "hintslight";
    settings->property_gtk_xft_rgba() = "none";
}

// done is asked before every turn and once more at the end, so it is called again even after it
// has held and must bear that. A single handler that runs long can overrun limit, since the clock
// is read between turns.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return done();
}

void settle() {
    // A source that is ready on every turn (ten thousand delay tests under way) would hold an
    // unbounded loop until it ends; layout and drawing need far fewer turns than this.
    constexpr int kMostTurnsARound = 100;
    // The pauses give timers and the X server's answers time to become ready for the next round.
    // In all this takes at least 6 ms and at most 300 turns, and it doesn't prove that the loop is
    // idle.
    for (int round = 0; round < 3; ++round) {
        for (int turn = 0; turn < kMostTurnsARound && g_main_context_iteration(nullptr, FALSE);
             ++turn) {
        }
        g_usleep(2000);
    }
}

WidgetAlive::WidgetAlive(Gtk::Widget& widget) : object_(widget.gobj()) {
    handler_ = g_signal_connect(
        object_, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer gone) { *static_cast<bool*>(gone) = true; }), &gone_);
}

WidgetAlive::~WidgetAlive() {
    // After destroy the widget may already be freed, so object_ must not be touched then.
    if (!gone_) {
        g_signal_handler_disconnect(object_, handler_);
    }
}

// Samples the widget's position in window, settling between samples, until two in a row agree:
// (10, 40), (10, 22), (10, 22) ends the wait. The result says only whether the widget survived,
// not that it came to rest.
bool holdStill(Gtk::Widget& widget, Gtk::Widget& window) {
    const WidgetAlive alive(widget);
    const auto place = [&widget, &window] {
        int x = -1;
        int y = -1;
        widget.translate_coordinates(window, 0, 0, x, y);
        return std::make_pair(x, y);
    };
    auto last = place();
    runUntil([&] {
        settle();
        // settle can run the code that destroys the widget, so this test comes before place()
        // touches it.
        if (!alive) {
            return true;
        }
        const auto now = place();
        const bool still = now == last;
        last = now;
        return still;
    });
    return static_cast<bool>(alive);
}

// Searches depth first, the root included, and returns the first match or null. An unnamed widget
// answers to its type name, so such a name can match a widget nobody named.
Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) {
    if (root.get_name() == name)
        return &root;
    auto* container = dynamic_cast<Gtk::Container*>(&root);
    if (!container)
        return nullptr;
    Gtk::Widget* found = nullptr;
    // forall: internal children too (a dialog's action area, a scrolled window's viewport).
    container->forall([&](Gtk::Widget& child) {
        if (!found)
            found = findByName(child, name);
    });
    return found;
}

// The order of the tests matters: a button is also a Bin, so its own label is tried first and its
// child only when that is empty. A Label's text comes without markup or mnemonic underscores,
// while a button's label keeps its underscores. Other kinds of widget give an empty string.
std::string textOf(Gtk::Widget& widget) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget))
        return label->get_text();
    if (auto* entry = dynamic_cast<Gtk::Entry*>(&widget))
        return entry->get_text();
    if (auto* toggle = dynamic_cast<Gtk::Switch*>(&widget))
        return toggle->get_active() ? "on" : "off";
    if (auto* button = dynamic_cast<Gtk::Button*>(&widget)) {
        if (!button->get_label().empty())
            return button->get_label();
    }
    if (auto* bin = dynamic_cast<Gtk::Bin*>(&widget)) {
        if (Gtk::Widget* child = bin->get_child())
            return textOf(*child);
    }
    return {};
}

// Connected ahead of the default handler (the false at the end), and returning false lets the
// drawing go on. The lambda keeps this, so the counter must not move.
DrawCounter::DrawCounter(Gtk::Widget& widget) {
    connection_ = widget.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
            ++count_;
            return false;
        },
        false);
}

DrawCounter::~DrawCounter() {
    connection_.disconnect();
}

// Counts from the moment of the call: a draw that happened earlier isn't enough. With 3 draws so
// far it waits for a fourth.
bool DrawCounter::waitForNext(std::chrono::milliseconds limit) {
    const int before = count_;
    return runUntil([&] { return count_ > before; }, limit);
}

namespace {

Display* xDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        throw std::runtime_error("input as a user needs the X11 backend (GDK_BACKEND=x11)");
    return GDK_DISPLAY_XDISPLAY(display);
}

// Lets the X server handle what was sent and GDK deliver the events it answered with.
void deliverFromServer(Display* display) {
    // False leaves the events already queued in place; True would throw them away before GDK had
    // read them.
    XSync(display, False);
    for (int i = 0; i < 5; ++i) {
        gdk_display_sync(gdk_display_get_default());
        settle();
    }
}

}  // namespace

void clickAsUser(Gtk::Widget& widget) {
    clickAsUser(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
}

void movePointerAsUser(Gtk::Widget& widget) {
    movePointerAsUser(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
}

// Goes from widget to toplevel to screen coordinates: with the toplevel at (200, 100) and the
// widget at (30, 40) inside it, the point (10, 5) lands at (240, 145). A widget that isn't mapped
// has no place on the screen, so it throws.
void movePointerAsUser(Gtk::Widget& widget, int x, int y) {
    GtkWidget* raw = widget.gobj();
    if (!gtk_widget_get_mapped(raw))
        throw std::runtime_error("pointer to a widget that is not mapped: " + widget.get_name());
    GtkWidget* toplevel = gtk_widget_get_toplevel(raw);
    int topX = 0, topY = 0, originX = 0, originY = 0;
    gtk_widget_translate_coordinates(raw, toplevel, x, y, &topX, &topY);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
    Display* display = xDisplay();
    XTestFakeMotionEvent(display, -1, originX + topX, originY + topY, CurrentTime);
    deliverFromServer(display);
}

// Acts where the pointer stands, so move it first. The X server keeps the button down until the
// matching call with false, across everything in between.
void leftButtonAsUser(bool pressed) {
    Display* display = xDisplay();
    XTestFakeButtonEvent(display, 1, pressed ? True : False, CurrentTime);
    deliverFromServer(display);
}

namespace {

// Parked in the screen's far corner, the pointer hovers over nothing the next test shows.
void parkPointer() {
    Display* display = xDisplay();
    Screen* screen = DefaultScreenOfDisplay(display);
    XTestFakeMotionEvent(display, -1, WidthOfScreen(screen) - 1, HeightOfScreen(screen) - 1,
                         CurrentTime);
    deliverFromServer(display);
}

}  // namespace

void clickAsUser(Gtk::Widget& widget, int x, int y) {
    movePointerAsUser(widget, x, y);
    Display* display = xDisplay();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    deliverFromServer(display);
    // Parked only after delivery, so the handlers ran with the pointer still over the widget.
    parkPointer();
}

void doubleClickAsUser(Gtk::Widget& widget) {
    movePointerAsUser(widget);
    Display* display = xDisplay();
    // Sent together, so the X server stamps the four events within the double-click time.
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    deliverFromServer(display);
    parkPointer();
}

void scrollAsUser(Gtk::Widget& widget, bool up) {
    movePointerAsUser(widget);
    Display* display = xDisplay();
    // Buttons 4 and 5 are the wheel's notches up and down.
    const unsigned button = up ? 4 : 5;
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    deliverFromServer(display);
    parkPointer();
}

// Drags from the widget's centre by (dx, dy), split into the given number of moves. With steps at
// 0 or less the button is pressed and released on the spot.
void dragAsUser(Gtk::Widget& widget, int dx, int dy, int steps) {
    movePointerAsUser(widget);
    int originX = 0, originY = 0;
    {
        GtkWidget* raw = widget.gobj();
        GtkWidget* toplevel = gtk_widget_get_toplevel(raw);
        int topX = 0, topY = 0;
        gtk_widget_translate_coordinates(raw, toplevel, widget.get_allocated_width() / 2,
                                         widget.get_allocated_height() / 2, &topX, &topY);
        gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
        originX += topX;
        originY += topY;
    }
    Display* display = xDisplay();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    deliverFromServer(display);
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last move land exactly on the target: dx 10 in 4
        // steps gives 2, 5, 7, 10. Each move is delivered by itself, as GDK may merge motion
        // events that wait together.
        XTestFakeMotionEvent(display, -1, originX + dx * i / steps, originY + dy * i / steps,
                             CurrentTime);
        deliverFromServer(display);
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    deliverFromServer(display);
    parkPointer();
}

void pressEscapeAsUser(Gtk::Widget& inside) {
    pressKeyAsUser(inside, XK_Escape);
}

// The server sends fake keys to the focused window, so focus moves to the toplevel first. A keysym
// only picks the key, not its shift level: XK_a and XK_A share one on common layouts, and the
// caller asks for the capital with shift.
void pressKeyAsUser(Gtk::Widget& inside, unsigned keysym, bool shift) {
    Display* display = xDisplay();
    GtkWidget* toplevel = gtk_widget_get_toplevel(inside.gobj());
    if (GdkWindow* window = gtk_widget_get_window(toplevel)) {
        XSetInputFocus(display, gdk_x11_window_get_xid(window), RevertToParent, CurrentTime);
        deliverFromServer(display);
    }
    const KeyCode shiftKey = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode key = XKeysymToKeycode(display, keysym);
    if (shift)
        XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
    deliverFromServer(display);
}

// Clicks the centre without the X server. With the toplevel at (100, 50) and an 80x30 button at
// (20, 10) inside it, the centre is (60, 25) in the toplevel and (160, 75) on the screen; an input
// window at (120, 60) then makes x 40 and y 15.
void click(Gtk::Widget& widget) {
    GtkWidget* raw = widget.gobj();
    if (!gtk_widget_get_mapped(raw))
        throw std::runtime_error("click on a widget that is not mapped: " + widget.get_name());
    GdkWindow* window = inputWindowOf(raw);
    const Gtk::Allocation allocation = widget.get_allocation();
    // The centre in the coordinates of the toplevel, then of the input window.
    GtkWidget* toplevel = gtk_widget_get_toplevel(raw);
    int topX = 0, topY = 0;
    gtk_widget_translate_coordinates(raw, toplevel, allocation.get_width() / 2,
                                     allocation.get_height() / 2, &topX, &topY);
    int topOriginX = 0, topOriginY = 0, windowOriginX = 0, windowOriginY = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &topOriginX, &topOriginY);
    gdk_window_get_origin(window, &windowOriginX, &windowOriginY);
    const double rootX = topOriginX + topX;
    const double rootY = topOriginY + topY;
    const double x = rootX - windowOriginX;
    const double y = rootY - windowOriginY;

    // A GTK button takes a release as a click only if it has seen the pointer enter, so this event
    // has to precede the press.
    GdkEvent* enter = gdk_event_new(GDK_ENTER_NOTIFY);
    enter->crossing.window = GDK_WINDOW(g_object_ref(window));
    enter->crossing.send_event = TRUE;
    enter->crossing.time = GDK_CURRENT_TIME;
    enter->crossing.x = x;
    enter->crossing.y = y;
    enter->crossing.x_root = rootX;
    enter->crossing.y_root = rootY;
    enter->crossing.mode = GDK_CROSSING_NORMAL;
    enter->crossing.detail = GDK_NOTIFY_ANCESTOR;
    gdk_event_set_device(
        enter, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(enter);
    gdk_event_free(enter);

    sendButton(GDK_BUTTON_PRESS, window, x, y, rootX, rootY);
    sendButton(GDK_BUTTON_RELEASE, window, x, y, rootX, rootY);
    settle();
}

// Each step's dx and dy count from the previous point, and its ms from the previous event. Two
// steps of (10, 0) over 16 ms with releaseAfterMs 50 give a press at 1000, moves at 1016 and 1032
// and a release at 1082, 20 pixels to the right. Speeds worked out from these times do not depend
// on how fast the machine is.
void drag(Gtk::Widget& widget, const std::vector<DragStep>& steps, int releaseAfterMs) {
    GtkWidget* raw = widget.gobj();
    if (!gtk_widget_get_mapped(raw))
        throw std::runtime_error("drag on a widget that is not mapped: " + widget.get_name());
    GdkWindow* window = inputWindowOf(raw);
    const Gtk::Allocation allocation = widget.get_allocation();
    GtkWidget* toplevel = gtk_widget_get_toplevel(raw);
    int topX = 0, topY = 0;
    gtk_widget_translate_coordinates(raw, toplevel, allocation.get_width() / 2,
                                     allocation.get_height() / 2, &topX, &topY);
    int topOriginX = 0, topOriginY = 0, windowOriginX = 0, windowOriginY = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &topOriginX, &topOriginY);
    gdk_window_get_origin(window, &windowOriginX, &windowOriginY);
    double rootX = topOriginX + topX;
    double rootY = topOriginY + topY;
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    // Event times in milliseconds from an arbitrary start (0 means "now" to GDK).
    guint32 time = 1000;
    auto button = [&](GdkEventType type) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = time;
        event->button.x = rootX - windowOriginX;
        event->button.y = rootY - windowOriginY;
        event->button.x_root = rootX;
        event->button.y_root = rootY;
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    };
    button(GDK_BUTTON_PRESS);
    for (const DragStep& step : steps) {
        rootX += step.dx;
        rootY += step.dy;
        time += static_cast<guint32>(step.ms);
        GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.send_event = TRUE;
        event->motion.time = time;
        event->motion.x = rootX - windowOriginX;
        event->motion.y = rootY - windowOriginY;
        event->motion.x_root = rootX;
        event->motion.y_root = rootY;
        event->motion.state = GDK_BUTTON1_MASK;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    // A pause before the release, in which the pointer rests; a negative value counts as 0.
    time += static_cast<guint32>(std::max(releaseAfterMs, 0));
    button(GDK_BUTTON_RELEASE);
    settle();
}

// background is 0xAARRGGBB: 0xff204060 paints opaque red 32, green 64, blue 96 under the widget.
// The image has the widget's allocated size, with the widget's top left corner at (0, 0).
Cairo::RefPtr<Cairo::ImageSurface> renderWidget(Gtk::Widget& widget, std::uint32_t background) {
    // A resize still queued (a page just pushed, a step of an animation) is laid out first: the
    // frame clock may not have reached its layout phase yet on a busy machine, and a widget
    // drawn before its allocation shows its old geometry.
    if (auto* top = dynamic_cast<Gtk::Container*>(widget.get_toplevel());
        top != nullptr && top->get_is_toplevel()) {
        top->check_resize();
    }
    const Gtk::Allocation allocation = widget.get_allocation();
    const int width = std::max(allocation.get_width(), 1);
    const int height = std::max(allocation.get_height(), 1);
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    auto cr = Cairo::Context::create(image);
    cr->set_source_rgba(((background >> 16) & 255) / 255.0, ((background >> 8) & 255) / 255.0,
                        (background & 255) / 255.0, ((background >> 24) & 255) / 255.0);
    cr->paint();
    gtk_widget_draw(widget.gobj(), cr->cobj());
    image->flush();
    return image;
}

void savePng(const Cairo::RefPtr<Cairo::ImageSurface>& image, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    image->write_to_png(path);
}

std::string saveArtefact(const Cairo::RefPtr<Cairo::ImageSurface>& image, const std::string& name) {
    const std::string path = artefactDir() + "/" + name + ".png";
    savePng(image, path);
    return path;
}

// A pixel counts as different when the largest gap among its four bytes is above tolerance: gaps
// 0, 3, 1, 0 differ at 2 but not at 3. For a 200x100 image and a fraction of 0.01, 200 such pixels
// still match and 201 do not.
ImageComparison compareImages(const Cairo::RefPtr<Cairo::ImageSurface>& actual,
                              const Cairo::RefPtr<Cairo::ImageSurface>& expected, int tolerance,
                              double maxDifferingFraction) {
    ImageComparison result;
    if (actual->get_width() != expected->get_width() ||
        actual->get_height() != expected->get_height()) {
        result.message = "size " + std::to_string(actual->get_width()) + "x" +
                         std::to_string(actual->get_height()) + " against " +
                         std::to_string(expected->get_width()) + "x" +
                         std::to_string(expected->get_height());
        return result;
    }
    actual->flush();
    expected->flush();
    const int width = actual->get_width();
    const int height = actual->get_height();
    for (int y = 0; y < height; ++y) {
        // Rows start at multiples of the stride, which may exceed width * 4.
        const unsigned char* a = actual->get_data() + y * actual->get_stride();
        const unsigned char* e = expected->get_data() + y * expected->get_stride();
        for (int x = 0; x < width; ++x) {
            int pixelDelta = 0;
            for (int channel = 0; channel < 4; ++channel)
                pixelDelta =
                    std::max(pixelDelta, std::abs(a[x * 4 + channel] - e[x * 4 + channel]));
            result.maxChannelDelta = std::max(result.maxChannelDelta, pixelDelta);
            if (pixelDelta > tolerance)
                ++result.differingPixels;
        }
    }
    const double allowed = maxDifferingFraction * width * height;
    result.matches = static_cast<double>(result.differingPixels) <= allowed;
    if (!result.matches)
        result.message = std::to_string(result.differingPixels) + " pixels differ by more than " +
                         std::to_string(tolerance) + " (largest difference " +
                         std::to_string(result.maxChannelDelta) + ")";
    return result;
}

// A golden that matches within tolerance is left alone even in update mode, so small differences
// don't rewrite the files. A missing golden fails, unless update mode writes it.
ImageComparison compareWithGolden(const Cairo::RefPtr<Cairo::ImageSurface>& actual,
                                  const std::string& goldenName, int tolerance,
                                  double maxDifferingFraction) {
    const std::string golden = goldenPath(goldenName);
    const bool update = envOr("VOSTREL_UPDATE_GOLDEN", "") == "1";
    ImageComparison result;
    if (std::filesystem::exists(golden)) {
        result = compareImages(actual, Cairo::ImageSurface::create_from_png(golden), tolerance,
                               maxDifferingFraction);
    } else {
        result.message = "no golden image " + golden;
    }
    if (result.matches)
        return result;
    if (update) {
        savePng(actual, golden);
        result.matches = true;
        result.message = "golden written: " + golden;
        return result;
    }
    // The .actual part keeps the saved picture's name apart from the golden's.
    result.message +=
        "; actual image: " + saveArtefact(actual, goldenName + ".actual") + "; golden: " + golden;
    return result;
}

}  // namespace vostrel::uitest
