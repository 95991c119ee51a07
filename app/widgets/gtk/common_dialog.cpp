#include "app/widgets/gtk/common_dialog.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/sheet_geometry.h"
#include "platform/drawing/paint.h"

namespace vostrel::widgets {

namespace {

constexpr double kCardRadius = 28;
constexpr int kDefaultPadding = 24;

}  // namespace

// The card: the scheme's surface at 92 % in a rounded rectangle; lays out the title, the content
// in its scroll view and the actions.
class DialogSurface : public Gtk::Box {
  public:
    DialogSurface() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) { set_app_paintable(true); }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const auto& scheme = ambientTheme(*this).colorScheme;
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        const double r = std::max(0.0, std::min(kCardRadius, std::min(w, h) / 2));
        cr->begin_new_sub_path();
        cr->arc(w - r, r, r, -M_PI / 2, 0);
        cr->arc(w - r, h - r, r, 0, M_PI / 2);
        cr->arc(r, h - r, r, M_PI / 2, M_PI);
        cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
        cr->close_path();
        drawing::setSource(cr->cobj(), drawing::withAlpha(scheme.surface, 0.92));
        cr->fill_preserve();
        // The content is clipped to the card's shape.
        cr->clip();
        return Gtk::Box::on_draw(cr);
    }
};

struct CommonDialogParts {
    DialogSurface surface;
    Gtk::ScrolledWindow scroller;
    Gtk::Box actions{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Widget* child = nullptr;
    sigc::connection viewResized;
    int viewWidth = -1;
    int viewHeight = -1;
};

CommonDialog::CommonDialog(CommonDialogOptions options) : parts_(new CommonDialogParts) {
    set_name("common_dialog");
    set_visible_window(false);
    add_events(Gdk::BUTTON_PRESS_MASK);
    // Presses on the card never reach the barrier behind it.
    signal_button_press_event().connect([](GdkEventButton*) { return true; });

    std::string title = options.title;
    if (options.titleBuilder) {
        if (std::optional<std::string> built = options.titleBuilder()) {
            title = *built;
        }
    }
    const int padding = std::max(0, options.contentPadding.value_or(kDefaultPadding));
    const int vertical = std::max(0, options.contentPaddingVertical.value_or(padding));
    DialogSurface& surface = parts_->surface;
    add(surface);
    if (!title.empty()) {
        auto* heading =
            Gtk::make_managed<ThemedLabel>(title, "headline-small", &ColorScheme::onSurface, true);
        heading->set_name("dialog_title");
        heading->set_xalign(0);
        heading->set_line_wrap(true);
        heading->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        // A very long title stays a few lines; its whole text is the tooltip.
        heading->set_lines(3);
        heading->set_ellipsize(Pango::ELLIPSIZE_END);
        heading->set_margin_top(24);
        heading->set_margin_start(24);
        heading->set_margin_end(24);
        surface.pack_start(*heading, Gtk::PACK_SHRINK);
    }

    Gtk::ScrolledWindow& scroller = parts_->scroller;
    scroller.set_name("dialog_content");
    scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_EXTERNAL);
    scroller.set_propagate_natural_height(true);
    scroller.set_margin_start(padding);
    scroller.set_margin_end(padding);
    scroller.set_margin_top(title.empty() || options.contentPaddingVertical ? vertical : 16);
    scroller.set_margin_bottom(options.actions.empty() ? vertical : 0);
    if (options.child != nullptr) {
        parts_->child = options.child;
        scroller.add(*options.child);
    }
    surface.pack_start(scroller, Gtk::PACK_EXPAND_WIDGET);

    if (!options.actions.empty()) {
        Gtk::Box& row = parts_->actions;
        row.set_name("dialog_actions");
        row.set_spacing(8);
        row.set_halign(Gtk::ALIGN_END);
        row.set_margin_top(16);
        row.set_margin_bottom(16);
        row.set_margin_start(24);
        row.set_margin_end(24);
        for (Gtk::Widget* action : options.actions) {
            if (action != nullptr) {
                row.pack_start(*action, Gtk::PACK_SHRINK);
            }
        }
        surface.pack_start(row, Gtk::PACK_SHRINK);
    }
    applyViewSize(450, 720);
    // A scroll bar (and the height it asks for) only when the content does not fit.
    scroller.signal_size_allocate().connect([this](Gtk::Allocation&) {
        Glib::signal_idle().connect_once(sigc::mem_fun(*this, &CommonDialog::updateScrollBar));
    });
    signal_hierarchy_changed().connect([this](Gtk::Widget*) { followView(); });
}

CommonDialog::~CommonDialog() {
    parts_->viewResized.disconnect();
}

Gtk::ScrolledWindow& CommonDialog::scroller() {
    return parts_->scroller;
}

void CommonDialog::followView() {
    parts_->viewResized.disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window == nullptr) {
        return;
    }
    parts_->viewResized = window->signal_size_allocate().connect([this, window](Gtk::Allocation&) {
        applyViewSize(window->get_width(), window->get_height());
    });
    applyViewSize(window->get_width(), window->get_height());
}

void CommonDialog::updateScrollBar() {
    Gtk::ScrolledWindow& scroller = parts_->scroller;
    if (parts_->child == nullptr || !scroller.get_mapped()) {
        return;
    }
    int minimum = 0;
    int natural = 0;
    parts_->child->get_preferred_height_for_width(scroller.get_allocated_width(), minimum, natural);
    // The scroller asks its content for a height without a width, which for wrapping text is
    // the height of one line; it is given the content's height at its real width instead.
    const int maxHeight = scroller.get_max_content_height();
    int fitted = maxHeight >= 0 ? std::min(natural, maxHeight) : natural;
    // The content box leaves 40 px of the window around the content, but the card's own title,
    // margins and actions stand around it too: on a short window the content gives way, or the
    // card would reach past the window.
    const int chrome = get_allocated_height() - scroller.get_allocated_height();
    if (parts_->viewHeight > 0 && chrome > 0 && parts_->viewHeight - chrome > 0) {
        fitted = std::min(fitted, parts_->viewHeight - chrome);
    }
    if (fitted > 0 && scroller.get_min_content_height() != fitted) {
        scroller.set_min_content_height(fitted);
    }
    const Gtk::PolicyType wanted =
        natural > scroller.get_max_content_height() ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_EXTERNAL;
    Gtk::PolicyType horizontal = Gtk::POLICY_NEVER;
    Gtk::PolicyType vertical = Gtk::POLICY_NEVER;
    scroller.get_policy(horizontal, vertical);
    if (vertical != wanted) {
        scroller.set_policy(Gtk::POLICY_NEVER, wanted);
    }
}

void CommonDialog::applyViewSize(int width, int height) {
    if (width <= 1 || height <= 1 || (width == parts_->viewWidth && height == parts_->viewHeight)) {
        return;
    }
    parts_->viewWidth = width;
    parts_->viewHeight = height;
    const DialogContentBox box = dialogContentBox(width, height);
    Gtk::ScrolledWindow& scroller = parts_->scroller;
    scroller.set_size_request(static_cast<int>(box.width), -1);
    // The content is as wide as the box; asked at that width, wrapping text gives its true
    // height instead of its height at its narrowest.
    if (parts_->child != nullptr) {
        int requestedWidth = -1;
        int requestedHeight = -1;
        parts_->child->get_size_request(requestedWidth, requestedHeight);
        parts_->child->set_size_request(static_cast<int>(box.width), requestedHeight);
    }
    if (scroller.get_min_content_height() > static_cast<int>(box.maxHeight)) {
        scroller.set_min_content_height(static_cast<int>(box.maxHeight));
    }
    scroller.set_max_content_height(static_cast<int>(box.maxHeight));
}

}  // namespace vostrel::widgets
