// The theme on GTK under the UI harness: fonts, style sheet, icons, measuring, and the demo page
// rendered to PNG.

#include <gdkmm/screen.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "app/theme/color_ext.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/font_warmup.h"
#include "app/theme/gtk/measure.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/theme/theme_log.h"
#include "tests/support/ui/demo_page.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::uitest {
namespace {

// Without the variable the asset paths are relative to the working directory, so the tests then
// have to be started from the source root.
std::string sourceDir() {
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    return source ? source : ".";
}

// Collects the theme's log lines for as long as it lives. The sink holds the address of this
// object, so keep it as a plain local and don't copy or move it.
struct LogLines {
    LogLines() {
        theme::setThemeLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    // The destructor body runs before the members are destroyed, so the sink is gone before
    // `lines` is. It installs an empty sink rather than the one set before, so two of these must
    // not overlap.
    ~LogLines() { theme::setThemeLogSink({}); }
    std::vector<std::string> lines;
};

// The colour of one pixel of an ARGB32 image, as ARGB.
theme::Color pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& image, int x, int y) {
    // The bytes are read behind cairo's back, so pending drawing has to reach memory first.
    image->flush();
    // The stride is in bytes and may exceed width * 4, so the row offset must come from it and not
    // from the width.
    const unsigned char* p = image->get_data() + y * image->get_stride() + x * 4;
    // On a little-endian machine ARGB32 lies in memory as B, G, R, A. The channels are
    // premultiplied, so a result equals a theme colour only where the pixel is opaque. The casts
    // come before the shifts because a byte promoted to int would overflow at << 24.
    return (static_cast<theme::Color>(p[3]) << 24) | (static_cast<theme::Color>(p[2]) << 16) |
           (static_cast<theme::Color>(p[1]) << 8) | p[0];
}

// Fonts are registered once for the suite, while each test gets its own style-sheet installer. A
// test may therefore change the theme or the icon cache without putting it back, but not
// process-wide state such as the default font map.
class ThemeUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        initUiTest();
        fonts_ = theme::registerApplicationFonts(sourceDir() + "/assets/fonts/fonts.conf");
    }

    void SetUp() override {
        // The installer works on the default screen, which exists once initUiTest() has run in
        // SetUpTestSuite().
        themes_ = std::make_unique<theme::StyleSheetInstaller>(Gdk::Screen::get_default(),
                                                               sourceDir() + "/assets/icons");
        // Default properties with the fallback accent give each test the same starting scheme,
        // which the colour checks read back through themes_->theme().
        themes_->update(ThemeProps{}, theme::kFallbackAccentColor);
    }

    // The Overview's fixed window size.
    std::unique_ptr<Gtk::Window> windowWith(Gtk::Widget& child) {
        // The window does not own the child. Callers declare the child first and the window after
        // it, so the window is destroyed while the child still exists.
        auto window = std::make_unique<Gtk::Window>();
        window->set_default_size(450, 720);
        window->set_resizable(false);
        window->add(child);
        window->show_all();
        // Mapping and allocation arrive through the main loop, so they are waited for. GTK gives a
        // widget that has not been laid out a size of 1, hence the test for more than 1. A timeout
        // marks the test as failed but still returns the window.
        EXPECT_TRUE(
            runUntil([&] { return window->get_mapped() && child.get_allocated_height() > 1; }));
        settle();
        return window;
    }

    // Filled once in SetUpTestSuite(); the font tests read it to learn which families were found
    // and what they resolved to.
    static inline std::vector<theme::FontCheck> fonts_;
    std::unique_ptr<theme::StyleSheetInstaller> themes_;
};

TEST_F(ThemeUiTest, PinnedFontsAreTheApplicationsFamilies) {
    // An assertion, because the loop below would pass without checking anything if the list were
    // empty.
    ASSERT_EQ(fonts_.size(), 3u);
    for (const theme::FontCheck& font : fonts_) {
        SCOPED_TRACE(font.family);
        EXPECT_TRUE(font.installed) << font.resolved;
    }
    // The name asked for here resolves to a family with a different name, so the result is
    // compared with that one.
    EXPECT_EQ(theme::resolveFontFamily("Twemoji"), "Noto Color Emoji");
    // A family that is not installed falls back to the system font, never to nothing.
    EXPECT_FALSE(theme::resolveFontFamily("No Such Family 42").empty());
}

TEST_F(ThemeUiTest, MissingFontConfigurationIsLoggedAndSystemFontsStay) {
    // Set up before the call, since the sink sees just the lines written while it is installed.
    LogLines log;
    const auto checks = theme::registerApplicationFonts("/nonexistent/fonts.conf");
    // Guards front() on the next line, which is undefined for an empty vector.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.front().find("could not be read"), std::string::npos);
    EXPECT_TRUE(checks.front().installed);  // the earlier registration still holds
}

TEST_F(ThemeUiTest, DemoPageRendersToPngWithTheSchemeBackground) {
    DemoPage page(*themes_);
    auto window = windowWith(page);
    const auto screen = renderWidget(*window);
    // Saved ahead of the checks, so the picture is there to look at when one of them fails; its
    // path goes into the failure message below.
    const std::string path = saveArtefact(screen, "theme_demo_page");
    EXPECT_EQ(screen->get_width(), 450);
    EXPECT_EQ(screen->get_height(), 720);
    // Pure black is on by default: the window is drawn in its surface colour.
    EXPECT_EQ(pixelAt(screen, 2, 2), 0xFF030305u) << path;

    // The whole content, taller than the window, as a second artefact.
    saveArtefact(renderWidget(page.content(), themes_->theme().colorScheme.surface),
                 "theme_demo_page_full");
}

// Follows one widget through both ways of driving it. The switch goes on by signal and off again
// by pointer, so a click that did nothing would leave "on" behind and be noticed.
TEST_F(ThemeUiTest, WidgetsAreFoundByNameAndDrivenBySignalsAndPointer) {
    DemoPage page(*themes_);
    auto window = windowWith(page);

    // require() throws if the name is missing or belongs to another type, while findByName()
    // returns null for an unknown name. Both behaviours are checked at the end of the test.
    auto& toggle = require<Gtk::Switch>(*window, "pv_demo_switch");
    EXPECT_EQ(textOf(require<Gtk::Label>(*window, "pv_demo_switch_state")), "off");
    toggle.set_active(true);  // by signal
    EXPECT_EQ(textOf(*findByName(*window, "pv_demo_switch_state")), "on");
    click(toggle);  // by pointer
    // For a switch textOf() gives its state as "on" or "off", so the widget and the label that
    // mirrors it can be compared in the same way.
    EXPECT_EQ(textOf(toggle), "off");
    EXPECT_EQ(textOf(*findByName(*window, "pv_demo_switch_state")), "off");

    auto& button = require<Gtk::Button>(*window, "pv_demo_button");
    EXPECT_EQ(textOf(button), "Connect");
    // Two clicks, so the counter has to add up and not merely change once.
    click(button);
    click(button);
    EXPECT_EQ(textOf(*findByName(*window, "pv_demo_count")), "2");

    auto& entry = require<Gtk::Entry>(*window, "pv_demo_entry");
    entry.set_text("https://example.test/sub");
    EXPECT_EQ(textOf(entry), "https://example.test/sub");

    EXPECT_EQ(findByName(*window, "pv_no_such_widget"), nullptr);
    // The name exists but belongs to a button, so this exercises the type check and not the
    // lookup.
    EXPECT_THROW(require<Gtk::Switch>(*window, "pv_demo_button"), std::runtime_error);
}

TEST_F(ThemeUiTest, ThemeChangeRegeneratesTheStyleSheetForStandardWidgets) {
    Gtk::Label label("Sample");
    Gtk::Box box;
    box.pack_start(label);
    auto window = windowWith(box);
    // Asks the style context anew at each call, so the same lambda serves before and after the
    // change of theme.
    const auto colorOf = [&] {
        const Gdk::RGBA rgba = label.get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
        // GTK holds channels as fractions from 0 to 1. Adding 0.5 rounds to the nearest step; a
        // bare cast would turn 2.9999 into 2 instead of 3.
        return color::argbFromRgb(static_cast<int>(rgba.get_red() * 255 + 0.5),
                                  static_cast<int>(rgba.get_green() * 255 + 0.5),
                                  static_cast<int>(rgba.get_blue() * 255 + 0.5));
    };
    EXPECT_EQ(colorOf(), themes_->theme().colorScheme.onSurface);
    const auto before = renderWidget(*window);

    int changes = 0;
    // Connected after the update in SetUp(), so the count starts at zero for the changes made
    // here.
    themes_->signalChanged().connect([&] { ++changes; });
    ThemeProps red;
    red.primaryColor = 0xFFEF4444;
    // Turned off so that the surface differs from the near-black default; the last pixel
    // comparison depends on that difference.
    red.pureBlack = false;
    themes_->update(red, theme::kFallbackAccentColor);
    // The new style reaches the widgets through the main loop, so it must run before colours are
    // read or the window is drawn.
    settle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(colorOf(), themes_->theme().colorScheme.onSurface);
    const auto after = renderWidget(*window);
    // The scheme is read again from the installer, so this compares with the new surface colour
    // and not the earlier one.
    EXPECT_EQ(pixelAt(after, 2, 2), themes_->theme().colorScheme.surface);
    EXPECT_NE(pixelAt(before, 2, 2), pixelAt(after, 2, 2));

    // Neither the properties nor the accent differ from the last call, so the signal must stay
    // silent and the count at 1.
    themes_->update(red, theme::kFallbackAccentColor);  // the same theme again: nothing to do
    EXPECT_EQ(changes, 1);
}

// A multi-line field (a text view in a framed scroller, as the URL dialog has) takes the
// theme's field colours, not the toolkit's white page, and follows a change of theme.
TEST_F(ThemeUiTest, TextViewInAFramedScrollerTakesTheThemesFieldColours) {
    // Declared from the inside out: text view, scroller, box, then window. Destruction runs the
    // other way, so each container goes before the widget it holds.
    Gtk::TextView field;
    field.get_buffer()->set_text("https://example.test/sub");
    Gtk::ScrolledWindow frame;
    frame.set_shadow_type(Gtk::SHADOW_IN);
    frame.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    frame.set_min_content_height(40);
    frame.add(field);
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    // Keeps the frame and its outline clear of the window's edge.
    box.set_border_width(24);
    box.pack_start(frame, Gtk::PACK_SHRINK);
    auto window = windowWith(box);

    ThemeProps red;
    red.primaryColor = 0xFFEF4444;
    red.pureBlack = false;
    // The default theme comes first and the red one second, so the second round also shows that
    // widgets already on screen follow a change.
    const std::pair<const char*, ThemeProps> rows[] = {{"text_view_default", ThemeProps{}},
                                                       {"text_view_red", red}};
    for (const auto& [name, props] : rows) {
        SCOPED_TRACE(name);
        themes_->update(props, theme::kFallbackAccentColor);
        settle();
        const theme::ColorScheme& scheme = themes_->theme().colorScheme;
        // The scroller is drawn alone, so the coordinates below count from its own corner and not
        // from the window's.
        const auto image = renderWidget(frame);
        saveArtefact(image, name);
        // Right of the text, inside the outline.
        const int x = image->get_width() - 12;
        const int y = image->get_height() / 2;
        EXPECT_EQ(pixelAt(image, x, y), scheme.surfaceContainerHighest);
        // The comparison above would also pass if the scheme itself gave a light field, so the
        // brightness is bounded separately.
        EXPECT_LT(color::redOf(pixelAt(image, x, y)), 0x80) << "a dark field";
        const Gdk::RGBA text = field.get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
        EXPECT_EQ(color::argbFromRgb(static_cast<int>(text.get_red() * 255 + 0.5),
                                     static_cast<int>(text.get_green() * 255 + 0.5),
                                     static_cast<int>(text.get_blue() * 255 + 0.5)),
                  scheme.onSurface);
    }
}

TEST_F(ThemeUiTest, TextlessDrawingsMatchTheirGoldens) {
    ColorRolesView roles(*themes_, false);
    IconGridView icons(*themes_);
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    box.pack_start(roles, Gtk::PACK_SHRINK);
    box.pack_start(icons, Gtk::PACK_SHRINK);
    auto window = windowWith(box);

    const auto rolesImage = renderWidget(roles);
    // The colour roles are held to a tolerance of 1, against 48 for the icons below.
    const ImageComparison rolesResult = compareWithGolden(rolesImage, "theme_color_roles", 1);
    EXPECT_TRUE(rolesResult.matches) << rolesResult.message;
    // Anti-aliased strokes may move by a shade between library versions; shapes may not.
    const auto iconImage = renderWidget(icons);
    const ImageComparison iconResult = compareWithGolden(iconImage, "theme_icon_grid", 48, 0.002);
    EXPECT_TRUE(iconResult.matches) << iconResult.message;
}

TEST_F(ThemeUiTest, IconsAreCachedPerNameSizeAndColourAndMissingOnesAreLoggedOnce) {
    theme::IconSet& icons = themes_->icons();
    // Kept alive through the comparisons below. Were it released, a new image could be given the
    // same address and the inequality checks would mean nothing.
    const auto first = icons.surface("settings", 24, 0xFFFFFFFF);
    // Each call may return a new wrapper, so the underlying cairo surfaces are compared to tell
    // whether the image is shared.
    EXPECT_EQ(icons.surface("settings", 24, 0xFFFFFFFF)->cobj(), first->cobj());
    EXPECT_NE(icons.surface("settings", 24, 0xFFFF0000)->cobj(), first->cobj());
    EXPECT_NE(icons.surface("settings", 32, 0xFFFFFFFF)->cobj(), first->cobj());

    // The stroke is drawn in the requested colour.
    bool strokeInColour = false;
    const auto red = icons.surface("square", 24, 0xFFFF0000);
    // Scans the middle row for one fully covered pixel. Pixels on an anti-aliased edge are partly
    // transparent and premultiplied, so they do not equal the opaque red.
    for (int x = 0; x < 24 && !strokeInColour; ++x)
        strokeInColour = pixelAt(red, x, 12) == 0xFFFF0000u;
    EXPECT_TRUE(strokeInColour);

    LogLines log;
    for (const char* bad : {"no-such-icon", "../../etc/passwd", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(icons.has(bad));
        const auto placeholder = icons.surface(bad, 24, 0xFFFFFFFF);
        EXPECT_EQ(pixelAt(placeholder, 12, 12) >> 24, 0xFFu);  // the cross is drawn
        // A second size is a second image, so a log kept per image would write again here. Three
        // names at two sizes make six requests but must give three lines.
        icons.surface(bad, 48, 0xFFFFFFFF);
    }
    EXPECT_EQ(log.lines.size(), 3u);  // once per missing name
}

// The icon set draws the application's icons from their outlines, without librsvg: each must
// still look as librsvg draws it, in any colour and at the sizes the screens use.
TEST_F(ThemeUiTest, IconsDrawnFromTheirOutlinesMatchLibrsvg) {
    theme::IconSet& icons = themes_->icons();
    // The reference renderer: draws the SVG text through librsvg into a square image of the given
    // size, for comparison with what the icon set returns for the same arguments.
    const auto librsvg = [](const std::string& svg, int size, theme::Color color) {
        auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, size, size);
        auto cr = Cairo::Context::create(image);
        GError* error = nullptr;
        RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()),
                                                       svg.size(), &error);
        // ASSERT macros return void and cannot be used in a lambda that returns an image. The
        // failure is recorded here, and the branch below frees the error and returns a blank
        // image.
        EXPECT_NE(handle, nullptr);
        if (handle == nullptr) {
            g_clear_error(&error);
            return image;
        }
        // The CSS colour property is what `currentColor` in an SVG refers to, so this tints the
        // icon. It must be set before rendering.
        const std::string css = "svg { color: " + theme::ColorExtension::hex(color) + "; }";
        rsvg_handle_set_stylesheet(handle, reinterpret_cast<const guint8*>(css.data()), css.size(),
                                   nullptr);
        const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
        // The icon is drawn into a group and the alpha is applied once to the finished picture.
        // For 0x80FF0000 that is 128 / 255, about 0.5; strokes drawn half transparent one by one
        // would come out denser where they overlap.
        cr->push_group();
        EXPECT_TRUE(rsvg_handle_render_document(handle, cr->cobj(), &viewport, nullptr));
        cr->pop_group_to_source();
        cr->paint_with_alpha(color::alphaOf(color) / 255.0);
        g_object_unref(handle);
        return image;
    };
    // Counts comparisons so that an empty or nearly empty directory cannot pass. Each icon adds
    // three, so more than 150 takes at least 51 icons.
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir() + "/assets/icons")) {
        if (entry.path().extension() != ".svg")
            continue;
        // The icon set is asked by file name without the extension, so "settings.svg" becomes
        // "settings".
        const std::string name = entry.path().stem().string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream svg;
        svg << in.rdbuf();
        // Covers a small dark icon, a white one, and a large one at half alpha, which also tests
        // how transparency is applied.
        for (const auto& [size, color] :
             {std::pair<int, theme::Color>{16, 0xFF202020}, {24, 0xFFFFFFFF}, {48, 0x80FF0000}}) {
            SCOPED_TRACE(name + " at " + std::to_string(size));
            // Edge pixels may differ by a shade where the two flatten curves differently (13 of 255
            // at most when this was written).
            const ImageComparison result = compareImages(icons.surface(name, size, color),
                                                         librsvg(svg.str(), size, color), 24);
            EXPECT_TRUE(result.matches) << result.message;
            ++compared;
        }
    }
    EXPECT_GT(compared, 150);
}

// An icon file outside the simple shape of the bundled ones is still drawn, by librsvg.
TEST_F(ThemeUiTest, AnIconTheOutlineReaderRefusesIsDrawnByLibrsvg) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("vostrel-icons-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    {
        // The inner scope closes the stream, so the whole file is on disk before the icon set
        // reads it.
        std::ofstream out(directory / "shifted.svg");
        // The group moves a 12 by 24 rectangle right by 12, so it covers x from 12 to 24. At 24 px
        // one unit is one pixel, which puts x = 18 inside and x = 6 outside.
        out << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\">"
               "<g transform=\"translate(12 0)\"><rect width=\"12\" height=\"24\" "
               "fill=\"currentColor\"/></g></svg>";
    }
    theme::IconSet icons(directory.string());
    LogLines log;
    const auto image = icons.surface("shifted", 24, 0xFF00FF00);
    EXPECT_EQ(pixelAt(image, 18, 12), 0xFF00FF00u);  // inside the moved square
    EXPECT_EQ(pixelAt(image, 6, 12) >> 24, 0u);      // where it was before the move
    // Passing an icon on to librsvg is not a missing icon, so nothing may be logged.
    EXPECT_TRUE(log.lines.empty());
    std::filesystem::remove_all(directory);
}

TEST_F(ThemeUiTest, TheIconCacheStaysWithinItsByteLimitAndDropsTheLeastRecentlyUsedFirst) {
    theme::IconSet& icons = themes_->icons();
    // A limit of zero empties the cache at once, so the counts below start from a known state.
    icons.setMaximumSizeBytes(0);
    EXPECT_EQ(icons.cachedCount(), 0u);
    EXPECT_EQ(icons.cachedBytes(), 0u);
    const std::size_t one = 24 * 24 * 4;  // a 24 px ARGB image
    // One image takes 24 * 24 * 4 = 2304 bytes, so the limit is 6912.
    icons.setMaximumSizeBytes(3 * one);

    const auto a = icons.surface("settings", 24, 0xFFFFFFFF);
    const auto b = icons.surface("square", 24, 0xFFFFFFFF);
    icons.surface("settings", 24, 0xFFFF0000);
    // Three images fill the limit exactly and all stay: the limit itself is still allowed.
    EXPECT_EQ(icons.cachedBytes(), 3 * one);
    // `a` was used again, so `b` is the oldest when a fourth image comes.
    EXPECT_EQ(icons.surface("settings", 24, 0xFFFFFFFF)->cobj(), a->cobj());
    // The fourth image pushes out `b`. The re-use of `a` just above is what saved it, since by age
    // alone it would have gone first.
    icons.surface("square", 24, 0xFFFF0000);
    EXPECT_EQ(icons.cachedCount(), 3u);
    EXPECT_EQ(icons.cachedBytes(), 3 * one);
    EXPECT_EQ(icons.surface("settings", 24, 0xFFFFFFFF)->cobj(), a->cobj());
    // `b` is still held here, so its address cannot be reused and a different one proves a new
    // drawing. This request also stores an image and so pushes out another.
    EXPECT_NE(icons.surface("square", 24, 0xFFFFFFFF)->cobj(), b->cobj()) << "drawn again";

    // An image over the whole limit is drawn, not kept, and drops nothing.
    const auto large = icons.surface("settings", 200, 0xFFFFFFFF);
    EXPECT_EQ(large->get_width(), 200);
    EXPECT_EQ(icons.cachedCount(), 3u);
    EXPECT_LE(icons.cachedBytes(), icons.maximumSizeBytes());
    // Lowering the limit drops images right away, without waiting for the next request; room for
    // one leaves one.
    icons.setMaximumSizeBytes(one);
    EXPECT_EQ(icons.cachedCount(), 1u);
    icons.setMaximumSizeBytes(std::numeric_limits<std::size_t>::max());
}

TEST_F(ThemeUiTest, MeasureCachesHeightsAndScalesWithTheTextScale) {
    theme::Measure measure = theme::Measure::of(themes_->theme(), 1.0);
    const double height = measure.bodyMediumHeight();
    EXPECT_GT(height, 10.0);
    // The layout count is how the test sees the cache: one layout for the first question, and
    // still one after the same question again.
    EXPECT_EQ(measure.layoutCount(), 1);
    EXPECT_EQ(measure.bodyMediumHeight(), height);
    EXPECT_EQ(measure.layoutCount(), 1);  // the second call is answered from the cache
    EXPECT_GT(measure.titleMediumHeight(), height);

    theme::Measure larger = theme::Measure::of(themes_->theme(), 1.4);
    const theme::TextItem item{"Twenty characters ok", themes_->theme().textTheme.bodyMedium,
                               std::nullopt, std::nullopt};
    const theme::TextSize normal = measure.computeTextSize(item);
    const theme::TextSize scaled = larger.computeTextSize(item);
    // The scale is 1.4, but glyph widths need not grow in exact proportion, so 1.25 is asked for.
    EXPECT_GT(scaled.width, normal.width * 1.25);
    EXPECT_GT(scaled.height, normal.height);

    theme::TextItem twoLines = item;
    twoLines.text = "one\ntwo\nthree\nfour";
    // Four lines of text capped at two. The height must stay under 2.5 single lines, which four
    // lines would exceed.
    twoLines.maxLines = 2;
    twoLines.direction = theme::TextDirection::rtl;
    EXPECT_LT(measure.computeTextSize(twoLines).height, normal.height * 2.5);
}

// The fonts loaded beside the start become the default only when adopted, once; widgets made
// afterwards lay out in them, with the application's registered families.
TEST_F(ThemeUiTest, AWarmedFontMapBecomesTheDefaultOnlyWhenAdopted) {
    PangoFontMap* original = pango_cairo_font_map_get_default();
    // The default map is borrowed, and adopting another one may release it. This reference keeps
    // it alive until it is put back at the end.
    g_object_ref(original);
    const theme::TextTheme& text = themes_->theme().textTheme;

    { theme::FontWarmup dropped(gdk_screen_get_default(), {text.bodyMedium}, 1.0); }
    // The warm-up above went out of scope without being adopted, so the default must be untouched.
    EXPECT_EQ(pango_cairo_font_map_get_default(), original);

    theme::FontWarmup warmup(gdk_screen_get_default(), {text.bodyMedium, text.titleLarge}, 1.0);
    warmup.adopt();
    PangoFontMap* adopted = pango_cairo_font_map_get_default();
    EXPECT_NE(adopted, original);
    // Adopting a second time must change nothing.
    warmup.adopt();
    EXPECT_EQ(pango_cairo_font_map_get_default(), adopted);

    // Made after the adoption, because a widget takes the font map for its Pango context from the
    // default of that moment.
    Gtk::Label label("Warm");
    PangoContext* context = gtk_widget_get_pango_context(GTK_WIDGET(label.gobj()));
    EXPECT_EQ(pango_context_get_font_map(context), adopted);
    PangoFontDescription* wanted = theme::newFontDescription(text.bodyMedium, 1.0);
    // The loaded font and both descriptions belong to the caller and are released below. The
    // context belongs to the label and must not be.
    PangoFont* font = pango_context_load_font(context, wanted);
    ASSERT_NE(font, nullptr);
    PangoFontDescription* loaded = pango_font_describe(font);
    // Where the first pinned family is not installed, the name it resolved to is expected instead.
    EXPECT_STREQ(pango_font_description_get_family(loaded),
                 fonts_.front().installed ? "Inter" : fonts_.front().resolved.c_str());
    pango_font_description_free(loaded);
    pango_font_description_free(wanted);
    g_object_unref(font);

    // The default font map outlives the test, so the original goes back for the tests that follow.
    // Pango takes its own reference, after which the one taken at the top can be dropped.
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(original));
    g_object_unref(original);
}

}  // namespace
}  // namespace vostrel::uitest
