#include "app/application/dialog_layers.h"

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "app/theme/theme.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/gtk/transform_bin.h"
#include "platform/color/hct.h"

namespace vostrel {

using async::Future;
using widgets::ColorScheme;

namespace {

constexpr auto kEnterDuration = std::chrono::milliseconds(150);
constexpr auto kExitDuration = std::chrono::milliseconds(75);
constexpr double kBarrierAlpha = 0x61 / 255.0;
constexpr int kContentWidth = 300;
constexpr int kContentMaxHeight = 200;
constexpr double kCardRadius = 28;

bool animationsEnabled(Gtk::Widget& widget) {
    gboolean enabled = TRUE;
    g_object_get(gtk_widget_get_settings(widget.gobj()), "gtk-enable-animations", &enabled,
                 nullptr);
    return enabled != FALSE;
}

void setSourceArgb(const Cairo::RefPtr<Cairo::Context>& cr, color::Argb color, double alpha) {
    cr->set_source_rgba(((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0 * alpha);
}

}  // namespace

// The dialog's own surface: the scheme's surface at 92 %, a rounded rectangle.
class DialogCard : public Gtk::EventBox {
  public:
    DialogCard() {
        set_name("dialog_card");
        set_app_paintable(true);
        set_visible_window(false);
        // Taps on the card never reach the barrier behind it.
        signal_button_press_event().connect([](GdkEventButton*) { return true; }, false);
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const auto& scheme = widgets::ambientTheme(*this).colorScheme;
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        const double r = std::min(kCardRadius, std::min(w, h) / 2);
        cr->begin_new_sub_path();
        cr->arc(w - r, r, r, -M_PI / 2, 0);
        cr->arc(w - r, h - r, r, 0, M_PI / 2);
        cr->arc(r, h - r, r, M_PI / 2, M_PI);
        cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
        cr->close_path();
        setSourceArgb(cr, scheme.surface, 0.92);
        cr->fill();
        return Gtk::EventBox::on_draw(cr);
    }
};

// One dialog: the barrier over the page, the card on it, and the answer it completes.
class DialogLayers::Layer : public Gtk::EventBox {
  public:
    Layer(DialogLayers& owner, const std::string& title, const std::string& text,
          std::vector<Action> actions, bool dismissible)
        : owner_(owner), dismissible_(dismissible), actions_(std::move(actions)) {
        set_name("dialog_layer");
        set_app_paintable(true);
        set_hexpand(true);
        set_vexpand(true);
        add_events(Gdk::BUTTON_PRESS_MASK);
        signal_button_press_event().connect([this](GdkEventButton*) {
            if (dismissible_) {
                owner_.close(*this, std::nullopt);
            }
            return true;
        });

        motion_.set_halign(Gtk::ALIGN_CENTER);
        motion_.set_valign(Gtk::ALIGN_CENTER);
        add(motion_);
        motion_.add(card_);
        card_.add(column_);
        column_.set_orientation(Gtk::ORIENTATION_VERTICAL);
        column_.set_spacing(16);
        column_.set_margin_top(24);
        column_.set_margin_bottom(16);
        column_.set_margin_start(24);
        column_.set_margin_end(24);

        if (!title.empty()) {
            auto* heading = Gtk::make_managed<widgets::ThemedLabel>(title, "headline-small",
                                                                    &ColorScheme::onSurface);
            heading->set_name("dialog_title");
            heading->set_xalign(0);
            heading->set_line_wrap(true);
            column_.pack_start(*heading, Gtk::PACK_SHRINK);
        }

        body_.set_name("dialog_text");
        body_.set_text(text);
        body_.set_size_request(kContentWidth, -1);
        body_.set_selectable(true);
        body_.set_line_wrap(true);
        body_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        body_.set_xalign(0);
        body_.set_yalign(0);
        scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        scroller_.set_propagate_natural_height(true);
        scroller_.set_max_content_height(kContentMaxHeight);
        scroller_.add(body_);
        column_.pack_start(scroller_, Gtk::PACK_SHRINK);

        buttons_.set_orientation(Gtk::ORIENTATION_HORIZONTAL);
        buttons_.set_spacing(8);
        buttons_.set_halign(Gtk::ALIGN_END);
        for (std::size_t i = 0; i < actions_.size(); ++i) {
            const Action& action = actions_[i];
            auto* label = Gtk::make_managed<widgets::ThemedLabel>(
                action.label, "label-large",
                action.destructive ? &ColorScheme::error : &ColorScheme::primary);
            auto* button = Gtk::make_managed<Gtk::Button>();
            button->set_name("dialog_action_" + std::to_string(i));
            button->set_relief(Gtk::RELIEF_NONE);
            button->add(*label);
            button->signal_clicked().connect([this, i] { onAction(i); });
            buttons_.pack_start(*button, Gtk::PACK_SHRINK);
        }
        column_.pack_start(buttons_, Gtk::PACK_SHRINK);
        show_all();
        startMotion(true);
    }

    ~Layer() override {
        if (tickId_ != 0) {
            motion_.remove_tick_callback(tickId_);
        }
        if (!answer_.isCompleted()) {
            answer_.complete(std::nullopt);
        }
    }

    Future<std::optional<bool>> answer() const { return answer_.future(); }
    bool closing() const { return closing_; }

    // Completes the answer and runs the exit motion; `gone` runs once it has ended.
    void closeWith(std::optional<bool> answer, std::function<void()> gone) {
        if (closing_) {
            return;
        }
        closing_ = true;
        gone_ = std::move(gone);
        set_sensitive(false);
        answer_.complete(answer);
        startMotion(false);
    }

    // The action buttons' labels, in order (for tests).
    const std::vector<Action>& actions() const { return actions_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        cr->set_source_rgba(0, 0, 0, kBarrierAlpha * progress_);
        cr->paint();
        return Gtk::EventBox::on_draw(cr);
    }

  private:
    void onAction(std::size_t index) {
        // A copy: the action may close this layer, which owns the list.
        const Action action = actions_[index];
        if (action.action) {
            action.action();
        }
        if (action.answer) {
            owner_.close(*this, action.answer);
        }
    }

    void startMotion(bool entering) {
        entering_ = entering;
        if (tickId_ != 0) {
            motion_.remove_tick_callback(tickId_);
            tickId_ = 0;
        }
        startedAt_.reset();
        if (!animationsEnabled(*this)) {
            setProgress(entering ? 1 : 0);
            finishMotion();
            return;
        }
        tickId_ = motion_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
            const gint64 now = clock->get_frame_time();
            if (!startedAt_) {
                startedAt_ = now;
            }
            const auto span = entering_ ? kEnterDuration : kExitDuration;
            const double t = std::clamp(
                static_cast<double>(now - *startedAt_) /
                    static_cast<double>(
                        std::chrono::duration_cast<std::chrono::microseconds>(span).count()),
                0.0, 1.0);
            // Ease out on the way in, ease in on the way out.
            const double eased = entering_ ? 1 - (1 - t) * (1 - t) : 1 - t * t;
            setProgress(eased);
            if (t >= 1) {
                tickId_ = 0;
                finishMotion();
                return false;
            }
            return true;
        });
    }

    void setProgress(double progress) {
        progress_ = progress;
        widgets::WidgetTransform transform;
        transform.scale = 0.9 + 0.1 * progress;
        transform.opacity = progress;
        motion_.setTransform(transform);
        queue_draw();
    }

    void finishMotion() {
        if (!entering_ && gone_) {
            // The owner removes this layer; nothing of it runs afterwards.
            auto gone = std::move(gone_);
            Glib::signal_idle().connect_once(std::move(gone));
        }
    }

    DialogLayers& owner_;
    bool dismissible_;
    std::vector<Action> actions_;
    widgets::TransformBin motion_;
    DialogCard card_;
    Gtk::Box column_;
    Gtk::ScrolledWindow scroller_;
    widgets::ThemedLabel body_{"", "body-large", &ColorScheme::onSurface};
    Gtk::Box buttons_;
    async::Completer<std::optional<bool>> answer_;
    bool closing_ = false;
    bool entering_ = true;
    double progress_ = 0;
    guint tickId_ = 0;
    std::optional<gint64> startedAt_;
    std::function<void()> gone_;
};

DialogLayers::DialogLayers(Gtk::Overlay& overlay, widgets::CommonScaffold& home, Effects effects)
    : overlay_(overlay), home_(home), effects_(std::move(effects)) {}

DialogLayers::~DialogLayers() {
    for (auto& layer : layers_) {
        static_cast<Gtk::Container&>(overlay_).remove(*layer);
    }
    layers_.clear();
}

Future<std::optional<bool>> DialogLayers::showDialog(std::string title, std::string text,
                                                     std::vector<Action> actions,
                                                     bool dismissible) {
    auto layer = std::make_unique<Layer>(*this, title, text, std::move(actions), dismissible);
    overlay_.add_overlay(*layer);
    layer->show();
    auto answer = layer->answer();
    layers_.push_back(std::move(layer));
    return answer;
}

void DialogLayers::close(Layer& layer, std::optional<bool> answer) {
    Layer* target = &layer;
    layer.closeWith(answer, [this, target] {
        auto found = std::find_if(layers_.begin(), layers_.end(),
                                  [target](const auto& held) { return held.get() == target; });
        if (found == layers_.end()) {
            return;
        }
        static_cast<Gtk::Container&>(overlay_).remove(**found);
        layers_.erase(found);
    });
}

std::size_t DialogLayers::openCount() const {
    return static_cast<std::size_t>(std::count_if(
        layers_.begin(), layers_.end(), [](const auto& layer) { return !layer->closing(); }));
}

bool DialogLayers::dismissTop() {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        if (!(*it)->closing()) {
            close(**it, std::nullopt);
            return true;
        }
    }
    return false;
}

Future<std::optional<bool>> DialogLayers::showCommonDialog(CommonDialogRequest request) {
    std::vector<Action> actions;
    for (auto& action : request.actions) {
        actions.push_back(Action{std::move(action.label), action.destructive, action.closesWith,
                                 std::move(action.onPressed)});
    }
    return showDialog(std::move(request.title), std::move(request.text), std::move(actions),
                      request.dismissible);
}

Future<std::optional<bool>> DialogLayers::showMessage(MessageRequest request) {
    const Texts& texts = effects_.texts;
    std::vector<Action> actions;
    if (request.cancelable) {
        actions.push_back(Action{texts.cancel(), false, false});
    }
    actions.push_back(
        Action{request.confirmText.value_or(texts.confirm()), request.destructive, true});
    return showDialog(request.title.value_or(texts.tip()), std::move(request.text),
                      std::move(actions), true);
}

namespace {

Future<void> awaitClosed(Future<std::optional<bool>> closed) {
    co_await closed;
}

Future<bool> succeeded(Future<std::optional<bool>> run) {
    std::optional<bool> outcome = co_await run;
    co_return outcome.has_value();
}

Future<bool> asBool(std::function<Future<void>()> task) {
    Future<void> running = task();
    co_await running;
    co_return true;
}

}  // namespace

Future<void> DialogLayers::showErrorMessage(std::string text, std::optional<std::string> title,
                                            std::optional<std::string> diagnosticPhase) {
    const Texts& texts = effects_.texts;
    std::vector<Action> actions;
    auto copy = effects_.copyLogs;
    actions.push_back(Action{texts.copyLogs(), false, std::nullopt, [copy, diagnosticPhase] {
                                 if (copy) {
                                     copy(diagnosticPhase);
                                 }
                             }});
    actions.push_back(Action{texts.ok(), false, true});
    return awaitClosed(
        showDialog(title.value_or(texts.errorTitle()), std::move(text), std::move(actions), true));
}

void DialogLayers::showNotifier(std::string text) {
    if (text.empty() || !effects_.notice) {
        return;
    }
    effects_.notice(text);
}

Future<bool> DialogLayers::loadingRun(std::function<Future<void>()> task,
                                      std::optional<std::string> title) {
    std::function<Future<bool>()> run = [task = std::move(task)] { return asBool(task); };
    return succeeded(home_.state().loadingRun<bool>(std::move(run), std::move(title)));
}

Future<void> DialogLayers::homeReady() {
    return Future<void>::ready();
}

}  // namespace vostrel
