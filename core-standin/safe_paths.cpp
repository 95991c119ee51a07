#include "core-standin/safe_paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace vostrel::standin {

namespace fs = std::filesystem;

namespace {

// The path with "." and ".." resolved and the links of its existing part followed.
std::optional<fs::path> resolved(const std::string& text) {
    fs::path p(text);
    if (!p.is_absolute()) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::path result = fs::weakly_canonical(p.lexically_normal(), ec);
    if (ec) {
        return std::nullopt;
    }
    return result;
}

bool inside(const fs::path& path, const fs::path& root) {
    auto pathIt = path.begin();
    for (auto rootIt = root.begin(); rootIt != root.end(); ++rootIt, ++pathIt) {
        // A trailing separator of the root shows up as an empty last element.
        if (rootIt->empty()) {
            continue;
        }
        if (pathIt == path.end() || *pathIt != *rootIt) {
            return false;
        }
    }
    return true;
}

}  // namespace

SafePaths::SafePaths(std::string_view safePathsVariable) {
    std::size_t from = 0;
    while (from <= safePathsVariable.size()) {
        auto colon = safePathsVariable.find(':', from);
        if (colon == std::string_view::npos) {
            colon = safePathsVariable.size();
        }
        std::string entry(safePathsVariable.substr(from, colon - from));
        from = colon + 1;
        if (!entry.empty() && fs::path(entry).is_absolute()) {
            roots_.push_back(std::move(entry));
        }
    }
}

void SafePaths::setHome(std::string home) {
    home_ = std::move(home);
}

bool SafePaths::allows(const std::string& path) const {
    auto target = resolved(path);
    if (!target) {
        return false;
    }
    auto check = [&](const std::string& root) {
        auto base = resolved(root);
        return base && inside(*target, *base);
    };
    if (!roots_.empty()) {
        for (const auto& root : roots_) {
            if (check(root)) {
                return true;
            }
        }
        return false;
    }
    return home_ && check(*home_);
}

std::string SafePaths::describe() const {
    if (!roots_.empty()) {
        std::string out;
        for (const auto& root : roots_) {
            out += out.empty() ? root : ":" + root;
        }
        return out;
    }
    return home_ ? *home_ : std::string("(no home directory yet)");
}

bool isPlainFileName(std::string_view name) noexcept {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error(fmt::format("cannot read {}: read error", path));
    }
    return std::move(out).str();
}

}  // namespace vostrel::standin
