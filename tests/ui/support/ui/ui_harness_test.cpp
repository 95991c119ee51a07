// The harness's own checks: image comparison and finding widgets.

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "tests/support/ui/ui_harness.h"

namespace vostrel::uitest {
namespace {

// An opaque image of one colour in which only the red channel varies, so the deltas below come
// from that channel alone.
Cairo::RefPtr<Cairo::ImageSurface> filled(int width, int height, double red) {
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    auto cr = Cairo::Context::create(image);
    cr->set_source_rgb(red, 0, 0);
    cr->paint();
    return image;
}

// One pixel of 100 is raised from red 100 to 103. Tolerance 2 rejects it and tolerance 3 accepts
// it. With tolerance 2 and an allowed fraction of 0.01 it passes again, so a share exactly at the
// limit still matches.
TEST(ImageComparison, ToleranceAndDifferingFractionDecide) {
    const auto expected = filled(10, 10, 100 / 255.0);
    const auto actual = filled(10, 10, 100 / 255.0);
    {
        auto cr = Cairo::Context::create(actual);
        cr->set_source_rgb(103 / 255.0, 0, 0);
        cr->rectangle(0, 0, 1, 1);
        cr->fill();
    }
    const ImageComparison strict = compareImages(actual, expected, 2);
    EXPECT_FALSE(strict.matches);
    EXPECT_EQ(strict.differingPixels, 1u);
    EXPECT_EQ(strict.maxChannelDelta, 3);
    EXPECT_FALSE(strict.message.empty());
    EXPECT_TRUE(compareImages(actual, expected, 3).matches);
    EXPECT_TRUE(compareImages(actual, expected, 2, 0.01).matches);

    // Tolerance 255 accepts every colour difference, which leaves the extra row as the only
    // possible reason to fail.
    const ImageComparison sized = compareImages(filled(10, 11, 0), expected, 255);
    EXPECT_FALSE(sized.matches);
    EXPECT_NE(sized.message.find("size"), std::string::npos);
}

// The label sits two boxes deep, so a search of direct children alone would miss it.
TEST(FindByName, SearchesNestedChildrenAndReadsLabels) {
    initUiTest();
    Gtk::Box outer;
    Gtk::Box inner;
    Gtk::Label label("Deep");
    label.set_name("pv_deep");
    inner.pack_start(label);
    outer.pack_start(inner);
    EXPECT_EQ(findByName(outer, "pv_deep"), &label);
    EXPECT_EQ(textOf(require<Gtk::Label>(outer, "pv_deep")), "Deep");
    EXPECT_EQ(findByName(outer, "pv_missing"), nullptr);
}

}  // namespace
}  // namespace vostrel::uitest
