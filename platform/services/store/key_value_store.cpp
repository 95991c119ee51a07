#include "platform/services/store/key_value_store.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "platform/common/json_integer.h"
#include "platform/common/nesting_limit.h"
#include "platform/common/text.h"
#include "platform/services/platform_exceptions.h"
#include "platform/services/store/atomic_file.h"

namespace vostrel::services {

namespace {

using Json = nlohmann::ordered_json;
using async::Future;

// UTF-8 that may hold NUL characters, which JSON writes as escapes.
bool isUtf8WithNuls(std::string_view text) {
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return true;  // ASCII, the common case, checked without decoding
    }
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t nul = text.find('\0', start);
        std::size_t stop = nul == std::string_view::npos ? text.size() : nul;
        if (!g_utf8_validate_len(text.data() + start, stop - start, nullptr)) {
            return false;
        }
        start = stop + 1;
    }
    return true;
}

// `text` as a JSON string, byte for byte as Json::dump(-1, ' ', false, replace) writes it.
void appendJsonString(std::string& out, std::string_view text) {
    if (!isUtf8WithNuls(text)) {
        // Invalid UTF-8: the library's replacement rule decides the text.
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    appendJsonQuoted(out, text);
}

class JsonFileStore final : public KeyValueStore {
  public:
    JsonFileStore(std::string path, Json values, FileWriter writer)
        : path_(std::move(path)), values_(std::move(values)), writer_(std::move(writer)) {}

    std::optional<std::string> getString(const std::string& key) const override {
        auto found = values_.find(key);
        if (found == values_.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    }
    std::optional<std::int64_t> getInt(const std::string& key) const override {
        auto found = values_.find(key);
        if (found == values_.end()) {
            return std::nullopt;
        }
        return jsonInt64(*found);
    }
    std::optional<bool> getBool(const std::string& key) const override {
        auto found = values_.find(key);
        if (found == values_.end() || !found->is_boolean()) {
            return std::nullopt;
        }
        return found->get<bool>();
    }
    bool containsKey(const std::string& key) const override { return values_.contains(key); }

    // Text that is not UTF-8 is refused: the file is JSON, which would hold replacement
    // characters instead of the bytes given.
    Future<bool> setString(const std::string& key, const std::string& value) override {
        if (!isUtf8WithNuls(value)) {
            return Future<bool>::ready(false);
        }
        return put(key, Json(value));
    }
    Future<bool> setInt(const std::string& key, std::int64_t value) override {
        return put(key, Json(value));
    }
    Future<bool> setBool(const std::string& key, bool value) override {
        return put(key, Json(value));
    }
    Future<bool> remove(const std::string& key) override {
        auto found = values_.find(key);
        if (found == values_.end()) {
            return Future<bool>::ready(true);
        }
        Json previous = std::move(*found);
        values_.erase(key);
        members_.erase(key);
        if (persist()) {
            return Future<bool>::ready(true);
        }
        values_[key] = std::move(previous);  // back where it was in memory too
        return Future<bool>::ready(false);
    }
    Future<bool> clear() override {
        Json previous = std::exchange(values_, Json::object());
        members_.clear();
        if (persist()) {
            return Future<bool>::ready(true);
        }
        values_ = std::move(previous);
        return Future<bool>::ready(false);
    }

  private:
    Future<bool> put(const std::string& key, Json value) {
        auto found = values_.find(key);
        if (found != values_.end() && *found == value) {
            // The same value again: the file is still written (the change is "on disk" once this
            // returns), but the value is neither copied nor written out as JSON again.
            return Future<bool>::ready(persist());
        }
        std::optional<Json> previous;
        if (found != values_.end()) {
            previous = std::move(*found);
        }
        values_[key] = std::move(value);
        members_.erase(key);
        if (persist()) {
            return Future<bool>::ready(true);
        }
        members_.erase(key);  // written out for the value that failed
        if (previous) {
            values_[key] = std::move(*previous);
        } else {
            values_.erase(key);
        }
        return Future<bool>::ready(false);
    }

    // Writes every value; false (and nothing changed on disk) when the write fails.
    bool persist() noexcept {
        try {
            // What values_.dump() writes, from the members written out before, in a buffer kept
            // between writes.
            text_.clear();
            text_ += '{';
            for (const auto& [key, value] : values_.items()) {
                if (text_.size() > 1) {
                    text_ += ',';
                }
                text_ += member(key, value);
            }
            text_ += '}';
            gchar* directory = g_path_get_dirname(path_.c_str());
            g_mkdir_with_parents(directory, 0700);
            g_free(directory);
            writer_(path_, text_);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // `"key":value` as JSON, written out once per value.
    const std::string& member(const std::string& key, const Json& value) {
        auto found = members_.find(key);
        if (found != members_.end()) {
            return found->second;
        }
        std::string text;
        appendJsonString(text, key);
        text += ':';
        if (value.is_string()) {
            appendJsonString(text, value.get_ref<const std::string&>());
        } else {
            text += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        return members_.emplace(key, std::move(text)).first->second;
    }

    std::string path_;
    Json values_;
    FileWriter writer_;
    // Per key, its member of the file's text; dropped whenever the value changes.
    std::map<std::string, std::string> members_;
    std::string text_;
};

}  // namespace

Future<std::shared_ptr<KeyValueStore>> openJsonFileStore(std::string path, FileWriter writer) {
    using Result = Future<std::shared_ptr<KeyValueStore>>;
    if (!writer) {
        writer = [](const std::string& target, std::string_view bytes) {
            writeFileAtomically(target, bytes);
        };
    }
    Json values = Json::object();
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            return Result::failed(FormatException("cannot read the preference file " + path));
        }
        const std::string content = text.str();
        // Too deep a file would open and then overflow the stack on every write.
        if (!jsonWithinLimits(content)) {
            return Result::failed(FormatException("the preference file " + path +
                                                  " nests too deep or holds a NUL byte"));
        }
        values = Json::parse(content, nullptr, false);
        if (!values.is_object()) {
            return Result::failed(
                FormatException("the preference file " + path + " is not a JSON object"));
        }
    }
    return Result::ready(
        std::make_shared<JsonFileStore>(std::move(path), std::move(values), std::move(writer)));
}

}  // namespace vostrel::services
