#pragma once
// The user's scripts (`ScriptProps`, the `scriptProps` of the configuration, with its `Script`
// elements). A script's content defines a function `main` that the configuration assembly runs
// with the runtime configuration; the client creates no scripts itself, they come only from the
// stored configuration.
//
// Immutable values (record.h): copy and assign to change, share freely between threads. Script
// reading is strict: a script without its id, label or content fails the configuration read.

#include <optional>
#include <string>

#include "app/models/record.h"

namespace vostrel {

struct Script {
    std::string id{};
    std::string label{};
    std::string content{};

    VOSTREL_RECORD(Script)
    static constexpr auto fields() {
        return std::tuple{
            field("id", &Script::id).required(),
            field("label", &Script::label).required(),
            field("content", &Script::content).required(),
        };
    }
};

struct ScriptProps {
    std::optional<std::string> currentId{};
    List<Script> scripts{};

    VOSTREL_RECORD(ScriptProps)
    static constexpr auto fields() {
        return std::tuple{
            field("currentId", &ScriptProps::currentId),
            field("scripts", &ScriptProps::scripts),
        };
    }
};

namespace ScriptPropsExt {

// The first script whose id is `currentId`; none when there is none (always none without a
// current id).
std::optional<Script> currentScript(const ScriptProps& props);

}  // namespace ScriptPropsExt

}  // namespace vostrel
