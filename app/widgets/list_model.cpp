#include "app/widgets/list_model.h"

#include <algorithm>
#include <cmath>

namespace vostrel::widgets {

double scrollOffsetToShow(double rowTop, double contentHeight, double viewportHeight) {
    if (!std::isfinite(rowTop) || !std::isfinite(contentHeight) || !std::isfinite(viewportHeight)) {
        return 0;
    }
    const double furthest = std::max(0.0, contentHeight - viewportHeight);
    return std::clamp(rowTop, 0.0, furthest);
}

std::vector<SectionSlot> sectionLayout(std::size_t rows, const std::optional<std::string>& title) {
    std::vector<SectionSlot> slots;
    if (rows == 0) {
        return slots;
    }
    if (title) {
        slots.push_back({SectionSlot::Kind::header, 0});
    }
    for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0) {
            slots.push_back({SectionSlot::Kind::divider, 0});
        }
        slots.push_back({SectionSlot::Kind::row, i});
    }
    return slots;
}

std::vector<std::string> listWithAdded(std::vector<std::string> items, std::string text) {
    items.push_back(std::move(text));
    return items;
}

std::vector<std::string> listWithEdited(std::vector<std::string> items, const std::string& edited,
                                        std::string text) {
    auto found = std::find(items.begin(), items.end(), edited);
    if (found != items.end()) {
        *found = std::move(text);
    }
    return items;
}

std::vector<std::string> listWithDeleted(std::vector<std::string> items,
                                         const std::string& deleted) {
    auto found = std::find(items.begin(), items.end(), deleted);
    if (found != items.end()) {
        items.erase(found);
    }
    return items;
}

bool listAccepts(const std::vector<std::string>& items, const std::string& text,
                 const std::optional<std::string>& editing) {
    if (editing && *editing == text) {
        return true;
    }
    return std::find(items.begin(), items.end(), text) == items.end();
}

MapEntries mapWithAdded(MapEntries entries, std::pair<std::string, std::string> entry) {
    entries.push_back(std::move(entry));
    return mapFromEntries(entries);
}

MapEntries mapWithEdited(MapEntries entries, const std::string& editedKey,
                         std::pair<std::string, std::string> entry) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& held) { return held.first == editedKey; });
    if (found != entries.end()) {
        *found = std::move(entry);
    }
    return mapFromEntries(entries);
}

MapEntries mapWithDeleted(MapEntries entries, const std::pair<std::string, std::string>& deleted) {
    auto found = std::find(entries.begin(), entries.end(), deleted);
    if (found != entries.end()) {
        entries.erase(found);
    }
    return entries;
}

bool mapAcceptsKey(const MapEntries& entries, const std::string& key,
                   const std::optional<std::string>& editingKey) {
    if (editingKey && *editingKey == key) {
        return true;
    }
    return std::none_of(entries.begin(), entries.end(),
                        [&](const auto& held) { return held.first == key; });
}

MapEntries mapFromEntries(const MapEntries& entries) {
    MapEntries map;
    for (const auto& entry : entries) {
        auto found = std::find_if(map.begin(), map.end(),
                                  [&](const auto& held) { return held.first == entry.first; });
        if (found != map.end()) {
            found->second = entry.second;
        } else {
            map.push_back(entry);
        }
    }
    return map;
}

}  // namespace vostrel::widgets
