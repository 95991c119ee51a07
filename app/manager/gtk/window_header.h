#pragma once
// WindowHeader: the application's own 40 px title bar (the system's is hidden). A bar in the
// scheme's surface colour with a faint bottom line; a pointer drag on it moves the window, a
// double click maximises or restores. On it: a 12 px gap, the connection status (an 8 px dot,
// green with a soft glow and "Running" while a run time exists, dim and "Stopped" otherwise),
// and on the right the pin, minimise, maximise/restore and close buttons (46 x 40 each, their
// backgrounds easing over 150 ms on hover; close turns red with a white glyph).
//
// The pin and maximise glyphs show the flags the window reports back after each toggle
// (WindowHeaderFlags), never what was asked. The close button runs the application's
// back-or-exit.
//
// mountWindowHeader puts the bar as a layer at the top of the root overlay, above the other
// layers, and keeps the content 40 px lower.
//
// Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/manager/window_manager.h"
#include "app/widgets/kit_texts.h"
#include "platform/animation/controller.h"
#include "platform/drawing/paint.h"

namespace vostrel {

class OverlayTopLayers;

inline constexpr int kHeaderHeight = 40;

enum class HeaderGlyph { pin, minimize, maximize, restore, close };

// One header button: 46 x 40, its glyph drawn in the scheme's on-surface at 80 % unless a colour
// is given; the background eases over 150 ms between transparent, hover and active.
class WindowControlButton : public Gtk::EventBox {
  public:
    struct Style {
        std::optional<drawing::Argb> hoverColor{};
        std::optional<drawing::Argb> hoverIconColor{};
    };
    WindowControlButton(HeaderGlyph glyph, std::function<void()> onTap, Style style,
                        animation::TickerProvider& tickers);

    void setGlyph(HeaderGlyph glyph);
    HeaderGlyph glyph() const { return glyph_; }
    void setActive(bool active);
    bool isActive() const { return active_; }
    bool isHovered() const { return hovered_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_enter_notify_event(GdkEventCrossing* event) override;
    bool on_leave_notify_event(GdkEventCrossing* event) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;

  private:
    drawing::Argb targetBackground() const;
    void retarget();

    HeaderGlyph glyph_;
    std::function<void()> onTap_;
    Style style_;
    bool active_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    drawing::Argb from_ = 0;
    drawing::Argb to_ = 0;
    animation::AnimationController fade_;
};

// The dot and label of the connection status; the pointer passes through it. The label is read
// again on each "texts changed" (app/widgets/kit_texts.h).
class ConnectionStatusIndicator : public Gtk::Box {
  public:
    explicit ConnectionStatusIndicator(std::function<std::string(bool running)> label);
    void setRunning(bool running);
    bool running() const { return running_; }
    const Gtk::Label& label() const { return label_; }

  private:
    class Dot;
    std::function<std::string(bool)> labelText_;
    std::unique_ptr<Dot> dot_;
    Gtk::Label label_;
    bool running_ = false;
    widgets::TextsChangedSubscription textsChanged_;
};

class WindowHeader : public Gtk::EventBox {
  public:
    struct Deps {
        WindowControls& window;
        // The window system's move drag for a press at root (x, y); empty: none.
        std::function<void(int button, int rootX, int rootY, guint32 time)> beginMoveDrag{};
        // AppController::handleBackOrExit.
        std::function<void()> backOrExit{};
        // The status label for running (true) or stopped.
        std::function<std::string(bool running)> statusText{};
        // Frames for the hover fades; null: the header's frame clock.
        animation::TickerProvider* tickers = nullptr;
    };

    explicit WindowHeader(Deps deps);
    ~WindowHeader() override;

    void setRunning(bool running) { status_.setRunning(running); }
    WindowHeaderFlags& flags() { return flags_; }
    ConnectionStatusIndicator& status() { return status_; }
    WindowControlButton& pinButton() { return *pin_; }
    WindowControlButton& minimizeButton() { return *minimize_; }
    WindowControlButton& maximizeButton() { return *maximize_; }
    WindowControlButton& closeButton() { return *close_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_button_release_event(GdkEventButton* event) override;

  private:
    void syncFlags();

    Deps deps_;
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    WindowHeaderFlags flags_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
    ConnectionStatusIndicator status_;
    std::unique_ptr<WindowControlButton> pin_;
    std::unique_ptr<WindowControlButton> minimize_;
    std::unique_ptr<WindowControlButton> maximize_;
    std::unique_ptr<WindowControlButton> close_;
    std::optional<GdkEventButton> pressed_;
};

// Puts `header` at the top of `overlay`, kept above the other layers (also those added later) by
// `topLayers`, and moves `content` 40 px down.
void mountWindowHeader(Gtk::Overlay& overlay, WindowHeader& header, Gtk::Widget& content,
                       OverlayTopLayers& topLayers);

}  // namespace vostrel
