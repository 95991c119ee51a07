/*
 * Builds the text of a desktop entry and keeps its file present or absent. The path goes through
 * desktopExecValue(), the result into autostartEntryText(), and enable() writes that under
 * entryPath(), the location isEnable() and disable() also use. The file itself is the only state,
 * so nothing is cached between calls. Exceptions stop at the public operations, which log them and
 * turn them into a result.
 */
#include "app/common/auto_launch.h"

#include <glib.h>

#include <exception>
#include <filesystem>

#include "app/common/app_path.h"
#include "platform/services/store/atomic_file.h"

namespace vostrel {

namespace {

namespace fs = std::filesystem;

// Any of these characters forces quoting. "%" is not among them because quotes do not protect it;
// it is doubled in the second pass instead.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

void logFailure(const AutoLaunch::Options& options, std::string_view operation,
                const std::exception& error) {
    if (options.log) {
        options.log(std::string("[autolaunch] ") + std::string(operation) +
                    " failed: " + error.what());
    }
}

}  // namespace

// Two passes, in this order: argument quoting, then string-value escaping, which also doubles the
// backslashes the first pass added. For example /opt/a $b becomes "/opt/a \$b" and then "/opt/a
// \\$b".
std::string desktopExecValue(std::string_view executablePath) {
    std::string argument;
    if (executablePath.find_first_of(kReservedInExec) == std::string_view::npos) {
        argument = executablePath;
    } else {
        argument = "\"";
        for (char c : executablePath) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                argument += '\\';
            }
            argument += c;
        }
        argument += '"';
    }
    std::string value;
    for (char c : argument) {
        switch (c) {
            case '%':
                value += "%%";
                break;
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

std::string autostartEntryText(std::string_view appName, std::string_view executablePath) {
    std::string name(appName);
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nComment=" + name +
           " startup script\nExec=" + desktopExecValue(executablePath) +
           "\nStartupNotify=false\nTerminal=false\n";
}

AutoLaunch::AutoLaunch(Options options) : options_(std::move(options)) {}

std::string AutoLaunch::entryPath() const {
    return joinPath(options_.autostartDirectory, options_.appName + ".desktop");
}

bool AutoLaunch::isEnable() const {
    try {
        // A failed check counts as absent, so updateStatus(true) then still attempts the write,
        // while updateStatus(false) does nothing.
        return fs::exists(entryPath());
    } catch (const std::exception& error) {
        logFailure(options_, "isEnable", error);
        return false;
    }
}

bool AutoLaunch::enable() const {
    try {
        // Must come before the write, which needs the directory; an existing directory is no error
        // here.
        fs::create_directories(options_.autostartDirectory);
        services::writeFileAtomically(
            entryPath(), autostartEntryText(options_.appName, options_.executablePath), 0644);
        return true;
    } catch (const std::exception& error) {
        logFailure(options_, "enable", error);
        return false;
    }
}

bool AutoLaunch::disable() const {
    try {
        // Removing a missing file does not throw, so disabling twice still returns true.
        fs::remove(entryPath());
        return true;
    } catch (const std::exception& error) {
        logFailure(options_, "disable", error);
        return false;
    }
}

void AutoLaunch::updateStatus(bool wanted) const {
    try {
        // Only existence is compared, not the entry's text.
        if (isEnable() == wanted) {
            return;
        }
        // enable() and disable() log their own failures.
        static_cast<void>(wanted ? enable() : disable());
    } catch (const std::exception& error) {
        logFailure(options_, "updateStatus", error);
    }
}

}  // namespace vostrel
