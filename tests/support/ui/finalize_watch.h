#pragma once
// FinalizeWatch: tells which of the widgets it watches have been finalised, by a weak reference
// on each one's object. A widget still alive when the watch goes is let go of, so no notice
// reaches the watch after it. Main thread only.

#include <glib-object.h>
#include <gtkmm/widget.h>

#include <memory>
#include <string>
#include <vector>

namespace vostrel::uitest {

class FinalizeWatch {
  public:
    FinalizeWatch() = default;
    ~FinalizeWatch() {
        for (const auto& entry : entries_) {
            if (!entry->gone) {
                g_object_weak_unref(entry->object, &FinalizeWatch::finalized, entry.get());
            }
        }
    }
    FinalizeWatch(const FinalizeWatch&) = delete;
    FinalizeWatch& operator=(const FinalizeWatch&) = delete;

    // Watches `widget` under `label`; returns the widget.
    template <class W>
    W* watch(W* widget, std::string label) {
        auto entry = std::make_unique<Entry>();
        entry->object = G_OBJECT(widget->gobj());
        entry->label = std::move(label);
        g_object_weak_ref(entry->object, &FinalizeWatch::finalized, entry.get());
        entries_.push_back(std::move(entry));
        return widget;
    }

    // The labels of the watched widgets finalised so far, and of those still alive, each in the
    // order they were watched.
    std::vector<std::string> gone() const { return labels(true); }
    std::vector<std::string> alive() const { return labels(false); }

  private:
    struct Entry {
        GObject* object = nullptr;
        std::string label;
        bool gone = false;
    };

    static void finalized(gpointer data, GObject*) { static_cast<Entry*>(data)->gone = true; }

    std::vector<std::string> labels(bool gone) const {
        std::vector<std::string> found;
        for (const auto& entry : entries_) {
            if (entry->gone == gone) {
                found.push_back(entry->label);
            }
        }
        return found;
    }

    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace vostrel::uitest
