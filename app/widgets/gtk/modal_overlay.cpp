/*
 * Stacks dialogs and sheets as children of a window's overlay, each over its own blurred barrier,
 * and answers each opener once. openDialog() and openSheet() make a layer and hand it to add(),
 * which places it, moves the keys into it and starts its entering motion. Escape, a press on the
 * barrier, a drag and closeLayerOf() all end in close(). That gives the answer at once, but the
 * layer stays in the stack, marked as closing, until its exit motion has ended and an idle
 * callback removes it. Lookups of the top layer therefore skip closing ones.
 */
#include "app/widgets/gtk/modal_overlay.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/page_snapshot.h"
#include "app/widgets/gtk/transform_bin.h"
#include "platform/animation/controller.h"
#include "platform/animation/frame_ticker.h"
#include "platform/async/future.h"
#include "platform/drawing/blur.h"

namespace vostrel::widgets {

namespace {

constexpr char kLayersKey[] = "vostrel-modal-layers";
constexpr double kBlurSigma = 2.5;
// Black at 38 % behind dialogs, at 54 % behind sheets.
constexpr double kDialogBarrierAlpha = 0x61 / 255.0;
constexpr double kSheetBarrierAlpha = 0x8A / 255.0;
constexpr auto kDialogEnter = std::chrono::milliseconds(150);
constexpr auto kDialogExit = std::chrono::milliseconds(75);
constexpr auto kSheetEnter = std::chrono::milliseconds(250);
constexpr auto kSheetExit = std::chrono::milliseconds(200);

// The first text field under `root` (an entry, or a text view that takes typing), or nullptr.
Gtk::Widget* firstEntry(Gtk::Widget& root) {
    if (auto* entry = dynamic_cast<Gtk::Entry*>(&root)) {
        return entry;
    }
    if (auto* view = dynamic_cast<Gtk::TextView*>(&root); view != nullptr && view->get_editable()) {
        return view;
    }
    // A read-only text view is a container too and ends up here, so a field embedded in it is
    // still found. The search goes depth first, in the order each container lists its children.
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (Gtk::Widget* found = firstEntry(*child)) {
                return found;
            }
        }
    }
    return nullptr;
}

bool holds(Gtk::Widget& ancestor, Gtk::Widget& widget) {
    // is_ancestor() is false for a widget and itself, so the case where the content is the very
    // widget asked about needs its own test.
    return &ancestor == &widget || widget.is_ancestor(ancestor);
}

}  // namespace

// One layer: the barrier over the window (a blurred image of it under a dark veil) and the
// layer's content, appearing and leaving with `presence_` (0 gone, 1 in place).
class ModalOverlayLayers::Layer : public Gtk::EventBox {
  public:
    Layer(ModalOverlayLayers& owner, bool dismissible, double barrierAlpha,
          std::function<void(std::any)> complete)
        : owner_(owner),
          dismissible_(dismissible),
          barrierAlpha_(barrierAlpha),
          complete_(std::move(complete)),
          presence_(owner.tickers_, animation::AnimationController::Options::of(kDialogEnter)) {
        // GTK then leaves the background to on_draw(), which paints the picture and the veil
        // itself.
        set_app_paintable(true);
        set_hexpand(true);
        set_vexpand(true);
        set_can_focus(true);
        add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
        // The window as it is now, blurred once; every frame only paints it. Layers on their
        // way out stay out of it: they finish leaving under the new barrier, and in the picture
        // they would stay until this layer closes.
        owner.capturing_ = true;
        // The layer is not yet a child of the overlay here (add() does that later), so it cannot
        // appear in its own backdrop. Layers that are still open do belong in the picture.
        backdrop_ = captureSnapshot(owner.overlay_);
        owner.capturing_ = false;
        drawing::boxBlur(backdrop_.get(), drawing::boxRadiusForSigma(kBlurSigma));
        presence_.addListener([this] { onPresence(); });
    }

    ~Layer() override {
        // GObject holds the address of previousFocus_ and writes null there when the widget dies.
        // It has to be told to forget that address before this object's memory goes, or it would
        // write into freed memory.
        if (previousFocus_ != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(previousFocus_),
                                         reinterpret_cast<gpointer*>(&previousFocus_));
        }
        // A layer destroyed without having been closed still answers, with an empty value, so its
        // opener's future completes. After closeWith() the callback is already gone and nothing is
        // called twice.
        if (auto complete = std::move(complete_)) {
            complete_ = nullptr;
            complete(std::any());
        }
    }

    bool closing() const { return closing_; }
    // The widget that had the keys when the layer opened, if it still exists.
    GtkWidget* previousFocus() const { return previousFocus_; }
    bool dismissible() const { return dismissible_; }
    double presence() const { return presence_.value(); }
    virtual Gtk::Widget* content() const = 0;

    // Completes the future with `result` and starts the exit motion; false when already closing.
    // From this moment the layer takes no input: what lies below gets the pointer at once, not
    // when the exit motion has ended.
    bool closeWith(std::any result) {
        // The first close wins: a later one neither replaces the result nor restarts the exit
        // motion.
        if (closing_) {
            return false;
        }
        closing_ = true;
        set_sensitive(false);
        // Three steps are needed to let the pointer through: the widgets stop reacting, the
        // overlay passes events by this child, and the layer's own window gets an empty input
        // region, so the windowing system no longer finds it under the pointer while it is still
        // drawn.
        owner_.overlay_.set_overlay_pass_through(*this, true);
        if (Glib::RefPtr<Gdk::Window> own = get_window()) {
            cairo_region_t* nothing = cairo_region_create();
            gdk_window_input_shape_combine_region(own->gobj(), nothing, 0, 0);
            cairo_region_destroy(nothing);
        }
        if (auto complete = std::move(complete_)) {
            // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
            // The destructor and any call made from within the callback then see that the answer
            // has been given.
            complete_ = nullptr;
            complete(std::move(result));
        }
        leave();
        return true;
    }

    void open() {
        // Where the keys went before, to give them back when this layer closes over nothing.
        if (auto* window = dynamic_cast<Gtk::Window*>(owner_.overlay_.get_toplevel())) {
            if (Gtk::Widget* focus = window->get_focus()) {
                previousFocus_ = focus->gobj();
                g_object_add_weak_pointer(G_OBJECT(previousFocus_),
                                          reinterpret_cast<gpointer*>(&previousFocus_));
            }
        }
        // The former focus has to be noted before this point, since the grabs below replace it.
        // The layer must already lie in the overlay, because grabbing the focus works through the
        // toplevel.
        show_all();
        if (Gtk::Widget* entry = firstEntry(*this)) {
            entry->grab_focus();
        } else {
            grab_focus();
        }
        enter();
    }

  protected:
    virtual void enter() = 0;
    virtual void leave() = 0;
    // Moves the content for the current presence.
    virtual void place(double presence) = 0;

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        // While another layer takes its picture of the window, a layer on its way out draws
        // neither barrier nor content; returning before the base class leaves the children out as
        // well.
        if (closing_ && owner_.capturing_) {
            return true;
        }
        const double presence = std::clamp(presence_.value(), 0.0, 1.0);
        if (backdrop_ && presence > 0) {
            cairo_set_source_surface(cr->cobj(), backdrop_.get(), 0, 0);
            // Picture and veil fade together over the live page. For a dialog at presence 0.5 the
            // blurred image covers at half strength and the veil has an alpha of about 0.19
            // instead of 0.38.
            cairo_paint_with_alpha(cr->cobj(), presence);
        }
        cr->set_source_rgba(0, 0, 0, barrierAlpha_ * presence);
        cr->paint();
        return Gtk::EventBox::on_draw(cr);
    }

    bool on_button_press_event(GdkEventButton* event) override {
        // Presses on the content stop there; what reaches the layer fell on the barrier.
        if (event->type == GDK_BUTTON_PRESS && dismissible_) {
            owner_.close(*this, std::any());
        }
        return true;
    }

    // The layer can hold the keys itself (for Escape when nothing in it takes them), yet Tab
    // moves among the fields of its content, and from the last round to the first: the keys
    // never wander to the screen beneath. (A container that can take the focus would take it
    // itself instead of passing it on to its children.)
    bool on_focus(Gtk::DirectionType direction) override {
        Gtk::Widget* child = get_child();
        if (child == nullptr || closing_) {
            return Gtk::EventBox::on_focus(direction);
        }
        // False means that the focus has run past the last field in this direction (or the first,
        // going backwards), and the round starts again below.
        if (child->child_focus(direction)) {
            return true;
        }
        // Focusing the layer forgets the focus inside it, so its content starts again.
        grab_focus();
        child->child_focus(direction);
        return true;
    }

    bool on_key_press_event(GdkEventKey* event) override {
        if (event->keyval == GDK_KEY_Escape) {
            // Escape acts on the topmost open layer alone, yet it is consumed in every case, so a
            // dialog that may not be dismissed does not leak the key to what lies beneath.
            if (owner_.topOpen() == this && dismissible_) {
                owner_.close(*this, std::any());
            }
            return true;
        }
        return Gtk::EventBox::on_key_press_event(event);
    }

    void onPresence() {
        place(std::clamp(presence_.value(), 0.0, 1.0));
        queue_draw();
        // The presence also passes through 0 while entering, hence the test for closing;
        // `leaving_` keeps repeated notifications at 0 from queueing a second removal.
        if (closing_ && presence_.value() <= 0 && !leaving_) {
            leaving_ = true;
            // Removed after this notification; nothing of the layer runs afterwards.
            ModalOverlayLayers* owner = &owner_;
            Layer* self = this;
            // Removing the layer here would destroy the controller that is just notifying. The
            // guard ties the callback to the owner's lifeline, which the owner's destructor
            // revokes, so `owner` is not used after its end.
            Glib::signal_idle().connect_once(
                owner_.lifeline_.guard([owner, self] { owner->remove(self); }));
        }
    }

    ModalOverlayLayers& owner_;
    bool dismissible_;
    double barrierAlpha_;
    std::function<void(std::any)> complete_;
    animation::AnimationController presence_;
    Snapshot backdrop_;
    bool closing_ = false;
    bool leaving_ = false;
    GtkWidget* previousFocus_ = nullptr;  // weak
};

// A dialog centred on the barrier, fading and scaling with the presence.
class ModalOverlayLayers::DialogLayer : public Layer {
  public:
    DialogLayer(ModalOverlayLayers& owner, Gtk::Widget* dialog, bool dismissible,
                std::function<void(std::any)> complete)
        : Layer(owner, dismissible, kDialogBarrierAlpha, std::move(complete)), dialog_(dialog) {
        set_name("modal_dialog_layer");
        motion_.set_halign(Gtk::ALIGN_CENTER);
        motion_.set_valign(Gtk::ALIGN_CENTER);
        // Presses on the dialog's own parts never reach the barrier.
        holder_.set_visible_window(false);
        holder_.add_events(Gdk::BUTTON_PRESS_MASK);
        holder_.signal_button_press_event().connect([](GdkEventButton*) { return true; });
        holder_.add(*dialog_);
        motion_.add(holder_);
        add(motion_);
        // place() is virtual and cannot reach this class from the base constructor, so the
        // starting position is set here, before the first frame is drawn.
        place(0);
    }

    Gtk::Widget* content() const override { return dialog_; }

  protected:
    void enter() override { presence_.animateTo(1, kDialogEnter, animation::curves::easeOut); }
    void leave() override { presence_.animateTo(0, kDialogExit, animation::curves::easeIn); }
    void place(double presence) override {
        const DialogMotion motion = dialogMotion(presence);
        WidgetTransform transform;
        transform.scale = motion.scale;
        transform.opacity = motion.opacity;
        motion_.setTransform(transform);
    }

  private:
    Gtk::Widget* dialog_;
    TransformBin motion_;
    Gtk::EventBox holder_;
};

// A sheet along the lower edge, sliding with the presence and following a drag.
class ModalOverlayLayers::SheetLayer : public Layer {
  public:
    // A sheet can always be dismissed; only dialogs let their opener refuse it.
    SheetLayer(ModalOverlayLayers& owner, Gtk::Widget* content, SheetProps props,
               std::function<void(std::any)> complete)
        : Layer(owner, true, kSheetBarrierAlpha, std::move(complete)),
          content_(content),
          props_(props) {
        set_name("modal_sheet_layer");
        motion_.set_halign(Gtk::ALIGN_FILL);
        motion_.set_valign(Gtk::ALIGN_END);
        frame_.set_name("modal_sheet");
        frame_.add(*content_);
        motion_.add(frame_);
        add(motion_);
        frame_.onDrag = [this](double dy) { drag(dy); };
        frame_.onRelease = [this](double dy, double velocity) { release(dy, velocity); };
        place(0);
    }

    Gtk::Widget* content() const override { return content_; }

  protected:
    void enter() override { presence_.animateTo(1, kSheetEnter, animation::curves::easeOut); }
    void leave() override {
        // The exit takes time in proportion to how much of the sheet still shows, but at least a
        // quarter of the full time. From presence 0.5 it lasts 100 ms; from 0.1 the floor applies
        // and it lasts 50 ms.
        const double share = std::clamp(presence_.value(), 0.0, 1.0);
        presence_.animateTo(0,
                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                kSheetExit * std::max(share, 0.25)),
                            animation::curves::easeIn);
    }
    void place(double presence) override {
        WidgetTransform transform;
        transform.translateY = sheetOffset(presence, sheetHeight());
        motion_.setTransform(transform);
    }

    void on_size_allocate(Gtk::Allocation& allocation) override {
        // The cap has to be set before the base class lays out the frame, which is measured
        // against it. The offset depends on the frame's resulting height, so the sheet is placed
        // again afterwards.
        frame_.setCap(sheetMaxHeight(allocation.get_height(), props_.isScrollControlled));
        Layer::on_size_allocate(allocation);
        place(std::clamp(presence_.value(), 0.0, 1.0));
    }

  private:
    // The sheet's own box: caps its height and turns presses into drags.
    class Frame : public Gtk::EventBox {
      public:
        Frame() {
            set_visible_window(false);
            add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);
        }
        void setCap(double cap) {
            if (cap != cap_) {
                cap_ = cap;
                queue_resize();
            }
        }
        std::function<void(double)> onDrag;
        std::function<void(double, double)> onRelease;

      protected:
        void get_preferred_height_vfunc(int& minimum, int& natural) const override {
            Gtk::EventBox::get_preferred_height_vfunc(minimum, natural);
            capNatural(minimum, natural);
        }
        void get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                  int& natural) const override {
            Gtk::EventBox::get_preferred_height_for_width_vfunc(width, minimum, natural);
            capNatural(minimum, natural);
        }
        bool on_button_press_event(GdkEventButton* event) override {
            if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
                dragging_ = true;
                // Screen coordinates are used because the sheet moves under the pointer while it
                // is dragged; a position relative to the sheet would change with that movement.
                startY_ = event->y_root;
                velocity_.reset();
                velocity_.add(event->time, event->y_root);
            }
            // Consumed for every button, since a press that went on to the layer would count as
            // one on the barrier and close the sheet.
            return true;
        }
        bool on_motion_notify_event(GdkEventMotion* event) override {
            if (dragging_) {
                velocity_.add(event->time, event->y_root);
                if (onDrag) {
                    onDrag(event->y_root - startY_);
                }
            }
            return true;
        }
        bool on_button_release_event(GdkEventButton* event) override {
            if (dragging_ && event->button == 1) {
                dragging_ = false;
                velocity_.add(event->time, event->y_root);
                if (onRelease) {
                    onRelease(event->y_root - startY_, velocity_.velocity());
                }
            }
            return true;
        }

      private:
        void capNatural(int& minimum, int& natural) const {
            // The cap is never taken below the minimum, which also keeps the bounds of std::clamp
            // in order. With a minimum of 120, a natural height of 900 and a cap of 400 the result
            // is 400; with the initial cap of 0 it is 120.
            const int cap = std::max(minimum, static_cast<int>(cap_));
            natural = std::clamp(natural, minimum, cap);
        }
        double cap_ = 0;
        bool dragging_ = false;
        double startY_ = 0;
        DragVelocity velocity_;
    };

    // At least 1, because drag() divides by it and the frame has no height before its first
    // layout.
    double sheetHeight() const { return std::max(1, frame_.get_allocated_height()); }

    void drag(double dy) {
        if (closing()) {
            return;
        }
        // Pulling upwards counts as no drag, so the presence does not exceed 1. A sheet 400 high
        // pulled down by 100 stands at presence 0.75.
        dragged_ = std::max(0.0, dy);
        presence_.setValue(1 - dragged_ / sheetHeight());
    }

    void release(double dy, double velocity) {
        if (closing()) {
            return;
        }
        if (sheetDismissedOnRelease(sheetHeight(), std::max(0.0, dy), velocity)) {
            owner_.close(*this, std::any());
        } else {
            // The way back takes only the share of the entering time that was dragged away: from
            // presence 0.75 it lasts 62 ms of the 250, the fraction being cut off.
            presence_.animateTo(1,
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    kSheetEnter * (1 - presence_.value())),
                                animation::curves::easeOut);
        }
        dragged_ = 0;
    }

    Gtk::Widget* content_;
    SheetProps props_;
    TransformBin motion_;
    Frame frame_;
    double dragged_ = 0;
};

ModalOverlayLayers::ModalOverlayLayers(Gtk::Overlay& overlay, animation::TickerProvider* tickers)
    : overlay_(overlay),
      tickers_(animation::frameTickersOr(GTK_WIDGET(overlay.gobj()), tickers, ownTickers_)) {
    // Registered on the overlay widget itself, so modalLayersOf() finds this object from any
    // widget below it.
    setModalLayersOf(overlay_, this);
    hierarchy_ =
        overlay_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { watchToplevelKeys(); });
    // The overlay may already lie in a window, in which case no hierarchy change would announce
    // it.
    watchToplevelKeys();
}

void ModalOverlayLayers::watchToplevelKeys() {
    toplevelKeys_.disconnect();
    if (auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel())) {
        // Before the window hands the key to its focus widget, which may lie outside the
        // layer (the window took the focus back when it was shown after the layer opened).
        toplevelKeys_ = window->signal_key_press_event().connect(
            [this](GdkEventKey* event) { return onToplevelKey(event); }, false);
    }
}

bool ModalOverlayLayers::onToplevelKey(GdkEventKey* event) {
    if (event->keyval != GDK_KEY_Escape) {
        return false;
    }
    Layer* top = topOpen();
    // Without an open layer Escape belongs to the page and goes on to the window's usual handling.
    // Layers that are only finishing their exit do not hold it back.
    if (top == nullptr) {
        return false;
    }
    if (top->dismissible()) {
        close(*top, std::any());
    }
    return true;
}

ModalOverlayLayers::~ModalOverlayLayers() {
    // Revoked first, so that removals already waiting in the idle queue do nothing once this
    // object is gone.
    lifeline_.revoke();
    hierarchy_.disconnect();
    toplevelKeys_.disconnect();
    // Another object may have registered itself on the same overlay since; its entry is left
    // alone.
    if (modalLayersOf(overlay_) == this) {
        setModalLayersOf(overlay_, nullptr);
    }
    // Destroying a layer that is still open runs its opener's callback. Moving the layers out
    // first means such a callback finds an empty stack here, and they die at the end of this body,
    // while the members they refer to still exist.
    auto layers = std::move(layers_);
    layers_.clear();
    for (auto& layer : layers) {
        static_cast<Gtk::Container&>(overlay_).remove(*layer);
    }
}

void ModalOverlayLayers::add(std::unique_ptr<Layer> layer) {
    overlay_.add_overlay(*layer);
    // Just above the layers already open and below whatever else lies over the pages (the
    // notices): those keep their place on top.
    overlay_.reorder_overlay(*layer, static_cast<int>(layers_.size()));
    Layer* raw = layer.get();
    // Pushed only after the reordering, which uses the number of layers held so far as the new
    // position: with two in the stack, closing ones included, the third goes to index 2.
    layers_.push_back(std::move(layer));
    raw->open();
    layOutWindowNow(overlay_);
    openChanged_.emit();
}

void ModalOverlayLayers::openDialog(Gtk::Widget* dialog, bool dismissible,
                                    std::function<void(std::any)> complete) {
    // With nothing to show the opener is still answered, with an empty value; otherwise its future
    // would stay open for good.
    if (dialog == nullptr) {
        complete(std::any());
        return;
    }
    add(std::make_unique<DialogLayer>(*this, dialog, dismissible, std::move(complete)));
}

void ModalOverlayLayers::openSheet(SheetBuilder builder, SheetProps props,
                                   std::function<void(std::any)> complete) {
    Gtk::Widget* content = nullptr;
    // A builder that throws is reported and then treated like one that returned nothing: no layer
    // opens and the answer is empty.
    try {
        content = builder ? builder(SheetType::bottomSheet) : nullptr;
    } catch (...) {
        async::reportUncaughtError(std::current_exception());
    }
    if (content == nullptr) {
        complete(std::any());
        return;
    }
    add(std::make_unique<SheetLayer>(*this, content, props, std::move(complete)));
}

bool ModalOverlayLayers::closeLayerOf(Gtk::Widget& inside, std::any result) {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        Layer& layer = **it;
        if (Gtk::Widget* content = layer.content(); content != nullptr && holds(*content, inside)) {
            // The layer holding the widget has been found but has already given its answer, so the
            // new result is dropped and the search ends without trying layers further down.
            if (layer.closing()) {
                return false;
            }
            close(layer, std::move(result));
            return true;
        }
    }
    return false;
}

void ModalOverlayLayers::close(Layer& layer, std::any result) {
    if (!layer.closeWith(std::move(result))) {
        return;
    }
    openChanged_.emit();
    // The layer below (if any) takes the keys again; else what had them before this layer.
    if (Layer* below = topOpen()) {
        if (Gtk::Widget* entry = firstEntry(*below)) {
            entry->grab_focus();
        } else {
            below->grab_focus();
        }
    } else if (auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel())) {
        GtkWidget* previous = layer.previousFocus();
        // The remembered widget may since have moved to another window, been disabled or stopped
        // taking the focus. Then the window's focus is cleared, so the keys do not stay with the
        // closing layer.
        if (previous != nullptr &&
            gtk_widget_get_toplevel(previous) == GTK_WIDGET(window->gobj()) &&
            gtk_widget_is_sensitive(previous) && gtk_widget_get_can_focus(previous)) {
            gtk_widget_grab_focus(previous);
        } else {
            window->unset_focus();
        }
    }
}

void ModalOverlayLayers::remove(Layer* layer) {
    // The pointer is only compared until it is found, so one whose layer has already left the
    // stack does no harm.
    auto found = std::find_if(layers_.begin(), layers_.end(),
                              [layer](const auto& held) { return held.get() == layer; });
    if (found == layers_.end()) {
        return;
    }
    // Taken out of the stack before it is destroyed, so whatever runs during its removal no longer
    // finds it there.
    std::unique_ptr<Layer> gone = std::move(*found);
    layers_.erase(found);
    static_cast<Gtk::Container&>(overlay_).remove(*gone);
}

ModalOverlayLayers::Layer* ModalOverlayLayers::topOpen() const {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        if (!(*it)->closing()) {
            return it->get();
        }
    }
    return nullptr;
}

std::size_t ModalOverlayLayers::openCount() const {
    return static_cast<std::size_t>(std::count_if(
        layers_.begin(), layers_.end(), [](const auto& layer) { return !layer->closing(); }));
}

bool ModalOverlayLayers::dismissTop() {
    Layer* top = topOpen();
    if (top == nullptr || !top->dismissible()) {
        return false;
    }
    close(*top, std::any());
    return true;
}

void ModalOverlayLayers::closeAll() {
    // The loop advances because close() marks the top layer as closing and topOpen() then skips
    // it. Dialogs that refuse dismissal are closed too, unlike in dismissTop().
    while (Layer* top = topOpen()) {
        close(*top, std::any());
    }
}

Gtk::Widget* ModalOverlayLayers::topLayer() const {
    return topOpen();
}

Gtk::Widget* ModalOverlayLayers::topContent() const {
    Layer* top = topOpen();
    return top != nullptr ? top->content() : nullptr;
}

void setModalLayersOf(Gtk::Widget& root, ModalLayers* layers) {
    // The widget keeps a bare pointer and does not own it, so the object has to clear the entry
    // before it dies. It is stored as a ModalLayers* and must be read back as exactly that type,
    // since a void* carries no adjustment between base and derived.
    g_object_set_data(G_OBJECT(root.gobj()), kLayersKey, layers);
}

void layOutWindowNow(Gtk::Widget& inside) {
    auto* window = dynamic_cast<Gtk::Window*>(inside.get_toplevel());
    if (window != nullptr && window->get_visible()) {
        window->check_resize();
    }
}

ModalLayers* modalLayersOf(Gtk::Widget& widget) {
    // Starts at the widget itself and goes outwards, so with nested registrations the nearest one
    // answers.
    for (Gtk::Widget* at = &widget; at != nullptr; at = at->get_parent()) {
        if (void* data = g_object_get_data(G_OBJECT(at->gobj()), kLayersKey)) {
            return static_cast<ModalLayers*>(data);
        }
    }
    return nullptr;
}

bool closeRouteOf(Gtk::Widget& inside, std::any result) {
    if (ModalLayers* layers = modalLayersOf(inside)) {
        // The result is copied here and below, not moved, because an attempt that returns false
        // must leave it intact for the next.
        if (layers->closeLayerOf(inside, result)) {
            return true;
        }
    }
    Navigator* navigator = navigatorOf(inside);
    if (navigator == nullptr) {
        return false;
    }
    // The caller does not know which of its ancestors is the pushed page, so each one below the
    // navigator is offered, innermost first, until one is popped.
    for (Gtk::Widget* at = &inside; at != nullptr && at != navigator; at = at->get_parent()) {
        if (navigator->popPage(*at, result)) {
            return true;
        }
    }
    return false;
}

}  // namespace vostrel::widgets
