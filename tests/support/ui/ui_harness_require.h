#pragma once
// Template body of uitest::require (included at the end of ui_harness.h).

#include <gtest/gtest.h>

namespace vostrel::uitest {

template <class W>
W& require(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* found = findByName(root, name);
    if (!found)
        throw std::runtime_error("no widget named \"" + name + "\"");
    W* typed = dynamic_cast<W*>(found);
    if (!typed)
        throw std::runtime_error("widget \"" + name + "\" is a " +
                                 std::string(G_OBJECT_TYPE_NAME(found->gobj())));
    return *typed;
}

}  // namespace vostrel::uitest
