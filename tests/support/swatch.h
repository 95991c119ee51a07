#pragma once
// A drawing area filled with one colour: the simplest content for transform, fade and glass tests.

#include <gtkmm/drawingarea.h>

#include "platform/drawing/paint.h"

namespace vostrel::drawing::test {

class Swatch : public Gtk::DrawingArea {
  public:
    explicit Swatch(unsigned argb, int width = -1, int height = -1) : argb_(argb) {
        set_size_request(width, height);
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        drawing::setSource(cr->cobj(), argb_);
        cr->paint();
        return false;
    }

  private:
    unsigned argb_;
};

}  // namespace vostrel::drawing::test
