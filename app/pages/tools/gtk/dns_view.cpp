// The DNS page: the DNS override switch, then the DNS options and the fallback-filter options.
// Every row writes one field of the patch's DNS section (or of its fallback filter) through a
// nested copy; no row is ever locked.
#include <gtkmm/box.h>

#include "app/pages/tools/gtk/settings_pages.h"
#include "app/pages/tools/gtk/settings_rows.h"
#include "app/providers/config.h"
#include "platform/common/enum_table.h"

namespace vostrel::pages {

namespace {

using settings::boundRow;
using settings::makeRow;
using settings::text;

// A field of the DNS section, or of its fallback filter.
template <class T>
struct DnsField {
    // One of the two pointers has to be set, and it decides where the value lives.
    // `B{&Dns::enable}` leaves `filter` null and means the DNS section; `B{nullptr,
    // &FallbackFilter::geoip}` means the fallback filter. If both were set, `dns` would win,
    // because read() and write() test it first.
    T Dns::*dns = nullptr;
    T FallbackFilter::*filter = nullptr;

    T read(const ClashConfig& c) const { return dns ? c.dns.*dns : c.dns.fallbackFilter.*filter; }
    // Leaves `c` as it is and returns a new config. Writing `true` through `B{&Dns::ipv6}` copies
    // the DNS section, sets `ipv6` in the copy and passes the copy to withDns(), so the section's
    // other fields keep their values.
    ClashConfig write(const ClashConfig& c, T value) const {
        if (dns) {
            Dns next = c.dns;
            next.*dns = std::move(value);
            return withDns(c, std::move(next));
        }
        // Starts from the stored filter, not from a fresh one, so changing `geoipCode` keeps
        // `geosite`, `ipcidr` and `domain`.
        FallbackFilter next = c.dns.fallbackFilter;
        next.*filter = std::move(value);
        return withFallbackFilter(c, std::move(next));
    }
};

// The new config is computed from the one updateState() passes in, not from one remembered when
// the row was built. An edit made meanwhile in another row is therefore kept.
template <class T>
void writeField(const ScreenDeps& deps, DnsField<T> field, T value) {
    deps.ref.read(providers::patchClashConfigProvider.notifier())
        .updateState([&](const ClashConfig& c) { return field.write(c, value); });
}

// Narrows the watch to the one field. The selector holds `field` by value because it can be used
// after this call has returned.
template <class T>
T watchField(reactive::Ref& ref, DnsField<T> field) {
    return ref.watch(providers::patchClashConfigProvider.select(
        [field](const ClashConfig& c) { return field.read(c); }));
}

// The builder captures by copy, including `name`, which comes in as a reference, so it can run
// again after the caller's strings are gone. Only the value is read anew on each run.
Gtk::Widget* dnsSwitchItem(const ScreenDeps& deps, const std::string& name, std::string title,
                           std::optional<std::string> subtitle, DnsField<bool> field) {
    return boundRow(deps, name, [=](reactive::Ref& ref) -> Gtk::Widget* {
        return settings::switchRow(name, title, subtitle, watchField(ref, field),
                                   [deps, field](bool next) { writeField(deps, field, next); });
    });
}

// `title` serves three times: on the row, on the input dialog, and as the field name handed to the
// validator for its error text.
Gtk::Widget* dnsInputItem(const ScreenDeps& deps, const std::string& name, std::string title,
                          DnsField<std::string> field) {
    return boundRow(deps, name, [=](reactive::Ref& ref) -> Gtk::Widget* {
        const std::string value = watchField(ref, field);
        widgets::ListItemOptions row;
        row.titleText = title;
        row.subtitleText = value;
        row.padding = widgets::Insets{16, 0, 16, 0};
        // The delegate is made together with the row, so after a change the dialog starts from the
        // new value and not from the one first shown.
        auto input = std::make_shared<widgets::InputDelegate>(
            title, value, [deps, field](std::optional<std::string> answer) {
                // An empty optional means that no answer was given. validateNonEmpty() returns an
                // error or nothing, so `!` here means the text passed. The same check also runs in
                // the dialog as its validator; an answer that fails here leaves the stored value
                // alone.
                if (answer && !validateNonEmpty(*answer)) {
                    writeField(deps, field, *answer);
                }
            });
        input->validator = settings::validatorOf(&validateNonEmpty, title);
        row.delegate = input;
        return makeRow(name, std::move(row));
    });
}

// `title` gives the row's and the page's title from the current texts.
Gtk::Widget* dnsListItem(const ScreenDeps& deps, const std::string& name,
                         const std::function<std::string()>& title,
                         std::optional<std::string> subtitle, DnsField<List<std::string>> field) {
    // The row shows a fixed title and subtitle, not the list's content, so it needs no boundRow().
    // The watching is done inside the editor.
    widgets::ListItemOptions row;
    row.titleText = title();
    row.subtitleText = std::move(subtitle);
    row.padding = widgets::Insets{16, 0, 16, 0};
    // `title` is passed on as a function and called again when the page opens, so the page does
    // not depend on the string the row was built with.
    row.delegate = std::make_shared<widgets::OpenDelegate>(title, [deps, name, title, field] {
        // The editor's name comes from the row's: "FallbackItem" opens "FallbackItem_editor". The
        // first callback supplies the items by watching the field; the second takes the edited
        // list back.
        return settings::listEditor(
            deps, name + "_editor", title(),
            [field](reactive::Ref& ref) { return watchField(ref, field).vector(); },
            [deps, field](std::vector<std::string> items) {
                // The edited list replaces the stored one as a whole, so a removed item needs no
                // handling of its own.
                writeField(deps, field, List<std::string>(std::move(items)));
            });
    });
    return makeRow(name, std::move(row));
}

// The counterpart of dnsListItem() for the one field that holds pairs. It has its own function
// because it needs mapEditor() and a conversion between Map and a vector of pairs.
Gtk::Widget* nameserverPolicyItem(const ScreenDeps& deps) {
    const DnsField<Map<std::string, std::string>> field{&Dns::nameserverPolicy, nullptr};
    widgets::ListItemOptions row;
    row.titleText = text("nameserverPolicy");
    row.subtitleText = text("nameserverPolicyDesc");
    row.padding = widgets::Insets{16, 0, 16, 0};
    row.delegate = std::make_shared<widgets::OpenDelegate>(
        [] { return text("nameserverPolicy"); },
        [deps, field] {
            return settings::mapEditor(
                deps, "NameserverPolicyItem_editor", text("nameserverPolicy"),
                [field](reactive::Ref& ref) { return watchField(ref, field).entries(); },
                [deps, field](std::vector<std::pair<std::string, std::string>> entries) {
                    // The map is rebuilt from the editor's pairs and replaces the stored one, so
                    // entries deleted in the editor disappear from the config too.
                    writeField(deps, field, Map<std::string, std::string>(std::move(entries)));
                });
        });
    return makeRow("NameserverPolicyItem", std::move(row));
}

// The names on the row and in the dialog both come from enumName(), so they cannot differ. They
// are not looked up through text().
Gtk::Widget* dnsModeItem(const ScreenDeps& deps) {
    const DnsField<DnsMode> field{&Dns::enhancedMode, nullptr};
    return boundRow(deps, "DnsModeItem", [deps, field](reactive::Ref& ref) -> Gtk::Widget* {
        const DnsMode mode = watchField(ref, field);
        widgets::ListItemOptions row;
        row.titleText = text("dnsMode");
        row.subtitleText = std::string(enumName(mode));
        row.padding = widgets::Insets{16, 0, 16, 0};
        row.delegate = std::make_shared<widgets::OptionsDelegate<DnsMode>>(
            text("dnsMode"),
            std::vector<DnsMode>{DnsMode::normal, DnsMode::fakeIp, DnsMode::redirHost,
                                 DnsMode::hosts},
            mode, [](const DnsMode& m) { return std::string(enumName(m)); },
            [deps, field](std::optional<DnsMode> chosen) {
                // Closing the dialog without a choice keeps the stored mode.
                if (chosen) {
                    writeField(deps, field, *chosen);
                }
            });
        return makeRow("DnsModeItem", std::move(row));
    });
}

// This flag has a provider of its own and is not part of the patch, so the new value is set
// directly, with no config to copy.
Gtk::Widget* dnsOverrideItem(const ScreenDeps& deps) {
    return boundRow(deps, "OverrideItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        return settings::switchRow(
            "OverrideItem", text("overrideDns"), text("overrideDnsDesc"),
            ref.watch(providers::overrideDnsProvider), [deps](bool next) {
                deps.ref.read(providers::overrideDnsProvider.notifier()).setState(next);
            });
    });
}

}  // namespace

Gtk::Widget* buildDnsView(const ScreenDeps& deps) {
    using L = DnsField<List<std::string>>;
    using B = DnsField<bool>;
    using S = DnsField<std::string>;
    // The override switch goes in ahead of the sections and without a heading.
    std::vector<Gtk::Widget*> views = {dnsOverrideItem(deps)};
    // The order in this list is the order on the page. Each entry ties a widget name to one member
    // pointer, and the template argument makes the compiler reject a field of the wrong type.
    const std::vector<Gtk::Widget*> options = {
        dnsSwitchItem(deps, "StatusItem", text("status"), text("statusDesc"), B{&Dns::enable}),
        dnsInputItem(deps, "ListenItem", text("listen"), S{&Dns::listen}),
        dnsSwitchItem(deps, "UseHostsItem", text("useHosts"), std::nullopt, B{&Dns::useHosts}),
        dnsSwitchItem(deps, "UseSystemHostsItem", text("useSystemHosts"), std::nullopt,
                      B{&Dns::useSystemHosts}),
        dnsSwitchItem(deps, "IPv6Item", "IPv6", std::nullopt, B{&Dns::ipv6}),
        dnsSwitchItem(deps, "RespectRulesItem", text("respectRules"), text("respectRulesDesc"),
                      B{&Dns::respectRules}),
        dnsSwitchItem(deps, "PreferH3Item", text("preferH3"), text("preferH3Desc"),
                      B{&Dns::preferH3}),
        dnsModeItem(deps),
        dnsInputItem(deps, "FakeIpRangeItem", text("fakeipRange"), S{&Dns::fakeIpRange}),
        dnsListItem(
            deps, "FakeIpFilterItem", [] { return text("fakeipFilter"); }, std::nullopt,
            L{&Dns::fakeIpFilter}),
        dnsListItem(
            deps, "DefaultNameserverItem", [] { return text("defaultNameserver"); },
            text("defaultNameserverDesc"), L{&Dns::defaultNameserver}),
        nameserverPolicyItem(deps),
        dnsListItem(
            deps, "NameserverItem", [] { return text("nameserver"); }, text("nameserverDesc"),
            L{&Dns::nameserver}),
        dnsListItem(
            deps, "FallbackItem", [] { return text("fallback"); }, text("fallbackDesc"),
            L{&Dns::fallback}),
        dnsListItem(
            deps, "ProxyServerNameserverItem", [] { return text("proxyNameserver"); },
            text("proxyNameserverDesc"), L{&Dns::proxyServerNameserver}),
    };
    // The section's widgets are appended to one flat list, so the override switch and both
    // sections scroll together.
    for (Gtk::Widget* view : widgets::generateSection(options, text("options"))) {
        views.push_back(view);
    }
    // The leading `nullptr` in these fields sends reads and writes to the fallback filter. The
    // GeoIP switch does not hide or disable the rows below it.
    const std::vector<Gtk::Widget*> filter = {
        dnsSwitchItem(deps, "GeoipItem", "Geoip", std::nullopt, B{nullptr, &FallbackFilter::geoip}),
        dnsInputItem(deps, "GeoipCodeItem", text("geoipCode"),
                     S{nullptr, &FallbackFilter::geoipCode}),
        dnsListItem(
            deps, "GeositeItem", [] { return std::string("Geosite"); }, std::nullopt,
            L{nullptr, &FallbackFilter::geosite}),
        dnsListItem(
            deps, "IpcidrItem", [] { return text("ipcidr"); }, std::nullopt,
            L{nullptr, &FallbackFilter::ipcidr}),
        dnsListItem(
            deps, "DomainItem", [] { return text("domain"); }, std::nullopt,
            L{nullptr, &FallbackFilter::domain}),
    };
    for (Gtk::Widget* view : widgets::generateSection(filter, text("fallbackFilter"))) {
        views.push_back(view);
    }
    auto* list = widgets::generateListView(views);
    list->set_name("DnsListView");
    list->set_vexpand(true);
    return list;
}

}  // namespace vostrel::pages
