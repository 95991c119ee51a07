// Frames of the modal layers and a long settings list in a real 450 x 720 window (needs a
// display): every frame of a sheet sliding up and of a dialog fading in, drawn as the window
// draws them (the slowest and the mean, target: under 4 ms each), and a list of 500 rows built
// and drawn for the first time (target: within 50 ms) and scrolled (target: under 4 ms a frame).
// The window is themed as the client themes its own, with the style sheet and fonts from the
// source tree given as the first argument (the current directory when none).
// Prints each beside its target.
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_overlay.h"
#include "bench/process_cpu.h"
#include "platform/animation/ticker.h"

using namespace vostrel;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Draws the widget as the window's frame would, into an image of the window.
void drawFrame(Gtk::Widget& widget, cairo_surface_t* target) {
    cairo_t* cr = cairo_create(target);
    gtk_widget_draw(widget.gobj(), cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
}

void settle() {
    while (Gtk::Main::events_pending()) {
        Gtk::Main::iteration(false);
    }
}

struct Figures {
    double slowest = 0;
    double mean = 0;
};

// Every 16.7 ms frame of an entrance of `span`, each frame timed from the step of the clock to
// the drawn image (layout included).
Figures timeEntrance(Gtk::Window& window, Gtk::Overlay& overlay,
                     animation::FakeTickerProvider& tickers, cairo_surface_t* target,
                     std::chrono::milliseconds span) {
    std::vector<double> frames;
    tickers.frame();
    for (auto t = std::chrono::microseconds(0); t < span; t += std::chrono::microseconds(16667)) {
        const auto start = Clock::now();
        tickers.advance(std::chrono::microseconds(16667));
        window.check_resize();
        drawFrame(overlay, target);
        frames.push_back(msSince(start));
    }
    Figures figures;
    for (double frame : frames) {
        figures.slowest = std::max(figures.slowest, frame);
        figures.mean += frame / static_cast<double>(frames.size());
    }
    return figures;
}

// A row of the long list: a switch for every third, else a row with a tap.
Gtk::Widget* settingRow(std::size_t index, std::vector<bool>& switches) {
    widgets::ListItemOptions item;
    item.titleText = "Setting " + std::to_string(index);
    item.subtitleText = std::string("What it does");
    if (index % 3 == 0) {
        item.delegate = std::make_shared<widgets::SwitchDelegate>(
            switches[index], [&switches, index](bool value) { switches[index] = value; });
    } else {
        item.onTap = [] {};
    }
    return Gtk::make_managed<widgets::ListItem>(std::move(item));
}

// Frames of the list scrolled by `step` px each (negative: from the end upwards), laid out and
// drawn. Between two frames the main loop runs what waits (the list builds the rows ahead
// there), as it does in the 16.7 ms between frames; that time is not the frame's and is printed
// apart. Checks that the rows under the visible area were there to draw.
Figures scrollFrames(Gtk::Window& window, Gtk::Widget& root, widgets::LazyListView& list,
                     cairo_surface_t* target, double step, int steps) {
    auto adjustment = list.get_vadjustment();
    adjustment->set_value(step > 0 ? 0 : adjustment->get_upper());
    window.check_resize();
    drawFrame(root, target);
    settle();
    Figures figures;
    Figures between;
    int missing = 0;
    for (int i = 0; i < steps; ++i) {
        const auto frame = Clock::now();
        adjustment->set_value(adjustment->get_value() + step);
        window.check_resize();
        drawFrame(root, target);
        const double ms = msSince(frame);
        figures.slowest = std::max(figures.slowest, ms);
        figures.mean += ms / steps;
        const widgets::ListExtents::Range shown =
            list.extents().rowsIn(adjustment->get_value(), adjustment->get_page_size(), 0);
        for (std::size_t row = shown.first; row < shown.last; ++row) {
            Gtk::Widget* widget = list.rowWidget(row);
            if (list.extents().height(row) > 8 &&
                (widget == nullptr || widget->get_allocated_height() <= 8)) {
                ++missing;
            }
        }
        const auto idle = Clock::now();
        settle();
        const double idleMs = msSince(idle);
        between.slowest = std::max(between.slowest, idleMs);
        between.mean += idleMs / steps;
    }
    std::printf("  (between frames: slowest %.2f ms, mean %.2f ms)\n", between.slowest,
                between.mean);
    if (missing > 0) {
        std::printf("  %d rows in view were not there to draw\n", missing);
    }
    return figures;
}

void report(const char* name, const Figures& figures, double target) {
    std::printf("%-44s slowest %6.2f ms, mean %6.2f ms  (target: under %.0f ms) %s\n", name,
                figures.slowest, figures.mean, target,
                figures.slowest < target ? "ok" : "OVER TARGET");
}

}  // namespace

int main(int argc, char** argv) {
    auto app = Gtk::Application::create("app.vostrel.bench.modal");
    app->register_application();
    const std::string source = argc > 1 ? argv[1] : ".";
    theme::registerApplicationFonts(source + "/assets/fonts/fonts.conf");
    theme::StyleSheetInstaller themes(Gdk::Screen::get_default(), source + "/assets/icons");
    themes.update(ThemeProps{}, theme::kFallbackAccentColor);
    Gtk::Window window;
    window.set_default_size(450, 720);
    Gtk::Overlay overlay;
    Gtk::Box home(Gtk::ORIENTATION_VERTICAL);
    for (int i = 0; i < 12; ++i) {
        widgets::ListItemOptions item;
        item.titleText = "Row " + std::to_string(i);
        item.subtitleText = std::string("Subtitle");
        home.pack_start(*Gtk::make_managed<widgets::ListItem>(std::move(item)), Gtk::PACK_SHRINK);
    }
    overlay.add(home);
    window.add(overlay);
    animation::FakeTickerProvider tickers;
    widgets::ModalOverlayLayers layers(overlay, &tickers);
    window.show_all();
    bench::runLoopFor(std::chrono::seconds(1));
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 450, 720);
    // The frame before any layer opens: the image's memory is written once here, so that no
    // measured frame pays for its first use.
    drawFrame(overlay, target);

    {
        // The sheet: a 300 px body of rows.
        auto closed = layers.showSheet<int>([](widgets::SheetType) {
            auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
            for (int i = 0; i < 5; ++i) {
                widgets::ListItemOptions item;
                item.titleText = "Option " + std::to_string(i);
                body->pack_start(*Gtk::make_managed<widgets::ListItem>(std::move(item)));
            }
            return body;
        });
        settle();
        report("sheet slide frame (250 ms, 450x720)",
               timeEntrance(window, overlay, tickers, target, std::chrono::milliseconds(250)), 4);
        layers.closeAll();
        tickers.advance(std::chrono::milliseconds(300));
        settle();
    }
    {
        auto* label = Gtk::make_managed<Gtk::Label>("Delete the profile and its files?");
        label->set_line_wrap(true);
        widgets::CommonDialogOptions options;
        options.title = "Delete";
        options.child = label;
        options.actions = {Gtk::make_managed<Gtk::Button>("Cancel"),
                           Gtk::make_managed<Gtk::Button>("Confirm")};
        auto closed =
            layers.showDialog<bool>(Gtk::make_managed<widgets::CommonDialog>(std::move(options)));
        settle();
        report("dialog fade frame (150 ms, 450x720)",
               timeEntrance(window, overlay, tickers, target, std::chrono::milliseconds(150)), 4);
        layers.closeAll();
        tickers.advance(std::chrono::milliseconds(300));
        settle();
    }
    {
        // A settings page of 500 rows, as a screen builds it: one section of rows (a third of
        // them switches) whose widgets the list builds from the screen's state when they come
        // near the visible area.
        overlay.remove();
        settle();
        std::vector<bool> switches(500);
        const auto start = Clock::now();
        const std::vector<widgets::SectionSlot> slots =
            widgets::sectionLayout(switches.size(), std::string("Settings"));
        auto build = [&slots, &switches](std::size_t index) -> Gtk::Widget* {
            const widgets::SectionSlot& slot = slots[index];
            if (slot.kind == widgets::SectionSlot::Kind::header) {
                return Gtk::make_managed<widgets::ListHeader>("Settings");
            }
            if (slot.kind == widgets::SectionSlot::Kind::divider) {
                return Gtk::make_managed<Gtk::Box>();
            }
            return settingRow(slot.row, switches);
        };
        auto heightOf = [&slots](std::size_t index) -> std::optional<double> {
            switch (slots[index].kind) {
                case widgets::SectionSlot::Kind::row:
                    return 72;
                case widgets::SectionSlot::Kind::divider:
                    return 0;
                default:
                    return std::nullopt;
            }
        };
        widgets::LazyListView* list = widgets::generateListView(slots.size(), build, heightOf);
        overlay.add(*list);
        list->show_all();
        const double shown = msSince(start);
        window.check_resize();
        const double laidOut = msSince(start);
        drawFrame(overlay, target);
        const double built = msSince(start);
        std::printf("  (shown at %.2f ms, laid out at %.2f ms, %zu of %zu rows built)\n", shown,
                    laidOut, list->attachedRows().size(), slots.size());
        std::printf("%-44s %6.2f ms  (target: within 50 ms) %s\n",
                    "list of 500 rows built and first frame", built,
                    built <= 50 ? "ok" : "OVER TARGET");
        report("list of 500 rows scrolling frame, 40 px",
               scrollFrames(window, overlay, *list, target, 40, 300), 4);
        report("list of 500 rows scrolling frame, 200 px",
               scrollFrames(window, overlay, *list, target, -200, 120), 4);
    }
    {
        // The same rows made by the caller up front and handed in: the list attaches only those
        // near the visible area, but making them all is the caller's cost.
        overlay.remove();
        settle();
        std::vector<bool> switches(500);
        const auto start = Clock::now();
        std::vector<Gtk::Widget*> rows;
        for (std::size_t i = 0; i < switches.size(); ++i) {
            rows.push_back(settingRow(i, switches));
        }
        const double rowsMade = msSince(start);
        widgets::LazyListView* list =
            widgets::generateListView(widgets::generateSection(rows, std::string("Settings")));
        overlay.add(*list);
        list->show_all();
        window.check_resize();
        drawFrame(overlay, target);
        const double built = msSince(start);
        std::printf("%-44s %6.2f ms (rows made in %.2f ms)  (for comparison)\n",
                    "list of 500 ready-made rows, first frame", built, rowsMade);
        report("list of 500 ready-made rows scrolling frame",
               scrollFrames(window, overlay, *list, target, 40, 300), 4);
    }
    cairo_surface_destroy(target);
    return 0;
}
