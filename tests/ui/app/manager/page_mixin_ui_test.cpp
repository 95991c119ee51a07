// The page mixin: after the frame, a page's actions go into the app bar of the scaffold around
// it; a page outside any scaffold, or one gone before the frame, changes nothing.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/gtk/page_mixin.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel {
namespace {

class ActionsPage final : public PageMixin {
  public:
    explicit ActionsPage(int count) : count_(count) {}
    std::vector<Gtk::Widget*> actions() override {
        std::vector<Gtk::Widget*> made;
        for (int i = 0; i < count_; ++i) {
            made.push_back(Gtk::make_managed<Gtk::Button>("action " + std::to_string(i)));
        }
        return made;
    }

  private:
    int count_;
};

widgets::CommonScaffold* makeScaffold(Gtk::Widget* body) {
    widgets::CommonScaffoldOptions options;
    options.effects.log = [](const std::string&) {};
    options.effects.showError = [](const std::string&, const std::string&) {};
    options.effects.errorTitle = [] { return std::string("Error"); };
    options.effects.genericErrorMessage = [] { return std::string("Something went wrong"); };
    options.effects.mapError = [](const std::string&) { return std::optional<std::string>(); };
    return Gtk::make_managed<widgets::CommonScaffold>(body, std::move(options));
}

TEST(PageMixinTest, APageInstallsItsActionsInTheScaffoldAroundItAfterTheFrame) {
    uitest::initUiTest();
    Gtk::Window window;
    auto* page = Gtk::make_managed<Gtk::Box>();
    widgets::CommonScaffold* scaffold = makeScaffold(page);
    window.add(*scaffold);
    window.show_all();
    uitest::settle();
    EXPECT_EQ(commonScaffoldOf(*page), scaffold);

    ActionsPage withTwo(2);
    withTwo.initPageState(*page);
    EXPECT_EQ(scaffold->state().installedActionCount(), 0u);  // not before the frame
    uitest::settle();
    EXPECT_EQ(scaffold->state().installedActionCount(), 2u);

    // Outside any scaffold: nothing, and no failure.
    Gtk::Box loose;
    EXPECT_EQ(commonScaffoldOf(loose), nullptr);
    withTwo.initPageState(loose);
    uitest::settle();
    EXPECT_EQ(scaffold->state().installedActionCount(), 2u);

    // A page state gone before the frame installs nothing.
    auto gone = std::make_unique<ActionsPage>(3);
    gone->initPageState(*page);
    gone.reset();
    uitest::settle();
    EXPECT_EQ(scaffold->state().installedActionCount(), 2u);
}

}  // namespace
}  // namespace vostrel
