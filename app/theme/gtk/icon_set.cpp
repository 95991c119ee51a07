#include "app/theme/gtk/icon_set.h"

#include <cairomm/context.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/theme/stroke_icon.h"
#include "app/theme/theme_log.h"
#include "platform/common/loaded_library.h"

namespace vostrel::theme {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, Color color) {
    cr->set_source_rgba(color::redOf(color) / 255.0, color::greenOf(color) / 255.0,
                        color::blueOf(color) / 255.0, color::alphaOf(color) / 255.0);
}

// The three calls of librsvg an icon needs. The application's own icons are drawn from their
// outlines (stroke_icon.h) and never need it; librsvg is opened only for a file outside that
// simple shape, when the first such icon is drawn: librsvg with the XML parser it brings keeps
// about 7 MB resident. Null when it cannot be loaded (logged once; such icons are then
// placeholders).
struct SvgRenderer {
    decltype(&rsvg_handle_new_from_data) newFromData = nullptr;
    decltype(&rsvg_handle_set_stylesheet) setStylesheet = nullptr;
    decltype(&rsvg_handle_render_document) renderDocument = nullptr;
};

const SvgRenderer* svgRenderer() {
    static const std::optional<SvgRenderer> renderer = []() -> std::optional<SvgRenderer> {
        // Never closed: the drawn icons are kept for the life of the theme.
        LoadedLibrary library("librsvg-2.so.2");
        SvgRenderer found;
        found.newFromData =
            library.function<decltype(found.newFromData)>("rsvg_handle_new_from_data");
        found.setStylesheet =
            library.function<decltype(found.setStylesheet)>("rsvg_handle_set_stylesheet");
        found.renderDocument =
            library.function<decltype(found.renderDocument)>("rsvg_handle_render_document");
        if (!library.ok()) {
            themeLog("librsvg could not be loaded (" + library.error() +
                     "); icons are drawn as placeholders");
            return std::nullopt;
        }
        return found;
    }();
    return renderer ? &*renderer : nullptr;
}

// An outlined square with a cross, in the icon's stroke weight.
void drawPlaceholder(const Cairo::RefPtr<Cairo::Context>& cr, int size, Color color) {
    const double unit = size / 24.0;
    cr->set_line_width(2 * unit);
    setColor(cr, color);
    cr->rectangle(4 * unit, 4 * unit, 16 * unit, 16 * unit);
    cr->move_to(8 * unit, 8 * unit);
    cr->line_to(16 * unit, 16 * unit);
    cr->move_to(16 * unit, 8 * unit);
    cr->line_to(8 * unit, 16 * unit);
    cr->stroke();
}

// Draws an icon read by parseStrokeIcon into a `size` x `size` square, the viewBox scaled to fit
// and centred as SVG's default "xMidYMid meet" places it. The source is the caller's colour.
void drawStrokeIcon(const Cairo::RefPtr<Cairo::Context>& cr, const StrokeIcon& icon, int size) {
    const double scale = std::min(size / icon.viewWidth, size / icon.viewHeight);
    cr->save();
    cr->translate((size - icon.viewWidth * scale) / 2, (size - icon.viewHeight * scale) / 2);
    cr->scale(scale, scale);
    cr->translate(-icon.viewX, -icon.viewY);
    cr->set_line_width(icon.strokeWidth);
    cr->set_miter_limit(icon.miterLimit);
    switch (icon.cap) {
        case StrokeIcon::Cap::Butt:
            cr->set_line_cap(Cairo::LINE_CAP_BUTT);
            break;
        case StrokeIcon::Cap::Round:
            cr->set_line_cap(Cairo::LINE_CAP_ROUND);
            break;
        case StrokeIcon::Cap::Square:
            cr->set_line_cap(Cairo::LINE_CAP_SQUARE);
            break;
    }
    switch (icon.join) {
        case StrokeIcon::Join::Miter:
            cr->set_line_join(Cairo::LINE_JOIN_MITER);
            break;
        case StrokeIcon::Join::Round:
            cr->set_line_join(Cairo::LINE_JOIN_ROUND);
            break;
        case StrokeIcon::Join::Bevel:
            cr->set_line_join(Cairo::LINE_JOIN_BEVEL);
            break;
    }
    for (const StrokeIconShape& shape : icon.shapes) {
        cr->begin_new_path();
        for (const StrokeIconStep& step : shape.steps) {
            const auto& v = step.values;
            switch (step.kind) {
                case StrokeIconStep::Kind::Move:
                    cr->move_to(v[0], v[1]);
                    break;
                case StrokeIconStep::Kind::Line:
                    cr->line_to(v[0], v[1]);
                    break;
                case StrokeIconStep::Kind::Curve:
                    cr->curve_to(v[0], v[1], v[2], v[3], v[4], v[5]);
                    break;
                case StrokeIconStep::Kind::Close:
                    cr->close_path();
                    break;
            }
        }
        if (shape.filled)
            cr->fill_preserve();
        if (icon.stroked && icon.strokeWidth > 0)
            cr->stroke();
        cr->begin_new_path();
    }
    cr->restore();
}

}  // namespace

IconSet::IconSet(std::string directory) : directory_(std::move(directory)) {}

bool IconSet::has(const std::string& name) const {
    // Names are plain words; anything else could leave the directory.
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
        return false;
    return std::filesystem::is_regular_file(directory_ + "/" + name + ".svg");
}

Cairo::RefPtr<Cairo::ImageSurface> IconSet::surface(const std::string& name, int size,
                                                    Color color) {
    size = std::clamp(size, 1, 1024);
    const Key key = std::make_tuple(name, size, color);
    auto found = cache_.find(key);
    if (found != cache_.end()) {
        useOrder_.splice(useOrder_.begin(), useOrder_, found->second.used);
        return found->second.image;
    }
    auto drawn = render(name, size, color);
    const std::size_t bytes = static_cast<std::size_t>(drawn->get_stride()) *
                              static_cast<std::size_t>(drawn->get_height());
    if (bytes > maximumBytes_)
        return drawn;
    evictOver(maximumBytes_ - bytes);
    useOrder_.push_front(key);
    cache_.emplace(key, Entry{drawn, bytes, useOrder_.begin()});
    cachedBytes_ += bytes;
    return drawn;
}

void IconSet::setMaximumSizeBytes(std::size_t bytes) {
    maximumBytes_ = bytes;
    evictOver(bytes);
}

void IconSet::evictOver(std::size_t limit) {
    while (cachedBytes_ > limit && !useOrder_.empty()) {
        auto oldest = cache_.find(useOrder_.back());
        cachedBytes_ -= oldest->second.bytes;
        cache_.erase(oldest);
        useOrder_.pop_back();
    }
}

void IconSet::draw(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, double x,
                   double y, int size, Color color) {
    cr->save();
    cr->set_source(surface(name, size, color), x, y);
    cr->paint();
    cr->restore();
}

Cairo::RefPtr<Cairo::ImageSurface> IconSet::render(const std::string& name, int size, Color color) {
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, size, size);
    auto cr = Cairo::Context::create(image);
    const std::string svg = has(name) ? readFile(directory_ + "/" + name + ".svg") : std::string();
    if (!svg.empty()) {
        if (const auto outline = parseStrokeIcon(svg)) {
            // Opaque in a group, then composited with the colour's alpha, as below.
            cr->push_group();
            setColor(cr, color | 0xFF000000u);
            drawStrokeIcon(cr, *outline, size);
            cr->pop_group_to_source();
            cr->paint_with_alpha(color::alphaOf(color) / 255.0);
            return image;
        }
    }
    const SvgRenderer* rsvg = svg.empty() ? nullptr : svgRenderer();
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg == nullptr
            ? nullptr
            : rsvg->newFromData(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle) {
        // The icons stroke in "currentColor"; the style sheet sets it. Alpha is applied when
        // the drawing is composited, so overlapping strokes do not darken.
        const std::string css = "svg { color: " + ColorExtension::hex(color) + "; }";
        rsvg->setStylesheet(handle, reinterpret_cast<const guint8*>(css.data()), css.size(),
                            nullptr);
        const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
        cr->push_group();
        const bool drawn = rsvg->renderDocument(handle, cr->cobj(), &viewport, &error);
        cr->pop_group_to_source();
        cr->paint_with_alpha(color::alphaOf(color) / 255.0);
        g_object_unref(handle);
        if (drawn)
            return image;
    }
    if (error)
        g_error_free(error);
    if (reportedMissing_.insert(name).second)
        themeLog("icon \"" + name + "\" is missing; a placeholder is drawn");
    drawPlaceholder(cr, size, color);
    return image;
}

}  // namespace vostrel::theme
