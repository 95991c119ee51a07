// The theme, developer and about screens in a window over the real global state and controller
// with the fake environment: picking presets and accent colours writes the theme the providers
// turn into the scheme; the palette's wheel and hex field agree; the text-scale slider clamps and
// ignores input while off; a diagnostics capture writes its report and hands a redacted copy to
// the save dialog; the headers viewer shows redacted values only; the manual update check shows
// the sheet or the right notice for each result and snoozes on close. Screenshots of each page
// and dialog land in the artefacts.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/common/diagnostics.h"
#include "app/common/http.h"
#include "app/common/request.h"
#include "app/l10n/l10n.h"
#include "app/pages/about/gtk/about_page.h"
#include "app/pages/developer/gtk/developer_page.h"
#include "app/pages/theme/gtk/palette_dialog.h"
#include "app/pages/theme/gtk/theme_page.h"
#include "app/pages/theme/gtk/theme_slider.h"
#include "app/providers/app_update.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/modal_overlay.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/theme_scope.h"
#include "tests/support/controller/controller_fixture.h"
#include "tests/support/http/test_servers.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::pages {
namespace {

constexpr std::uint32_t kPage = 0xFF0E0E12;

class ThemePagesUiTest : public controller_test::ControllerTest {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    }

    ~ThemePagesUiTest() override {
        if (layers) {
            layers->closeAll();
        }
        window.remove();
        window.hide();
        settle();
    }

    void settle() {
        uitest::settle();
        async::runUntilIdle();
        uitest::settle();
    }

    // Starts the controller and shows `build`'s body as the first page of a navigator inside a
    // scaffold, with modal layers over the window.
    void show(const std::function<Gtk::Widget*(const ScreenDeps&)>& build) {
        if (!state_) {
            start();
        }
        AppUpdatePorts ports{
            .settings = [this] { return container_->read(providers::appSettingProvider); },
            .updateSettings =
                [this](std::function<AppSettingProps(const AppSettingProps&)> change) {
                    container_->read(providers::appSettingProvider.notifier())
                        .updateState([change](AppSettingProps s) { return change(s); });
                },
            .connected = [] { return false; },
            .providerUpdateUrl = [] { return std::optional<std::string>(); },
            .buildNumber = [] { return std::string("7"); },
            .fetchManifest =
                [this](std::vector<std::string> urls, bool viaProxy) {
                    ++manifestFetches;
                    if (fetch) {
                        return fetch(std::move(urls), viaProxy);
                    }
                    return async::Future<AppUpdatePorts::Manifest>::ready(manifest);
                },
            .openUrl = [this](const std::string& url) { openedUrls.push_back(url); },
            .clock = &env_.environment->clock(),
            .endpoints = endpoints,
        };
        updates = std::make_unique<AppUpdateProviders>(std::move(ports));
        deps = std::make_unique<ScreenDeps>(
            ScreenDeps{*container_, *controller_, *screenPorts_, {}, {}, updates.get()});
        body = build(*deps);
        // As the screens push their pages: a back button, and in the dark theme the body behind
        // the transparent bar.
        scaffold = widgets::CommonScaffold::open(body, "Test", {}, [this] { ++backs; });
        navigator = std::make_unique<widgets::Navigator>(*scaffold);
        root.add(*navigator);
        layers = std::make_unique<widgets::ModalOverlayLayers>(root);
        window.set_default_size(400, 900);
        window.add(root);
        window.show_all();
        ASSERT_TRUE(uitest::runUntil([&] { return body->get_allocated_width() > 1; }));
        settle();
        settle();
    }

    // A tap on a press-effect wrapper goes to its input area, its own child.
    void tapDetector(const std::string& name) {
        auto& detector = uitest::require<Gtk::Bin>(window, name);
        ASSERT_NE(detector.get_child(), nullptr);
        uitest::click(*detector.get_child());
        settle();
    }

    ThemeProps themeProps() { return container_->read(providers::themeSettingProvider); }
    std::string consoleText() const {
        std::string all;
        for (const std::string& line : env_.console) {
            all += line + "\n";
        }
        return all;
    }
    std::string clipText() { return env_.clipboard.readText().value().value_or(""); }

    void artefact(Gtk::Widget& widget, const std::string& name) {
        uitest::saveArtefact(uitest::renderWidget(widget, kPage), name);
    }

    // The top layer's content as `W`, or nullptr.
    template <class W>
    W* topAs() {
        settle();
        return layers->topContent() ? dynamic_cast<W*>(layers->topContent()) : nullptr;
    }

    Gtk::Window window;
    Gtk::Overlay root;
    std::unique_ptr<widgets::Navigator> navigator;
    std::unique_ptr<widgets::ModalOverlayLayers> layers;
    widgets::CommonScaffold* scaffold = nullptr;
    Gtk::Widget* body = nullptr;
    std::unique_ptr<AppUpdateProviders> updates;
    std::unique_ptr<ScreenDeps> deps;
    AppUpdatePorts::Manifest manifest;
    int manifestFetches = 0;
    // When set, the manifests come from here instead of `manifest`.
    std::function<async::Future<AppUpdatePorts::Manifest>(std::vector<std::string>, bool)> fetch;
    UpdateEndpoints endpoints;
    std::vector<std::string> openedUrls;
    // Back requests that went through to the page.
    int backs = 0;
};

TEST_F(ThemePagesUiTest, PickingAPresetStoresItsColoursAndTheSchemeFollows) {
    show([](const ScreenDeps& d) { return theme_page::buildThemeView(d); });
    artefact(window, "theme_page_fresh");
    const theme::ColorScheme before = container_->read(
        providers::genColorSchemeProvider(theme::Brightness::dark, std::nullopt, false));
    for (std::size_t i : {1u, 4u, 0u}) {
        const theme_page::ThemePreset& preset = theme_page::kThemePresets[i];
        SCOPED_TRACE(std::string(preset.titleKey));
        tapDetector("theme_preset_" + std::to_string(i));
        const ThemeProps props = themeProps();
        EXPECT_EQ(props.primaryColor, preset.accentArgb);
        EXPECT_EQ(props.orbColorPrimary, preset.topOrbArgb);
        EXPECT_EQ(props.orbColorSecondary, preset.bottomOrbArgb);
        EXPECT_EQ(props.primaryColors.size(), 6u);
        // The scheme the providers give now grows from the preset's accent.
        const theme::ColorScheme now = container_->read(
            providers::genColorSchemeProvider(theme::Brightness::dark, std::nullopt, false));
        const theme::ColorScheme seeded = container_->read(providers::genColorSchemeProvider(
            theme::Brightness::dark, static_cast<theme::Color>(preset.accentArgb), true));
        EXPECT_EQ(now.primary, seeded.primary);
        if (i == 1) {
            EXPECT_NE(now.primary, before.primary);
            artefact(window, "theme_page_frost");
        }
    }
}

TEST_F(ThemePagesUiTest, AccentColoursAreAddedSelectedAndReset) {
    show([](const ScreenDeps& d) { return theme_page::buildThemeView(d); });
    EXPECT_EQ(uitest::findByName(window, "accent_reset"), nullptr);

    // Add a new colour through the palette's hex field.
    uitest::click(uitest::require<Gtk::Widget>(window, "accent_add"));
    settle();
    ASSERT_EQ(layers->openCount(), 1u);
    auto* palette = topAs<theme_page::PaletteDialog>();
    ASSERT_NE(palette, nullptr);
    artefact(*layers->topLayer(), "palette_dialog_start");
    EXPECT_EQ(palette->hexField().get_text(), "#22C55E");
    palette->hexField().set_text("#123456");
    uitest::click(uitest::require<Gtk::Widget>(*palette, "palette_confirm"));
    settle();
    EXPECT_EQ(themeProps().primaryColor, 0xFF123456);
    EXPECT_EQ(themeProps().primaryColors.back(), 0xFF123456);
    ASSERT_NE(uitest::findByName(window, "accent_reset"), nullptr);

    // Adding it again writes nothing and says so.
    uitest::click(uitest::require<Gtk::Widget>(window, "accent_add"));
    palette = topAs<theme_page::PaletteDialog>();
    ASSERT_NE(palette, nullptr);
    palette->hexField().set_text("123456");
    uitest::click(uitest::require<Gtk::Widget>(*palette, "palette_confirm"));
    settle();
    EXPECT_EQ(themeProps().primaryColors.size(), 7u);
    ASSERT_FALSE(env_.dialogs.notices.empty());
    EXPECT_EQ(env_.dialogs.notices.back(), "Current Color schemes already exists");

    // Tapping a saved cell and confirming unchanged makes it the accent.
    tapDetector("accent_cell_3");
    palette = topAs<theme_page::PaletteDialog>();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->hexField().get_text(), "#A78BFA");
    uitest::click(uitest::require<Gtk::Widget>(*palette, "palette_confirm"));
    settle();
    EXPECT_EQ(themeProps().primaryColor, 0xFFA78BFA);

    // Cancel and a tap outside change nothing.
    tapDetector("accent_cell_1");
    palette = topAs<theme_page::PaletteDialog>();
    ASSERT_NE(palette, nullptr);
    palette->hexField().set_text("#000001");
    uitest::click(uitest::require<Gtk::Widget>(*palette, "palette_cancel"));
    settle();
    EXPECT_EQ(themeProps().primaryColor, 0xFFA78BFA);
    tapDetector("accent_cell_1");
    ASSERT_NE(topAs<theme_page::PaletteDialog>(), nullptr);
    EXPECT_TRUE(layers->dismissTop());
    settle();
    EXPECT_EQ(themeProps().primaryColor, 0xFFA78BFA);
    artefact(window, "theme_page_custom_accent");

    // Reset: declined keeps everything, confirmed restores the defaults and hides the button.
    env_.dialogs.answers.push_back(false);
    uitest::click(uitest::require<Gtk::Widget>(window, "accent_reset"));
    settle();
    EXPECT_EQ(themeProps().primaryColors.size(), 7u);
    env_.dialogs.answers.push_back(true);
    uitest::click(uitest::require<Gtk::Widget>(window, "accent_reset"));
    settle();
    settle();
    EXPECT_EQ(themeProps().primaryColor, 0xFF15803D);
    EXPECT_EQ(themeProps().primaryColors.size(), 6u);
    EXPECT_EQ(themeProps().orbColorPrimary, std::nullopt);
    EXPECT_EQ(uitest::findByName(window, "accent_reset"), nullptr);
}

TEST_F(ThemePagesUiTest, LongPressOnASavedAccentAsksThenDeletesIt) {
    show([](const ScreenDeps& d) { return theme_page::buildThemeView(d); });
    const List<std::int64_t> saved = themeProps().primaryColors;
    ASSERT_NE(std::find(saved.begin(), saved.end(), 0xFFA78BFA), saved.end());

    // A press held on the cell until the gesture fires, as a finger would.
    const auto holdOn = [&](const std::string& name) {
        auto& detector = uitest::require<Gtk::Bin>(window, name);
        ASSERT_NE(detector.get_child(), nullptr);
        GtkWidget* area = detector.get_child()->gobj();
        GdkWindow* input = uitest::inputWindowOf(area);
        GtkWidget* toplevel = gtk_widget_get_toplevel(area);
        int topX = 0, topY = 0;
        gtk_widget_translate_coordinates(area, toplevel, gtk_widget_get_allocated_width(area) / 2,
                                         gtk_widget_get_allocated_height(area) / 2, &topX, &topY);
        int topOriginX = 0, topOriginY = 0, inputX = 0, inputY = 0;
        gdk_window_get_origin(gtk_widget_get_window(toplevel), &topOriginX, &topOriginY);
        gdk_window_get_origin(input, &inputX, &inputY);
        const double rootX = topOriginX + topX;
        const double rootY = topOriginY + topY;
        uitest::sendButton(GDK_BUTTON_PRESS, input, rootX - inputX, rootY - inputY, rootX, rootY);
        EXPECT_TRUE(uitest::runUntil([&] {
            return uitest::findByName(window, "accent_delete") != nullptr;
        })) << "the long press showed no delete button";
        uitest::sendButton(GDK_BUTTON_RELEASE, input, rootX - inputX, rootY - inputY, rootX, rootY);
        settle();
    };

    holdOn("accent_cell_3");
    // The hold did not also count as a tap: no palette opened.
    EXPECT_EQ(layers->openCount(), 0u);
    artefact(window, "theme_page_accent_delete");

    // Declined, the colour stays; confirmed, it goes and the grid shows no delete button.
    env_.dialogs.answers.push_back(false);
    uitest::click(uitest::require<Gtk::Widget>(window, "accent_delete"));
    settle();
    ASSERT_FALSE(env_.dialogs.messages.empty());
    EXPECT_EQ(themeProps().primaryColors, saved);
    env_.dialogs.answers.push_back(true);
    uitest::click(uitest::require<Gtk::Widget>(window, "accent_delete"));
    settle();
    settle();
    const List<std::int64_t> after = themeProps().primaryColors;
    EXPECT_EQ(after.size(), saved.size() - 1);
    EXPECT_EQ(std::find(after.begin(), after.end(), 0xFFA78BFA), after.end());
    EXPECT_EQ(uitest::findByName(window, "accent_delete"), nullptr);

    // Back while a colour is marked clears the mark and stays on the page (it once left it);
    // back again leaves.
    holdOn("accent_cell_2");
    auto& back = uitest::require<Gtk::Widget>(window, "common_scaffold_back");
    uitest::clickAsUser(back);
    settle();
    EXPECT_EQ(uitest::findByName(window, "accent_delete"), nullptr);
    EXPECT_NE(uitest::findByName(window, "accent_add"), nullptr);
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(themeProps().primaryColors, after);
    uitest::clickAsUser(back);
    settle();
    EXPECT_EQ(backs, 1);
}

// Relative luminance of an ARGB32 pixel (premultiplied, opaque here), as WCAG defines it.
double luminance(std::uint32_t pixel) {
    auto channel = [pixel](int shift) {
        const double c = static_cast<double>((pixel >> shift) & 0xFF) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(16) + 0.7152 * channel(8) + 0.0722 * channel(0);
}

// The bin over a marked accent colour was drawn in a green as dark as the tonal button under it:
// held down through the X server until the delete control comes, the control's glyph stands
// against its fill at a contrast of at least 3 to 1.
TEST_F(ThemePagesUiTest, TheAccentDeleteGlyphStandsClearOfItsButton) {
    // The client's style sheet and icons, as the window has them.
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    theme::StyleSheetInstaller styles(Gdk::Screen::get_default(),
                                      std::string(source) + "/assets/icons");
    styles.update(ThemeProps{}, theme::kFallbackAccentColor);
    show([](const ScreenDeps& d) { return theme_page::buildThemeView(d); });
    auto& cell = uitest::require<Gtk::Widget>(window, "accent_cell_3");
    uitest::movePointerAsUser(cell);
    uitest::leftButtonAsUser(true);
    Gtk::Widget* del = nullptr;
    EXPECT_TRUE(uitest::runUntil([&] {
        del = uitest::findByName(window, "accent_delete");
        return del != nullptr && del->get_mapped();
    })) << "the long press showed no delete control";
    uitest::leftButtonAsUser(false);
    settle();
    ASSERT_NE(del, nullptr);
    auto image = uitest::renderWidget(*del, 0xFF000000);
    artefact(*del, "theme_accent_delete_glyph");
    image->flush();
    const int width = image->get_width();
    const int height = image->get_height();
    const int stride = image->get_stride();
    const unsigned char* data = image->get_data();
    auto at = [&](int x, int y) {
        return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    };
    // The fill just inside the disc's left edge; the glyph lies in its middle.
    const double fill = luminance(at(width / 2 - std::min(width, height) / 2 + 4, height / 2));
    double best = 1;
    for (int y = height / 4; y < height * 3 / 4; ++y) {
        for (int x = width / 4; x < width * 3 / 4; ++x) {
            const double glyph = luminance(at(x, y));
            best = std::max(best, (std::max(glyph, fill) + 0.05) / (std::min(glyph, fill) + 0.05));
        }
    }
    EXPECT_GE(best, 3.0) << "the glyph is lost in its button";
}

TEST_F(ThemePagesUiTest, PaletteWheelAndHexFieldAgree) {
    show([](const ScreenDeps&) { return Gtk::make_managed<Gtk::Box>(); });
    auto answer = theme_page::showPaletteDialog(*body, std::nullopt);
    auto* palette = topAs<theme_page::PaletteDialog>();
    ASSERT_NE(palette, nullptr);
    theme_page::ColorWheelPicker& picker = palette->picker();
    {
        // The wheel and square as drawn for the start colour: a textless drawing, so a golden.
        auto image = uitest::renderWidget(picker, kPage);
        uitest::saveArtefact(image, "palette_wheel_start");
        const auto result = uitest::compareWithGolden(image, "palette_wheel_start", 3, 0.002);
        EXPECT_TRUE(result.matches) << result.message;
    }
    const std::int64_t colors[] = {0xFF15803D, 0xFFEF4444, 0xFF38BDF8, 0xFFF59E0B,
                                   0xFF64748B, 0xFFFFFFFF, 0xFF000000, 0xFF7F00FF};
    for (std::int64_t color : colors) {
        SCOPED_TRACE(theme_page::hexText(color));
        // Typed: the wheel shows it.
        palette->hexField().set_text(theme_page::hexText(color));
        EXPECT_EQ(picker.color(), color);
        EXPECT_EQ(palette->color(), color);
        // Picked on the wheel and square: the field shows it.
        palette->hexField().set_text("#808080");
        const theme_page::Hsv hsv = theme_page::toHsv(color);
        const theme_page::PickerGeometry g = picker.geometry();
        const double ox = (picker.get_allocated_width() - g.size) / 2;
        const double oy = (picker.get_allocated_height() - g.size) / 2;
        double x = 0, y = 0;
        theme_page::huePoint(g, hsv.h, x, y);
        picker.pickAt(x + ox, y + oy, true);
        theme_page::svPoint(g, hsv.s, hsv.v, x, y);
        picker.pickAt(x + ox, y + oy, true);
        EXPECT_EQ(palette->hexField().get_text(), theme_page::hexText(color));
    }
    // Bad text leaves the colour and shows the error; nothing throws.
    const std::int64_t kept = palette->color();
    for (const std::string& bad :
         {std::string("#abc"), std::string("#1234567"), std::string("#123456789"),
          std::string("#zzzzzz"), std::string(1 << 20, '7')}) {
        SCOPED_TRACE(bad.substr(0, 12));
        palette->hexField().set_text(bad);
        settle();
        EXPECT_EQ(palette->color(), kept);
        EXPECT_TRUE(palette->hexError().get_visible());
    }
    artefact(*layers->topLayer(), "palette_dialog_error");
    palette->hexField().set_text("#7F00FF");
    EXPECT_FALSE(palette->hexError().get_visible());
    uitest::click(uitest::require<Gtk::Widget>(*palette, "palette_confirm"));
    settle();
    ASSERT_TRUE(answer.isCompleted());
    EXPECT_EQ(answer.value(), 0xFF7F00FF);
}

TEST_F(ThemePagesUiTest, ScaleSliderClampsAndIgnoresInputWhileOff) {
    show([](const ScreenDeps& d) { return theme_page::buildThemeView(d); });
    auto& slider = uitest::require<theme_page::ThemeSlider>(window, "text_scale_slider");
    const int width = slider.get_allocated_width();
    // Off: a drag changes nothing.
    uitest::drag(slider, {{-static_cast<double>(width), 0}});
    settle();
    EXPECT_FALSE(theme_page::storedScaleEnabled(themeProps().textScale));
    EXPECT_EQ(theme_page::storedScale(themeProps().textScale), 1.0);
    uitest::click(uitest::require<Gtk::Widget>(window, "text_scale_switch"));
    settle();
    ASSERT_TRUE(theme_page::storedScaleEnabled(themeProps().textScale));
    EXPECT_EQ(theme_page::storedScale(themeProps().textScale), 1.0);
    struct Row {
        const char* name;
        double dx;
        double expected;
    };
    const Row rows[] = {{"past the left end", -2.0 * width, 0.8},
                        {"past the right end", 3.0 * width, 1.4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uitest::drag(slider, {{row.dx / 2, 0}, {row.dx / 2, 0}});
        settle();
        EXPECT_DOUBLE_EQ(theme_page::storedScale(themeProps().textScale), row.expected);
        EXPECT_TRUE(theme_page::storedScaleEnabled(themeProps().textScale));
    }
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Widget>(window, "text_scale_value")), "140%");
    // The blur slider snaps to whole numbers.
    auto& blur = uitest::require<theme_page::ThemeSlider>(window, "orb_blur_slider");
    uitest::drag(blur, {{-0.15 * blur.get_allocated_width(), 0}});
    settle();
    const double stored = themeProps().orbBlur;
    EXPECT_EQ(stored, std::round(stored));
    artefact(window, "theme_page_scaled");
}

TEST_F(ThemePagesUiTest, DiagnosticsCaptureWritesTheReportAndSavesARedactedCopy) {
    Config config = accepted();
    Profile profile = Profile::normal("Home", "http://127.0.0.1:9/sub?token=planted-secret-token");
    profile.id = "p1";
    profile.providerHeaders = Map<std::string, std::string>{
        {"profile-title", "Home"},
        {"pumvale-cabinet", "https://cab.example/?key=0123456789abcdef0123456789abcdef99"}};
    config.profiles = List<Profile>{profile};
    config.currentProfileId = "p1";
    start(std::move(config));
    state_->rememberSetupParams(SetupSnapshot(Map<std::string, AnyValue>{
        {"secret", AnyValue(Json("planted-secret-value"))}, {"mixed-port", AnyValue(Json(7890))}}));
    std::vector<std::pair<std::string, std::string>> saved;
    show([](const ScreenDeps& d) { return developer_page::buildDeveloperView(d); });
    artefact(window, "developer_page");
    const std::string home = env_.environment->paths().homeDirPath().value();

    struct Row {
        const char* name;
        std::optional<std::string> chosen;
    };
    const Row rows[] = {{"saved", std::string(home + "/out/copy.txt")},
                        {"cancelled", std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        developer_page::DeveloperPageOptions options;
        options.saveFile = [&saved, row](std::string name, std::string bytes) {
            saved.emplace_back(name, bytes);
            return async::Future<std::optional<std::string>>::ready(row.chosen);
        };
        auto capture = developer_page::takeDiagnostics(*deps, options);
        settle();
        ASSERT_TRUE(capture.isCompleted());
        ASSERT_FALSE(saved.empty());
        const auto& [name, bytes] = saved.back();
        EXPECT_EQ(name.rfind("diag-", 0), 0u) << name;
        EXPECT_EQ(bytes.find("planted-secret"), std::string::npos);
        EXPECT_EQ(bytes.find("0123456789abcdef0123456789abcdef"), std::string::npos);
        EXPECT_NE(bytes.find("profile-title"), std::string::npos);
        const std::string report = home + "/diag/" + name;
        EXPECT_TRUE(std::filesystem::exists(report));
        ASSERT_FALSE(env_.dialogs.notices.empty());
        EXPECT_EQ(env_.dialogs.notices.back(),
                  "Diagnostics: " + (row.chosen ? *row.chosen : report));
    }
    for (const auto& entry : std::filesystem::directory_iterator(home + "/diag")) {
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find("planted-secret"), std::string::npos) << entry.path();
    }
    // A save dialog that fails is reported as a toast; the report stays.
    developer_page::DeveloperPageOptions failing;
    failing.saveFile = [](std::string, std::string) {
        return async::Future<std::optional<std::string>>::failed(
            std::make_exception_ptr(std::runtime_error("No space left on device")));
    };
    // (The fixture's global state shows safeRun's notices nowhere; its log line is checked.)
    const std::size_t notices = env_.dialogs.notices.size();
    auto capture = developer_page::takeDiagnostics(*deps, failing);
    settle();
    ASSERT_TRUE(capture.isCompleted());
    EXPECT_FALSE(capture.hasError());
    EXPECT_NE(consoleText().find("[safeRun] No space left on device"), std::string::npos);
    EXPECT_EQ(env_.dialogs.notices.size(), notices);
    EXPECT_TRUE(std::filesystem::exists(home + "/diag/diag-latest.txt"));
    // A diag folder that cannot be made (a file stands in its place) fails cleanly too.
    std::filesystem::remove_all(home + "/diag");
    std::ofstream(home + "/diag") << "not a folder";
    auto blocked = developer_page::takeDiagnostics(*deps, failing);
    settle();
    ASSERT_TRUE(blocked.isCompleted());
    EXPECT_FALSE(blocked.hasError());
    EXPECT_TRUE(std::filesystem::is_regular_file(home + "/diag"));
    EXPECT_EQ(env_.dialogs.notices.size(), notices);
    const std::string log = consoleText();
    const std::size_t line = log.rfind("[safeRun] ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.find("diag", line), std::string::npos);
}

TEST_F(ThemePagesUiTest, ClearDataStartsAtOnceAndTheClientKeepsRunning) {
    Config config = accepted();
    config.appSetting.developerMode = true;
    start(std::move(config));
    show([](const ScreenDeps& d) { return developer_page::buildDeveloperView(d); });
    uitest::click(uitest::require<Gtk::Widget>(window, "pv_dev_clear"));
    settle();
    settle();
    // No question was asked and the page stays.
    EXPECT_TRUE(env_.dialogs.messages.empty());
    EXPECT_NE(uitest::findByName(window, "pv_dev_crash"), nullptr);
    // Past the pause between the core's shutdown and the wipe, the client runs on the default
    // configuration: developer mode is off in the repository and in the settings every screen
    // reads, and nothing writes the old value back into the cleared preference store.
    loop_.advance(std::chrono::seconds(1));
    settle();
    ASSERT_TRUE(logged("handleClear completed")) << consoleText();
    EXPECT_FALSE(state_->config().appSetting.developerMode);
    EXPECT_FALSE(container_->read(providers::appSettingProvider).developerMode);
    EXPECT_EQ(state_->config(), Config{});
    loop_.advance(std::chrono::seconds(10));
    settle();
    EXPECT_FALSE(state_->config().appSetting.developerMode);
    EXPECT_FALSE(container_->read(providers::appSettingProvider).developerMode);
    // Later log lines and core calls after the logger closed and the core stopped do no harm.
    env_.environment->print().log("a line after clear data");
    uitest::click(uitest::require<Gtk::Widget>(window, "pv_dev_crash"));
    settle();
    EXPECT_EQ(consoleText().find("[uncaught]"), std::string::npos);
}

TEST_F(ThemePagesUiTest, HeadersViewerShowsOnlyRedactedValues) {
    Config config = accepted();
    Profile profile = Profile::normal("Home", "http://127.0.0.1:9/sub");
    profile.id = "p1";
    profile.providerHeaders = Map<std::string, std::string>{
        {"profile-title", "Home"},
        {"support-url", "https://help.example/t/0123456789abcdef0123456789abcdef42"},
        {"pumvale-cabinet", "https://cab.example/?token=0123456789abcdef0123456789abcdef77"}};
    config.profiles = List<Profile>{profile};
    config.currentProfileId = "p1";
    start(std::move(config));
    show([](const ScreenDeps& d) { return developer_page::buildHeadersViewer(d); });
    artefact(window, "developer_headers");
    const DiagnosticsHeaders expected = redactHeadersForDiagnostics(
        {profile.providerHeaders.entries().begin(), profile.providerHeaders.entries().end()});
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        Gtk::Widget& row = uitest::require<Gtk::Widget>(window, "dev_header_" + std::to_string(i));
        uitest::click(row);
        settle();
        EXPECT_EQ(clipText(), expected[i].second);
        EXPECT_EQ(clipText().find("0123456789abcdef0123456789abcdef"), std::string::npos);
    }
    // Without a profile: "No data".
    container_->read(providers::currentProfileIdProvider.notifier()).setState(std::nullopt);
    settle();
    EXPECT_NE(uitest::findByName(window, "dev_headers_empty"), nullptr);
}

TEST_F(ThemePagesUiTest, ManualCheckShowsTheSheetOrTheRightNoticeForEachResult) {
    struct Row {
        const char* name;
        std::optional<std::string> manifest;
        std::optional<std::string> notice;
    };
    const Row rows[] = {
        {"newer build",
         R"({"version":"v2.1.0","build":120,"notes":["Faster start","Fixes"],"mandatory":true,"platforms":{"linux-amd64":{"url":"https://dl.example/v.tar"}}})",
         std::nullopt},
        {"same build",
         R"({"version":"v2.0.0","build":7,"platforms":{"linux-amd64":{"url":"https://dl.example/v.tar"}}})",
         "The current application is already the latest version"},
        // The test's update address is the built-in placeholder: no source is set.
        {"no manifest", std::nullopt, "No update source is set, so updates cannot be checked"},
    };
    show([](const ScreenDeps&) { return Gtk::make_managed<Gtk::Box>(); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manifest = row.manifest
                       ? AppUpdatePorts::Manifest(nlohmann::ordered_json::parse(*row.manifest))
                       : std::nullopt;
        const std::size_t messages = env_.dialogs.messages.size();
        checkAppUpdateManually(*body, *deps);
        settle();
        settle();
        const AppUpdateState state = container_->read(updates->appUpdateProvider);
        EXPECT_NE(state.status, AppUpdateStatus::checking);
        if (!row.notice) {
            ASSERT_NE(layers->topContent(), nullptr);
            EXPECT_EQ(
                uitest::textOf(uitest::require<Gtk::Widget>(*layers->topLayer(), "update_heading")),
                "Vostrel 2.1.0");
            EXPECT_NE(uitest::findByName(*layers->topLayer(), "update_mandatory"), nullptr);
            // The body lies in the bottom sheet's frame: its handle and its title.
            Gtk::Widget& frame =
                uitest::require<Gtk::Widget>(*layers->topLayer(), "update_sheet_frame");
            EXPECT_NE(uitest::findByName(frame, "sheet_drag_handle"), nullptr);
            EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Widget>(frame, "sheet_title")),
                      "New version");
            EXPECT_NE(uitest::findByName(frame, "update_heading"), nullptr);
            // As drawn: the handle stands out in its colour above the title, over the sheet.
            Gtk::Widget& handle = uitest::require<Gtk::Widget>(frame, "sheet_drag_handle");
            Gtk::Widget& title = uitest::require<Gtk::Widget>(frame, "sheet_title");
            int hx = -1;
            int hy = -1;
            int tx = -1;
            int ty = -1;
            ASSERT_TRUE(handle.translate_coordinates(*layers->topLayer(), 16, 2, hx, hy));
            ASSERT_TRUE(title.translate_coordinates(*layers->topLayer(), 0, 0, tx, ty));
            EXPECT_LT(hy, ty);
            auto drawn = uitest::renderWidget(*layers->topLayer(), kPage);
            drawn->flush();
            const auto* line = reinterpret_cast<const std::uint32_t*>(drawn->get_data() +
                                                                      hy * drawn->get_stride());
            EXPECT_EQ(line[hx] | 0xFF000000u,
                      widgets::ambientTheme(handle).colorScheme.onSurfaceVariant | 0xFF000000u);
            artefact(*layers->topLayer(), "update_sheet");
            uitest::click(uitest::require<Gtk::Widget>(*layers->topLayer(), "update_download"));
            settle();
            settle();
            EXPECT_EQ(openedUrls.size(), 1u);
            const AppSettingProps settings = container_->read(providers::appSettingProvider);
            EXPECT_EQ(settings.updateSnoozedVersion, "2.1.0");
            EXPECT_EQ(env_.dialogs.messages.size(), messages);
        } else {
            ASSERT_EQ(env_.dialogs.messages.size(), messages + 1);
            EXPECT_EQ(env_.dialogs.messages.back().text, *row.notice);
            EXPECT_FALSE(env_.dialogs.messages.back().cancelable);
        }
    }
    EXPECT_EQ(manifestFetches, 3);
}

// The manual check over the client's own HTTP stack against a loopback manifest server: each
// way a check ends (a newer build, the same build, no build for this platform, a missing or
// malformed manifest, one over the size limit, release notes of 10,000 lines) shows the sheet or
// the matching notice, and the state never stays "checking".
TEST_F(ThemePagesUiTest, ManualCheckAgainstALoopbackManifestServer) {
    vostrel::testing::TestServer server;
    auto overrides = std::make_shared<const VostrelHttpOverrides>(HttpStateReaders{
        .userAgent = [] { return std::string("vostrel-test"); },
        .startTime = [] { return std::optional<async::WallTime>(); },
        .mixedPort = [] { return std::int64_t{7890}; },
        .coreRunning = [] { return false; },
    });
    Request request(overrides, loop_.clock());
    endpoints.manifestUrl = server.url("/update.json");
    fetch = [&request](std::vector<std::string> urls, bool viaProxy) {
        return request.fetchFirstUpdateManifest(std::move(urls), viaProxy);
    };

    const auto manifestWith = [](const std::string& version, int build, const char* platform,
                                 nlohmann::ordered_json notes) {
        nlohmann::ordered_json m;
        m["version"] = version;
        m["build"] = build;
        m["notes"] = std::move(notes);
        m["platforms"][platform]["url"] = "https://dl.example/v.tar";
        return m.dump();
    };
    nlohmann::ordered_json manyNotes = nlohmann::ordered_json::array();
    for (int i = 0; i < 10000; ++i) {
        manyNotes.push_back("fix " + std::to_string(i));
    }
    const std::string latest = "The current application is already the latest version";
    const std::string failed = "Couldn't check for updates. Check your connection and try again";
    struct Row {
        const char* name;
        vostrel::testing::Reply reply;
        AppUpdateStatus status;
        std::optional<std::string> notice;
    };
    const std::vector<Row> rows = {
        {"newer build",
         {200, manifestWith("v2.1.0", 120, "linux-amd64", {"Faster start"})},
         AppUpdateStatus::available,
         std::nullopt},
        {"same build",
         {200, manifestWith("v2.0.0", 7, "linux-amd64", {})},
         AppUpdateStatus::upToDate,
         latest},
        {"no build for this platform",
         {200, manifestWith("v2.2.0", 130, "other-arm", {})},
         AppUpdateStatus::upToDate,
         latest},
        {"not found", {404, "missing"}, AppUpdateStatus::checkFailed, failed},
        {"malformed",
         {200, R"({"version":"v2.3.0","build":)"},
         AppUpdateStatus::checkFailed,
         failed},
        {"1 MB of notes",
         {200, manifestWith("v2.4.0", 140, "linux-amd64", {std::string(1 << 20, 'n')})},
         AppUpdateStatus::checkFailed,
         failed},
        {"10,000 note lines",
         {200, manifestWith("v2.5.0", 150, "linux-amd64", manyNotes)},
         AppUpdateStatus::available,
         std::nullopt},
    };
    show([](const ScreenDeps&) { return Gtk::make_managed<Gtk::Box>(); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.serve("/update.json", row.reply);
        const std::size_t requests = server.requestCount("/update.json");
        const std::size_t messages = env_.dialogs.messages.size();
        checkAppUpdateManually(*body, *deps);
        ASSERT_TRUE(uitest::runUntil(
            [&] {
                async::runUntilIdle();
                return env_.dialogs.messages.size() > messages || layers->topContent() != nullptr;
            },
            std::chrono::seconds(30)));
        settle();
        EXPECT_EQ(server.requestCount("/update.json"), requests + 1);
        const AppUpdateState state = container_->read(updates->appUpdateProvider);
        EXPECT_EQ(state.status, row.status);
        if (row.notice) {
            ASSERT_EQ(env_.dialogs.messages.size(), messages + 1);
            EXPECT_EQ(env_.dialogs.messages.back().text, *row.notice);
            EXPECT_EQ(layers->topContent(), nullptr);
        } else {
            ASSERT_NE(layers->topContent(), nullptr);
            EXPECT_NE(uitest::findByName(*layers->topLayer(), "update_heading"), nullptr);
            EXPECT_EQ(env_.dialogs.messages.size(), messages);
            // Closing the sheet any way postpones the offered version.
            EXPECT_TRUE(layers->dismissTop());
            ASSERT_TRUE(uitest::runUntil([&] {
                settle();
                return layers->openCount() == 0;
            }));
            EXPECT_EQ(container_->read(providers::appSettingProvider).updateSnoozedVersion,
                      state.info ? state.info->version : std::string("?"));
        }
    }
}

TEST_F(ThemePagesUiTest, AboutPageShowsVersionAndCore) {
    show([](const ScreenDeps& d) { return about_page::buildAboutView(d); });
    artefact(window, "about_page");
    // The page's content starts below the app bar.
    int x = 0;
    int y = 0;
    ASSERT_TRUE(uitest::require<Gtk::Widget>(window, "about_name")
                    .translate_coordinates(*scaffold, 0, 0, x, y));
    EXPECT_GE(y, static_cast<int>(widgets::kAppBarHeight));
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Widget>(window, "about_core")), "Core: 1.19.31");
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Widget>(window, "about_name")), "Vostrel");
}

}  // namespace
}  // namespace vostrel::pages
