#pragma once
// ModalLayers: the bottom sheets and content dialogs a screen opens over the window. Both are
// layers of the window's root overlay, above the pushed pages and below the toasts, never
// separate windows. A layer answers with what it was closed with, or nothing when it was
// dismissed (a tap on the barrier, Escape, a downward drag past a third of a sheet).
//
// A view inside a sheet, a dialog or a pushed page closes its holder with closeRouteOf, from its
// own widget, without knowing which kind of holder it is in.
//
// Lifetime: the layers' owner outlives every layer; layers still open when it goes complete with
// nothing. Main thread only.

#include <gtkmm/widget.h>

#include <any>
#include <functional>
#include <optional>

#include "app/widgets/sheet_geometry.h"
#include "platform/async/future.h"

namespace vostrel::widgets {

struct SheetProps {
    // The sheet may take more than half the window's height.
    bool isScrollControlled = false;
};

// Builds a sheet's content for the sheet type it is framed as; the result is taken as a
// Gtk::make_managed widget.
using SheetBuilder = std::function<Gtk::Widget*(SheetType)>;

class ModalLayers {
  public:
    virtual ~ModalLayers() = default;

    // Opens a modal bottom sheet with the builder's content (built for SheetType::bottomSheet).
    template <class T>
    async::Future<std::optional<T>> showSheet(SheetBuilder builder, SheetProps props = {}) {
        return answerAs<T>([&](std::function<void(std::any)> complete) {
            openSheet(std::move(builder), props, std::move(complete));
        });
    }

    // Shows `dialog` (a Gtk::make_managed widget, usually a CommonDialog) centred over a barrier.
    template <class T>
    async::Future<std::optional<T>> showDialog(Gtk::Widget* dialog, bool dismissible = true) {
        return answerAs<T>([&](std::function<void(std::any)> complete) {
            openDialog(dialog, dismissible, std::move(complete));
        });
    }

    // Closes the sheet or dialog whose content holds `inside` with `result`; false when no open
    // layer of these holds it.
    virtual bool closeLayerOf(Gtk::Widget& inside, std::any result = {}) = 0;

  protected:
    virtual void openSheet(SheetBuilder builder, SheetProps props,
                           std::function<void(std::any)> complete) = 0;
    virtual void openDialog(Gtk::Widget* dialog, bool dismissible,
                            std::function<void(std::any)> complete) = 0;

  private:
    template <class T>
    static async::Future<std::optional<T>> answerAs(
        const std::function<void(std::function<void(std::any)>)>& open) {
        async::Completer<std::optional<T>> completer;
        open([completer](std::any result) mutable {
            if (const T* value = std::any_cast<T>(&result)) {
                completer.complete(std::optional<T>(*value));
            } else {
                completer.complete(std::nullopt);
            }
        });
        return completer.future();
    }
};

// The modal layers of the window `widget` lies in, or nullptr.
ModalLayers* modalLayersOf(Gtk::Widget& widget);

// Lays out the window `inside` lies in now rather than at its next frame. GTK shows the window of
// a pop-up or an overlay child just added only when its toplevel is laid out; until then a press
// on it is dropped (its window is not viewable) and a real tap falls on what lies beneath. Those
// that open one call this at once, so the first tap after opening is taken.
void layOutWindowNow(Gtk::Widget& inside);

// Closes the innermost holder of `inside` - a sheet or dialog layer, else the pushed page of the
// navigator - with `result`. False when nothing holds it.
bool closeRouteOf(Gtk::Widget& inside, std::any result = {});

}  // namespace vostrel::widgets
