#pragma once
// The pieces every settings page is made of: a row that rebuilds when what it watches changes,
// the switch, lock and banner looks of the provider-managed rows, the reset button of an app bar,
// the confirmation before a reset, the texts of the validation errors, and the list and map
// editor bodies that store each change (after checking it) and show what was stored.
//
// Ownership: every widget returned is a Gtk::make_managed widget. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/screens.h"
#include "app/pages/tools/settings_model.h"
#include "app/widgets/gtk/list_item.h"
#include "platform/reactive/reactive.h"

namespace vostrel::pages::settings {

// The text of a message key in the current language.
std::string text(std::string_view key);
// The localised message for `error` of the field labelled `label`.
std::string fieldErrorText(FieldError error, const std::string& label);
// An input dialog validator from a pure one.
widgets::Validator validatorOf(std::optional<FieldError> (*validate)(const std::string&),
                               std::string label);

// A box named `name` that holds what `build` returns and builds it again whenever something
// `build` watched through the Ref changes.
Gtk::Widget* boundRow(const ScreenDeps& deps, const std::string& name,
                      std::function<Gtk::Widget*(reactive::Ref&)> build);

// A list row named `<name>_row`.
widgets::ListItem* makeRow(const std::string& name, widgets::ListItemOptions options);
// An icon of the icon set at size 24 in the on-surface-variant colour.
Gtk::Widget* rowIcon(const std::string& name);

// A switch row; without `changed` the switch shows disabled.
widgets::ListItem* switchRow(const std::string& name, std::string title,
                             std::optional<std::string> subtitle, bool value,
                             std::function<void(bool)> changed,
                             std::optional<std::string> icon = std::nullopt);

// While `locked`: the row at half opacity, its own tap removed, and an input-absorbing layer
// over it, so neither the row nor its switch or dialog reacts. Returns what to show.
Gtk::Widget* lockable(widgets::ListItem* row, bool locked);

// The banner under an override switch while the override is off: an information icon and the
// `managedByProvider` text in the primary colour on the highest surface container at half
// alpha.
Gtk::Widget* managedBanner();
// An override switch row with the banner under it while `value` is off.
Gtk::Widget* overrideRow(const std::string& name, std::string title, std::string subtitle,
                         bool value, std::function<void(bool)> changed);

// The app bar's reset button: the reset icon, the tooltip `reset`.
Gtk::Widget* resetButton(std::function<void()> onPressed);
// Asks with the title `reset` and the message `resetTip`; runs `confirmed` only on true.
void confirmReset(const ScreenDeps& deps, std::function<void()> confirmed);

// Refuses a change that checkListEntries or checkMapEntries rejects: logs it, shows the notice
// and answers false.
bool acceptListChange(const ScreenDeps& deps, const std::string& label,
                      const std::vector<std::string>& items);
bool acceptMapChange(const ScreenDeps& deps, const std::string& label,
                     const std::vector<std::pair<std::string, std::string>>& entries);

// The list editor over the list `read` watches; each accepted change goes to `write`.
Gtk::Widget* listEditor(const ScreenDeps& deps, const std::string& name, std::string title,
                        std::function<std::vector<std::string>(reactive::Ref&)> read,
                        std::function<void(std::vector<std::string>)> write);
// The map editor: keys as titles, values as subtitles.
Gtk::Widget* mapEditor(
    const ScreenDeps& deps, const std::string& name, std::string title,
    std::function<std::vector<std::pair<std::string, std::string>>(reactive::Ref&)> read,
    std::function<void(std::vector<std::pair<std::string, std::string>>)> write);

// The rows in a section (header when titled, flat dividers between rows), as one column.
Gtk::Widget* section(const std::vector<Gtk::Widget*>& rows,
                     const std::optional<std::string>& title = std::nullopt);

}  // namespace vostrel::pages::settings
