/*
 * Answers the client's requests by name: handle() passes a request to dispatch(), which looks its
 * method up in kActions and runs the member function found there, and exceptions come back as
 * replies with code -1. Reading files and parsing configurations is left to free functions on the
 * worker pool; they get copies and return an outcome, and the member functions alone touch the
 * handler's state. initClash sets the home directory that relative provider paths and geodata
 * files need, setupConfig replaces the runtime, updateConfig changes its live settings, and
 * startListener opens the ports it names. Malformed requests get an error reply, while many
 * operations that fail answer success with the reason as text, empty when all went well.
 */
#include "core-standin/action_handler.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "platform/async/microtask.h"
#include "platform/async/worker.h"

namespace vostrel::standin {

namespace fs = std::filesystem;

namespace {

// ---- data of the wrong shape -----------------------------------------------------------------

struct ShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns a reference into the request, so it must not be used after the request is moved or gone.
// Data of another kind throws ShapeError, which handle() turns into a reply unless the action
// catches it itself.
const std::string& dataText(const Request& request) {
    if (!request.data.is_string()) {
        throw ShapeError(fmt::format("the data of {} must be a text", request.method));
    }
    return request.data.get_ref<const std::string&>();
}

// The JSON object a request carries as text; the reason when it carries none.
std::optional<std::string> parseDataObject(const std::string& method, std::string_view text,
                                           Json& value) {
    // The reason is returned and not thrown, because prepareSetup reports it through its outcome
    // while dataObject wraps it in a ShapeError.
    if (JsonText parsed = parseJsonText(text, value); parsed != JsonText::Ok) {
        return fmt::format("the data of {} {}", method, describe(parsed));
    }
    // Valid JSON is not enough: a text such as [1] parses but has no keys for the lookups that
    // follow.
    if (!value.is_object()) {
        return fmt::format("the data of {} is not a JSON object", method);
    }
    return std::nullopt;
}

// The data of requests that carry a JSON object as text.
Json dataObject(const Request& request) {
    Json value;
    if (auto refused = parseDataObject(request.method, dataText(request), value)) {
        throw ShapeError(*refused);
    }
    return value;
}

// A missing key and an explicit null both give nullptr, so {"mode": null} leaves the mode as it is
// in updateConfig. The pointer leads into the object and is good as long as that object lives.
const Json* field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// An empty text passes; a caller that can't use one has to test for it, as initClash does.
std::string requiredText(const Request& request, const Json& object, const char* key) {
    const Json* v = field(object, key);
    if (v == nullptr || !v->is_string()) {
        throw ShapeError(fmt::format("{}: \"{}\" must be a text", request.method, key));
    }
    return v->get<std::string>();
}

// Checks without returning the value: an absent or null key passes. It has to run before the value
// is read with get, where a wrong kind would throw a JSON library exception and be logged as an
// unexpected failure instead of being named to the client.
template <class Check>
void optionalOfKind(const Request& request, const Json& object, const char* key, Check check,
                    const char* kind) {
    const Json* v = field(object, key);
    if (v != nullptr && !check(*v)) {
        throw ShapeError(fmt::format("{}: \"{}\" must be {}", request.method, key, kind));
    }
}

// Goes by the JSON kind and not the value: 7890 passes, while 7890.0 is a floating-point number
// and "7890" a text, and both are refused.
bool isWholeNumber(const Json& v) {
    return v.is_number_integer() || v.is_number_unsigned();
}

// ---- background work ---------------------------------------------------------------------------

struct ValidateOutcome {
    // 0 when checkConfigText returned, with its answer in the text; -1 when it threw, with the
    // reason there.
    int code = 0;
    std::string text;
};

// Runs on a worker, so it owns its text. A YamlError passes its message on unchanged, while other
// exceptions get a prefix that says what was being done.
ValidateOutcome validateText(std::string text) {
    try {
        return {0, checkConfigText(text)};
    } catch (const YamlError& e) {
        return {-1, e.what()};
    } catch (const std::exception& e) {
        return {-1, fmt::format("the configuration could not be read: {}", e.what())};
    }
}

// An empty error means that the map holds the profile; getConfig tests the error and not the map.
struct ProfileOutcome {
    Json map;
    std::string error;
};

// Reading, parsing and mapping share one try block, and the map is assigned after all three
// succeed, so a failure in any of them leaves it null beside the error. The path must already have
// been resolved by the caller.
std::shared_ptr<ProfileOutcome> readProfile(std::string path) {
    auto out = std::make_shared<ProfileOutcome>();
    try {
        out->map = profileConfigMap(parseYaml(readWholeFile(path)));
    } catch (const std::exception& e) {
        out->error = e.what();
    }
    return out;
}

// The modification time as text. When stat fails, for example because the file went away after it
// was read, the present time stands in, so the provider still gets a date.
std::string fileTime(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return isoTimeUtc(std::chrono::system_clock::now());
    }
    // stat gives whole seconds and the nanoseconds within that second apart: 1700000000 s and
    // 250000000 ns add up to 1700000000.25 s. The sum is cast to the system clock's own duration,
    // since a conversion to a coarser unit is not implicit.
    auto since =
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return isoTimeUtc(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
}

// Counts the lines that are neither blank nor comments. "a\n# b\n\n c" splits into "a", "# b", an
// empty line and " c", which makes 2.
std::size_t countTextRules(const std::string& text) {
    std::size_t count = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        auto end = text.find('\n', from);
        // The last line may lack its newline; taking the end of the text here still counts it, and
        // the step to end + 1 then ends the loop.
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + from, end - from);
        from = end + 1;
        // The carriage return is among the skipped characters so that an empty line of a file with
        // CRLF line ends is not taken for a rule.
        auto first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#') {
            ++count;
        }
    }
    return count;
}

// Contents are keyed by provider name, and a provider that could not be loaded still has its
// entry. The warnings are collected because this runs on a worker; setupConfig logs them
// afterwards.
struct ProvidersOutcome {
    std::map<std::string, ProviderContent> proxy;
    std::map<std::string, ProviderContent> rule;
    std::vector<std::string> warnings;
};

// Loads what each provider holds: inline payloads, and files that exist inside the safe
// directories. A provider served over HTTP whose file is not there yet stays empty; the stand-in
// does not fetch provider content.
ProvidersOutcome loadProviders(const CoreConfig& config, const SafePaths& paths,
                               const std::optional<std::string>& home) {
    // Relative paths are relative to the home directory as initClash resolved it.
    ProvidersOutcome out;
    // Never fails the whole setup for a standard exception: one broken provider becomes a warning
    // and an empty entry, and the others are still loaded.
    auto load = [&](const ProviderDef& def) {
        ProviderContent content;
        // A first value for providers without a readable file; the file's own time replaces it
        // further down.
        content.updatedAt = isoTimeUtc(std::chrono::system_clock::now());
        try {
            if (def.vehicle == "Inline") {
                if (def.kind == ProviderKind::Proxy) {
                    // The inline payload is wrapped in the form of a provider file, with its list
                    // under "proxies", so that the same reader serves both.
                    Json doc = Json::object();
                    doc["proxies"] = def.payload;
                    content.proxies = readProviderProxies(doc, def.name);
                } else {
                    content.ruleCount = def.payload.size();
                }
                return content;
            }
            if (def.path.empty()) {
                return content;
            }
            std::string path = def.path;
            if (!fs::path(path).is_absolute()) {
                if (!home) {
                    out.warnings.push_back(fmt::format(
                        "provider \"{}\": relative path {} before initClash set a home directory",
                        def.name, path));
                    return content;
                }
                // With the home directory /srv/app, "./p/a.yaml" becomes /srv/app/p/a.yaml. The
                // normalising is done on the text alone, without looking at the disk.
                path = (fs::path(*home) / path).lexically_normal().string();
            }
            // The check follows the joining so that it judges the path in full: under /srv/app,
            // "../x.yaml" has become /srv/x.yaml by now and is tested as such.
            auto real = paths.resolve(path);
            if (!real) {
                out.warnings.push_back(
                    fmt::format("provider \"{}\": {} is outside the allowed directories ({})",
                                def.name, path, paths.describe()));
                return content;
            }
            std::error_code ec;
            // The overload with an error code does not throw, and it answers false when the lookup
            // itself fails, so such a file is treated like one that is not there yet.
            if (!fs::exists(*real, ec)) {
                return content;
            }
            std::string text = readWholeFile(*real);
            // The report keeps the path as configured or joined to the home directory, while the
            // reading and the file time use the resolved one.
            content.path = path;
            content.updatedAt = fileTime(*real);
            if (def.kind == ProviderKind::Proxy) {
                content.proxies = readProviderProxies(parseYaml(text), def.name);
            } else if (def.format == "text") {
                // A rule file is counted according to its declared format; for a format other than
                // text and yaml the count is left as it was.
                content.ruleCount = countTextRules(text);
            } else if (def.format == "yaml") {
                content.ruleCount = countProviderRules(parseYaml(text), def.name);
            }
        } catch (const std::exception& e) {
            out.warnings.push_back(
                fmt::format("provider \"{}\" could not be loaded: {}", def.name, e.what()));
            // The contents are emptied so that nothing half read goes into the runtime; the path
            // and time set before the failure stay.
            content.proxies.clear();
            content.ruleCount = 0;
        }
        return content;
    };
    for (const auto& def : config.proxyProviders) {
        // emplace keeps the first entry of a name. A second provider of the same kind and name
        // would still be loaded, and could still warn, but its content is dropped.
        out.proxy.emplace(def.name, load(def));
    }
    for (const auto& def : config.ruleProviders) {
        out.rule.emplace(def.name, load(def));
    }
    return out;
}

// Three results are possible: code -1 with an error, code 0 with an error and no runtime (the
// configuration was refused), or code 0 with a runtime ready to be put in place. setupConfig tests
// them in this order.
struct SetupOutcome {
    // -1 for data of the wrong shape, 0 otherwise (a configuration error is a text with code 0).
    int code = 0;
    std::string error;
    std::optional<Runtime> runtime;
    // Group name to proxy name, carried along for setupConfig to apply once the new runtime is in
    // place.
    std::map<std::string, std::string> selected;
    std::vector<std::string> warnings;
};

// Does the slow part of setupConfig on a worker. It gets its own copies of the allowed paths and
// the home directory, so it reads no member of the handler from another thread, and an initClash
// that arrives meanwhile does not change its result.
std::shared_ptr<SetupOutcome> prepareSetup(std::string text, SafePaths paths,
                                           std::optional<std::string> home) {
    auto out = std::make_shared<SetupOutcome>();
    Json params;
    if (auto refused = parseDataObject("setupConfig", text, params)) {
        out->code = -1;
        out->error = std::move(*refused);
        return out;
    }
    // A missing or null "config" is no shape error: readCoreConfig is then given a JSON null and
    // decides what that means.
    const Json* config = field(params, "config");
    if (config != nullptr && !config->is_object()) {
        out->code = -1;
        out->error = "setupConfig: \"config\" must be a JSON object";
        return out;
    }
    // The map is optional, but one entry that is not a text refuses the whole request, before any
    // configuration is read.
    if (const Json* selected = field(params, "selected-map")) {
        if (!selected->is_object()) {
            out->code = -1;
            out->error = "setupConfig: \"selected-map\" must be a JSON object";
            return out;
        }
        for (const auto& [group, proxy] : selected->items()) {
            if (!proxy.is_string()) {
                out->code = -1;
                out->error =
                    fmt::format("setupConfig: \"selected-map\" entry \"{}\" must be a text", group);
                return out;
            }
            out->selected.emplace(group, proxy.get<std::string>());
        }
    }
    try {
        // The model comes first because it names the providers to load, and it is moved into the
        // runtime only after loadProviders has finished reading it.
        CoreConfig model = readCoreConfig(config != nullptr ? *config : Json(nullptr));
        ProvidersOutcome providers = loadProviders(model, paths, home);
        out->warnings = std::move(providers.warnings);
        out->runtime.emplace(std::move(model), std::move(providers.proxy),
                             std::move(providers.rule));
    } catch (const ConfigError& e) {
        // The code stays 0 here: the request was well formed and the configuration was not, which
        // the client learns from the text of a successful reply.
        out->error = e.what();
    }
    return out;
}

// Gives the JSON as text, and the callers put that text in the reply, so the client receives a
// string to parse and not an object.
std::string trafficText(std::uint64_t up, std::uint64_t down) {
    Json value = Json::object();
    value["up"] = up;
    value["down"] = down;
    return value.dump();
}

// The geodata kinds the client asks for, to their key in "geox-url".
const char* geoKey(std::string_view type) {
    // The comparison is exact and depends on case: "GeoIp" gives "geoip", while "geoip" itself
    // gives nullptr and is refused by updateGeoData. The returned pointers are to literals, so
    // they stay valid across the waits of a coroutine.
    if (type == "GeoIp") {
        return "geoip";
    }
    if (type == "MMDB") {
        return "mmdb";
    }
    if (type == "GeoSite") {
        return "geosite";
    }
    if (type == "ASN") {
        return "asn";
    }
    return nullptr;
}

}  // namespace

// The paths and the worker pool are built from the member options_, because the parameter has been
// moved from by then. Members are initialised in the order the class declares them, so options_
// has to be declared before both.
ActionHandler::ActionHandler(Effects& effects, CoreLog& log, ActionHandlerOptions options)
    : effects_(effects),
      log_(log),
      options_(std::move(options)),
      paths_(options_.safePaths),
      workers_(options_.workerThreads) {}

// The method and id are copied before the request is moved into dispatch, since a reply to a
// failure needs them after the request is gone.
async::Future<Reply> ActionHandler::handle(Request request) {
    const std::string method = request.method;
    const Json id = request.id;
    std::string error;
    try {
        // Both the call and the wait are inside the try block: a plain action throws during
        // dispatch, while the failure of a coroutine comes out at co_await.
        auto pending = dispatch(std::move(request));
        Reply reply = co_await pending;
        co_return reply;
    } catch (const ShapeError& e) {
        // A coroutine may not wait inside a catch block, and nothing more is needed here than the
        // text; the reply is built once, below, for both kinds of failure. A ShapeError is the
        // client's mistake and is not logged.
        error = e.what();
    } catch (const std::exception& e) {
        // Nothing a client sends may take the core down; an unexpected failure is reported back.
        error = fmt::format("{} failed: {}", method, e.what());
        log_.error(error);
    }
    Reply reply;
    reply.method = method;
    reply.id = id;
    reply.code = -1;
    reply.data = std::move(error);
    co_return reply;
}

// One row of the table. A plain function pointer of a single signature lets synchronous and
// asynchronous actions stand side by side.
struct ActionHandler::Action {
    std::string_view name;
    async::Future<Reply> (*run)(ActionHandler&, Request);
};

// Fits a member function to the signature of the table, by its shape. One that takes the request
// by const reference and returns a Reply is run at once and its answer wrapped in a completed
// future. The others take the request by value, because a coroutine goes on after its caller has
// returned and a reference could then dangle. A new action needs a method of one of these shapes
// and a row in kActions.
template <auto handler>
async::Future<Reply> ActionHandler::invoke(ActionHandler& self, Request request) {
    if constexpr (std::is_invocable_r_v<Reply, decltype(handler), ActionHandler&, const Request&>) {
        return async::Future<Reply>::ready((self.*handler)(request));
    } else {
        return (self.*handler)(std::move(request));
    }
}

// Every action of the protocol, in its fixed order, with what answers it.
const ActionHandler::Action ActionHandler::kActions[] = {
    {"message", &invoke<&ActionHandler::message>},
    {"initClash", &invoke<&ActionHandler::initClash>},
    {"getIsInit", &invoke<&ActionHandler::getIsInit>},
    {"forceGc", &invoke<&ActionHandler::forceGc>},
    {"shutdown", &invoke<&ActionHandler::unsupported>},
    {"validateConfig", &invoke<&ActionHandler::validateConfig>},
    {"updateConfig", &invoke<&ActionHandler::updateConfig>},
    {"getConfig", &invoke<&ActionHandler::getConfig>},
    {"getProxies", &invoke<&ActionHandler::getProxies>},
    {"changeProxy", &invoke<&ActionHandler::changeProxy>},
    {"getTraffic", &invoke<&ActionHandler::getTraffic>},
    {"getTotalTraffic", &invoke<&ActionHandler::getTotalTraffic>},
    {"resetTraffic", &invoke<&ActionHandler::resetTraffic>},
    {"asyncTestDelay", &invoke<&ActionHandler::testDelay>},
    {"getConnections", &invoke<&ActionHandler::unsupported>},
    {"closeConnections", &invoke<&ActionHandler::closeConnections>},
    {"resetConnections", &invoke<&ActionHandler::closeConnections>},
    {"closeConnection", &invoke<&ActionHandler::unsupported>},
    {"getExternalProviders", &invoke<&ActionHandler::getExternalProviders>},
    {"getExternalProvider", &invoke<&ActionHandler::getExternalProvider>},
    {"updateGeoData", &invoke<&ActionHandler::updateGeoData>},
    {"updateExternalProvider", &invoke<&ActionHandler::unsupported>},
    {"sideLoadExternalProvider", &invoke<&ActionHandler::unsupported>},
    {"startLog", &invoke<&ActionHandler::startLog>},
    {"stopLog", &invoke<&ActionHandler::unsupported>},
    {"startListener", &invoke<&ActionHandler::startListener>},
    {"stopListener", &invoke<&ActionHandler::stopListener>},
    {"getCountryCode", &invoke<&ActionHandler::unsupported>},
    {"getMemory", &invoke<&ActionHandler::getMemory>},
    {"crash", &invoke<&ActionHandler::crash>},
    {"setupConfig", &invoke<&ActionHandler::setupConfig>},
    {"setState", &invoke<&ActionHandler::setState>},
    {"startTun", &invoke<&ActionHandler::unsupported>},
    {"stopTun", &invoke<&ActionHandler::unsupported>},
    {"getRunTime", &invoke<&ActionHandler::unsupported>},
    {"updateDns", &invoke<&ActionHandler::unsupported>},
    {"getAndroidVpnOptions", &invoke<&ActionHandler::unsupported>},
    {"getCurrentProfileName", &invoke<&ActionHandler::unsupported>},
};

// The names in table order, including those answered as unsupported. The views refer to string
// literals, so they stay valid after the vector is gone.
std::vector<std::string_view> actionNames() {
    std::vector<std::string_view> names;
    for (const auto& action : ActionHandler::kActions) {
        names.push_back(action.name);
    }
    return names;
}

// Looks for an exact match from the top, so the first of two equal names would win. The request is
// moved only on a match, which keeps it whole for the reply about an unknown action.
async::Future<Reply> ActionHandler::dispatch(Request request) {
    for (const auto& action : kActions) {
        if (action.name == request.method) {
            return action.run(*this, std::move(request));
        }
    }
    return async::Future<Reply>::ready(
        Reply::error(request, fmt::format("unknown action \"{}\"", request.method)));
}

// True from the first initClash that succeeds; one refused later does not undo it, because home_
// is assigned after all its checks.
Reply ActionHandler::getIsInit(const Request& request) {
    return Reply::success(request, Json(home_.has_value()));
}

Reply ActionHandler::forceGc(const Request& request) {
    effects_.releaseMemory();
    return Reply::success(request, Json(true));
}

Reply ActionHandler::getExternalProviders(const Request& request) {
    return Reply::success(request, Json(runtime_.providersReport().dump()));
}

Reply ActionHandler::startLog(const Request& request) {
    // Streaming is switched on before the line is logged, so that the line itself can already be
    // part of the stream.
    log_.setStreaming(true);
    log_.info("log streaming started");
    return Reply::success(request, Json(true));
}

// The number of bytes goes out as decimal text and not as a JSON number.
Reply ActionHandler::getMemory(const Request& request) {
    return Reply::success(request, Json(std::to_string(effects_.residentBytes())));
}

Reply ActionHandler::crash(const Request&) {
    log_.error("crash requested: aborting");
    effects_.crash();
    std::abort();  // not reached: crash() ends the process
}

// The name has a row in the table so that a client sending it is told why it is refused, instead
// of hearing that the action is unknown.
Reply ActionHandler::message(const Request& request) {
    return Reply::error(request, "\"message\" carries events and is no request");
}

// Shared by the protocol's actions that this core knows but does not carry out; a name outside the
// table gets a different message from dispatch.
Reply ActionHandler::unsupported(const Request& request) {
    return Reply::error(request,
                        fmt::format("action \"{}\" is not supported by this core", request.method));
}

// Each check comes before home_ is assigned, so a refused request leaves the earlier home
// directory in force.
Reply ActionHandler::initClash(const Request& request) {
    Json params = dataObject(request);
    std::string home = requiredText(request, params, "home-dir");
    // The version is checked for its kind and not used further.
    optionalOfKind(request, params, "version", isWholeNumber, "a whole number");
    if (home.empty() || !fs::path(home).is_absolute()) {
        return Reply::error(
            request, fmt::format("initClash: home-dir \"{}\" is not an absolute path", home));
    }
    // The home directory is kept as its real path: every file later made from it then lies
    // where the check saw it.
    auto real = paths_.resolve(home);
    if (!real) {
        return Reply::error(request,
                            fmt::format("initClash: home-dir {} is outside SAFE_PATHS ({})", home,
                                        paths_.describe()));
    }
    // A directory that exists already is no error here, so initClash can be repeated with the same
    // home.
    std::error_code ec;
    fs::create_directories(*real, ec);
    if (ec) {
        return Reply::error(
            request, fmt::format("initClash: cannot create home-dir {}: {}", home, ec.message()));
    }
    // The path is resolved again after the creation, as a link put in its way meanwhile would make
    // it lead elsewhere. Both sides are optionals, so a path that no longer resolves at all also
    // counts as moved.
    if (paths_.resolve(*real) != real) {
        return Reply::error(request,
                            fmt::format("initClash: home-dir {} moved while it was created", home));
    }
    home_ = std::move(*real);
    log_.info(fmt::format("initialised with home directory {}", *home_));
    return Reply::success(request, Json(true));
}

// Works in two steps: the kinds of the known keys are checked, then the values are put into a copy
// of the live settings. The copy is applied when all of them have passed, so a request with a
// valid mode and port 70000 changes nothing. Absent keys keep their present value.
Reply ActionHandler::updateConfig(const Request& request) {
    Json params = dataObject(request);
    auto isText = [](const Json& v) { return v.is_string(); };
    auto isBool = [](const Json& v) { return v.is_boolean(); };
    optionalOfKind(request, params, "mixed-port", isWholeNumber, "a whole number");
    optionalOfKind(request, params, "allow-lan", isBool, "true or false");
    optionalOfKind(request, params, "ipv6", isBool, "true or false");
    optionalOfKind(request, params, "tcp-concurrent", isBool, "true or false");
    optionalOfKind(request, params, "unified-delay", isBool, "true or false");
    optionalOfKind(request, params, "mode", isText, "a text");
    optionalOfKind(request, params, "log-level", isText, "a text");
    optionalOfKind(request, params, "find-process-mode", isText, "a text");
    optionalOfKind(request, params, "external-controller", isText, "a text");
    optionalOfKind(
        request, params, "tun", [](const Json& v) { return v.is_object(); }, "a JSON object");

    // The ports are noted before the settings are applied, because refreshListeners has to compare
    // them with the new ones.
    const std::uint16_t oldMixed = runtime_.config().mixedPort;
    const std::uint16_t oldSocks = runtime_.config().socksPort;
    Runtime::LiveSettings next = runtime_.liveSettings();
    if (const Json* port = field(params, "mixed-port")) {
        // Read at full width so that the range test sees the client's number: 70000 narrowed to 16
        // bits first would pass as 4464.
        auto value = port->get<std::int64_t>();
        if (value < 0 || value > 65535) {
            return Reply::error(request, "updateConfig: \"mixed-port\" must be from 0 to 65535");
        }
        next.mixedPort = static_cast<std::uint16_t>(value);
    }
    if (const Json* mode = field(params, "mode")) {
        const auto& m = mode->get_ref<const std::string&>();
        if (m != "rule" && m != "global" && m != "direct") {
            return Reply::error(request, "updateConfig: \"mode\" must be rule, global or direct");
        }
        next.mode = m;
    }
    if (const Json* level = field(params, "log-level")) {
        LogLevel parsed{};
        if (!parseLogLevel(level->get_ref<const std::string&>(), parsed)) {
            return Reply::error(request, "updateConfig: unknown \"log-level\"");
        }
        // The name of the parsed level is stored and not the client's text, so the settings hold
        // the form logLevelName gives.
        next.logLevel = logLevelName(parsed);
    }
    if (const Json* allowLan = field(params, "allow-lan")) {
        next.allowLan = allowLan->get<bool>();
    }
    if (const Json* tun = field(params, "tun")) {
        // The check above covers "tun" itself and not its members, so the kind of "enable" is
        // tested here; without it the current setting stays.
        if (const Json* enable = field(*tun, "enable")) {
            if (!enable->is_boolean()) {
                return Reply::error(request,
                                    "updateConfig: \"tun\" \"enable\" must be true or false");
            }
            next.tunEnabled = enable->get<bool>();
        }
    }
    runtime_.applyLiveSettings(next);
    applyLogLevel();
    const CoreConfig& config = runtime_.config();
    log_.debug(fmt::format("configuration updated: mode {}, mixed port {}", config.mode,
                           config.mixedPort));
    // The new settings stay applied even when the listeners could not move; the client then finds
    // the reason in the reply's text, which is otherwise empty.
    return Reply::success(request, Json(refreshListeners(oldMixed, oldSocks)));
}

Reply ActionHandler::getProxies(const Request& request) {
    Reply reply = Reply::success(request, Json(nullptr));
    // The report goes out as ready-made compact text. A name that is not valid UTF-8 would make
    // dump throw by default; with the replace handler the bad bytes become replacement characters
    // and the rest of the list still arrives.
    reply.rawData = runtime_.proxiesReport().dump(-1, ' ', false, Json::error_handler_t::replace);
    return reply;
}

// A refusal by the runtime, unlike malformed data, is a successful reply that carries the reason;
// an empty text means the proxy was selected.
Reply ActionHandler::changeProxy(const Request& request) {
    Json params = dataObject(request);
    std::string group = requiredText(request, params, "group-name");
    std::string proxy = requiredText(request, params, "proxy-name");
    std::string error = runtime_.select(group, proxy);
    if (error.empty()) {
        log_.info(fmt::format("proxy group \"{}\" now uses \"{}\"", group, proxy));
    } else {
        log_.warning(fmt::format("changeProxy refused: {}", error));
    }
    return Reply::success(request, Json(error));
}

Reply ActionHandler::getTotalTraffic(const Request& request) {
    // The counters of effects_ run on over a reset, so the total is the distance from the reading
    // resetTraffic took: a counter at 1500 over a base of 1000 gives 500.
    TrafficTotals now = effects_.trafficTotals();
    return Reply::success(
        request, Json(trafficText(now.up - trafficBase_.up, now.down - trafficBase_.down)));
}

Reply ActionHandler::getTraffic(const Request& request) {
    TrafficTotals now = effects_.trafficTotals();
    // The bytes moved since the previous sample: the client samples at a fixed pace and shows
    // the difference as the current speed.
    TrafficTotals last = lastSample_;
    // Each call moves the mark: after a reading of 1000, one of 1600 reports 600, and another at
    // 1600 reports 0. Two callers would therefore share the bytes between them.
    lastSample_ = now;
    return Reply::success(request, Json(trafficText(now.up - last.up, now.down - last.down)));
}

// Both marks take the same reading; otherwise the next speed sample would still count bytes moved
// before the reset.
Reply ActionHandler::resetTraffic(const Request& request) {
    trafficBase_ = effects_.trafficTotals();
    lastSample_ = trafficBase_;
    return Reply::success(request, Json(true));
}

// Answers two names of the table, closeConnections and resetConnections, and replies true even
// when nothing was open.
Reply ActionHandler::closeConnections(const Request& request) {
    std::size_t closed = effects_.closeConnections();
    log_.info(fmt::format("closed {} connection(s)", closed));
    return Reply::success(request, Json(true));
}

Reply ActionHandler::getExternalProvider(const Request& request) {
    const std::string& name = dataText(request);
    Json report = runtime_.providerReport(name);
    // An unknown provider is no error: its null report becomes an empty text, where dump would
    // have given the word null.
    return Reply::success(request, Json(report.is_null() ? std::string() : report.dump()));
}

// Failures take two routes. Ports that can't be opened give an error reply, while a TUN problem
// comes in a successful reply with "ok" false, and the listeners just started stay open.
Reply ActionHandler::startListener(const Request& request) {
    const CoreConfig& config = runtime_.config();
    try {
        effects_.startListeners(config.mixedPort, config.socksPort);
    } catch (const std::exception& e) {
        log_.error(fmt::format("listeners could not start: {}", e.what()));
        return Reply::error(request, e.what());
    }
    log_.info(fmt::format("listeners started: mixed port {}, socks port {}", config.mixedPort,
                          config.socksPort));
    Json outcome = Json::object();
    // An error set in the options comes first and is reported even when the configuration does not
    // enable TUN.
    std::optional<std::string> tunError = options_.tunError;
    // The stand-in never opens a TUN device; saying so is better than a silent success the
    // client would take for a working TUN.
    if (!tunError && config.tunEnabled) {
        tunError = "TUN is not available in the stand-in core";
    }
    if (tunError) {
        log_.error(fmt::format("TUN could not start: {}", *tunError));
        outcome["ok"] = false;
        outcome["tunError"] = *tunError;
    } else {
        outcome["ok"] = true;
    }
    return Reply::success(request, Json(outcome.dump()));
}

Reply ActionHandler::stopListener(const Request& request) {
    // The listeners stop first; the other way round, a connection accepted between the two calls
    // would be left open.
    effects_.stopListeners();
    std::size_t closed = effects_.closeConnections();
    log_.info(fmt::format("listeners stopped, {} connection(s) closed", closed));
    return Reply::success(request, Json(true));
}

// All four keys are required, and null counts as missing. The state is replaced after the last
// check, so a refused request leaves the old one.
Reply ActionHandler::setState(const Request& request) {
    Json params = dataObject(request);
    // Throws on the first bad key, so the pointers are known to be set by the time the code goes
    // past the checks.
    auto require = [&](const char* key, bool ok, const char* kind) {
        if (!ok) {
            throw ShapeError(fmt::format("setState: \"{}\" must be {}", key, kind));
        }
    };
    const Json* vpn = field(params, "vpn-props");
    require("vpn-props", vpn != nullptr && vpn->is_object(), "a JSON object");
    const Json* statistics = field(params, "only-statistics-proxy");
    require("only-statistics-proxy", statistics != nullptr && statistics->is_boolean(),
            "true or false");
    const Json* profile = field(params, "current-profile-name");
    require("current-profile-name", profile != nullptr && profile->is_string(), "a text");
    const Json* bypass = field(params, "bypass-domain");
    // An empty list passes, since all_of holds for no elements.
    require("bypass-domain",
            bypass != nullptr && bypass->is_array() &&
                std::all_of(bypass->begin(), bypass->end(),
                            [](const Json& v) { return v.is_string(); }),
            "a list of texts");
    // The move hands the object's storage over to coreState_, so profile now points to the entry
    // there, which the log line below reads.
    coreState_ = std::move(params);
    log_.debug(fmt::format("state set, current profile \"{}\"", profile->get<std::string>()));
    return Reply::success(request, Json(true));
}

async::Future<Reply> ActionHandler::validateConfig(Request request) {
    if (!request.data.is_string()) {
        co_return Reply::error(request, "the data of validateConfig must be a text");
    }
    // The text is moved out to spare a copy; the request keeps its method and id, which the
    // replies below use.
    std::string text = std::move(request.data.get_ref<std::string&>());
    auto pending = workers_.run(&validateText, std::move(text));
    ValidateOutcome outcome = co_await pending;
    // The error reply is for a text that could not be checked; what checkConfigText returned goes
    // back as the data of a success.
    if (outcome.code != 0) {
        co_return Reply::error(request, std::move(outcome.text));
    }
    co_return Reply::success(request, Json(std::move(outcome.text)));
}

async::Future<Reply> ActionHandler::getConfig(Request request) {
    if (!request.data.is_string()) {
        co_return Reply::error(request, "the data of getConfig must be a text");
    }
    std::string path = request.data.get<std::string>();
    if (path.empty() || !fs::path(path).is_absolute()) {
        co_return Reply::error(request,
                               fmt::format("getConfig: \"{}\" is not an absolute path", path));
    }
    // The worker is given the path that resolve answered and not the one the client sent, so the
    // file read is the one that was checked.
    auto real = paths_.resolve(path);
    if (!real) {
        co_return Reply::error(request, fmt::format("getConfig: {} is outside the allowed "
                                                    "directories ({})",
                                                    path, paths_.describe()));
    }
    auto pending = workers_.run(&readProfile, std::move(*real));
    std::shared_ptr<ProfileOutcome> outcome = co_await pending;
    if (!outcome->error.empty()) {
        co_return Reply::error(request, outcome->error);
    }
    co_return Reply::success(request, std::move(outcome->map));
}

// Builds the new runtime on a worker and puts it in place here in one move. Until then the old
// configuration stays in force, and it remains so when the new one is refused.
async::Future<Reply> ActionHandler::setupConfig(Request request) {
    if (!request.data.is_string()) {
        co_return Reply::error(request, "the data of setupConfig must be a text");
    }
    std::string text = std::move(request.data.get_ref<std::string&>());
    // The text is moved, while the paths and the home directory are copied as they stand now.
    auto pending = workers_.run(&prepareSetup, std::move(text), paths_, home_);
    std::shared_ptr<SetupOutcome> outcome = co_await pending;
    if (outcome->code != 0) {
        co_return Reply::error(request, outcome->error);
    }
    for (const auto& warning : outcome->warnings) {
        log_.warning(warning);
    }
    if (!outcome->runtime) {
        // The client gets a success reply with the reason as its text; an error reply is kept for
        // data of the wrong shape.
        log_.error(fmt::format("configuration refused: {}", outcome->error));
        co_return Reply::success(request, Json(outcome->error));
    }
    // Read after the wait and not before it, because an updateConfig answered in the meantime may
    // have changed the ports.
    const std::uint16_t oldMixed = runtime_.config().mixedPort;
    const std::uint16_t oldSocks = runtime_.config().socksPort;
    runtime_ = std::move(*outcome->runtime);
    // The selections need the new groups, so they follow the replacement; the log level and the
    // listeners likewise take their values from the new configuration.
    runtime_.applySelections(outcome->selected);
    applyLogLevel();
    const CoreConfig& config = runtime_.config();
    log_.info(fmt::format("configuration applied: {} proxies, {} groups, {} rules",
                          config.proxies.size(), config.groups.size(), config.rules.size()));
    std::string listenerError = refreshListeners(oldMixed, oldSocks);

    // A core reports its providers as loaded once the configuration is in place, after the
    // reply that applied it.
    std::vector<std::string> loaded;
    // The names are copied, as the configuration may have been replaced again by the time the
    // events go out.
    for (const auto& p : config.proxyProviders) {
        loaded.push_back(p.name);
    }
    for (const auto& p : config.ruleProviders) {
        loaded.push_back(p.name);
    }
    if (!loaded.empty()) {
        // The task holds a pointer to the log and nothing else of the handler, so the log has to
        // outlive the queued task.
        CoreLog* log = &log_;
        async::postMicrotask([log, loaded = std::move(loaded)] {
            for (const auto& name : loaded) {
                log->event("loaded", Json(name));
            }
        });
    }
    // An error here means that the configuration is in place but the listeners could not move to
    // its ports.
    co_return Reply::success(request, Json(std::move(listenerError)));
}

// Measures the time to connect to a proxy's target, records it, and tells the client twice: as a
// "delay" event and in the reply.
async::Future<Reply> ActionHandler::testDelay(Request request) {
    Json params;
    std::string name;
    std::string testUrl;
    int timeoutMs = 5000;
    try {
        params = dataObject(request);
        name = requiredText(request, params, "proxy-name");
        optionalOfKind(
            request, params, "test-url", [](const Json& v) { return v.is_string(); }, "a text");
        optionalOfKind(request, params, "timeout", isWholeNumber, "a whole number");
        if (const Json* url = field(params, "test-url")) {
            testUrl = url->get<std::string>();
        }
        if (const Json* timeout = field(params, "timeout")) {
            // The limit is held between 1 ms and 60 s: 0 becomes 1 and 120000 becomes 60000. The
            // clamp is done in 64 bits, so the cast to int can't overflow.
            timeoutMs =
                static_cast<int>(std::clamp<std::int64_t>(timeout->get<std::int64_t>(), 1, 60'000));
        }
    } catch (const ShapeError& e) {
        co_return Reply::error(request, e.what());
    }

    Runtime::DelayTarget target = runtime_.delayTarget(name);
    // Stays -1 for an unreachable target, which is recorded and reported like a measured result
    // instead of giving an error reply.
    int value = -1;
    switch (target.kind) {
        case Runtime::DelayTarget::Kind::Unknown:
            co_return Reply::error(
                request, fmt::format("asyncTestDelay: proxy \"{}\" does not exist", name));
        case Runtime::DelayTarget::Kind::Unreachable:
            break;
        case Runtime::DelayTarget::Kind::TestUrl: {
            // The address is parsed in this case alone, so a missing or malformed test-url does
            // not matter for a proxy measured against its own server.
            auto url = parseHttpUrl(testUrl);
            if (!url) {
                co_return Reply::error(
                    request,
                    fmt::format("asyncTestDelay: test-url \"{}\" is not an http or https URL",
                                testUrl));
            }
            auto pending = effects_.measureConnect(url->host, url->port, timeoutMs);
            value = co_await pending;
            break;
        }
        case Runtime::DelayTarget::Kind::Server: {
            auto pending = effects_.measureConnect(target.host, target.port, timeoutMs);
            value = co_await pending;
            break;
        }
    }
    // The result is recorded by name, since the runtime may have been replaced by a setupConfig
    // during the wait.
    runtime_.recordDelay(name, value);
    Json delay = Json::object();
    delay["name"] = name;
    delay["url"] = testUrl;
    delay["value"] = value;
    log_.debug(fmt::format("delay of \"{}\": {} ms", name, value));
    log_.event("delay", delay);
    co_return Reply::success(request, Json(delay.dump()));
}

// Malformed data, an unknown type or an unfit name gives an error reply. What goes wrong after
// that, from a missing home directory to a failed download, is a successful reply with the reason,
// and an empty text means the file was updated.
async::Future<Reply> ActionHandler::updateGeoData(Request request) {
    std::string type;
    std::string name;
    try {
        Json params = dataObject(request);
        type = requiredText(request, params, "geo-type");
        name = requiredText(request, params, "geo-name");
    } catch (const ShapeError& e) {
        co_return Reply::error(request, e.what());
    }
    const char* key = geoKey(type);
    if (key == nullptr) {
        co_return Reply::error(request,
                               fmt::format("updateGeoData: unknown geo-type \"{}\"", type));
    }
    // The name is joined to the home directory below, so it has to be a file name and not a path
    // that leads out of it.
    if (!isPlainFileName(name)) {
        co_return Reply::error(
            request, fmt::format("updateGeoData: geo-name \"{}\" is not a file name", name));
    }
    if (!home_) {
        co_return Reply::success(request,
                                 Json("the core has no home directory yet (initClash first)"));
    }
    const auto& geox = runtime_.config().geoxUrl;
    auto entry =
        std::find_if(geox.begin(), geox.end(), [&](const auto& pair) { return pair.first == key; });
    // An address that is present but empty is treated like a missing one.
    if (entry == geox.end() || entry->second.empty()) {
        co_return Reply::success(request,
                                 Json(fmt::format("no download address for {} in geox-url", key)));
    }
    auto url = parseHttpUrl(entry->second);
    if (!url) {
        co_return Reply::success(
            request,
            Json(fmt::format("the geox-url address for {} is not an http or https URL", key)));
    }
    // Resolved even though the name is plain: the file in the home directory may itself be a link
    // to somewhere else.
    auto destination = paths_.resolve((fs::path(*home_) / name).string());
    if (!destination) {
        co_return Reply::success(request, Json(fmt::format("{} is outside the allowed directories",
                                                           (fs::path(*home_) / name).string())));
    }
    // The failure is kept as text so that the log line and the reply are made in one place after
    // the try block.
    std::string error;
    try {
        auto pending = effects_.download(*url, *destination);
        co_await pending;
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        log_.error(fmt::format("geodata {} could not be updated: {}", name, error));
        co_return Reply::success(request, Json(fmt::format("{}: {}", name, error)));
    }
    log_.info(fmt::format("geodata {} updated", name));
    co_return Reply::success(request, Json(std::string()));
}

// To be called after the new configuration is in place, with the ports from before it. Listeners
// on 7890 are started again when the port becomes 7891; with equal ports, or when nothing is
// listening, it does nothing, and a later startListener picks up the new values.
std::string ActionHandler::refreshListeners(std::uint16_t oldMixed, std::uint16_t oldSocks) {
    const CoreConfig& config = runtime_.config();
    if (!effects_.listening() || (config.mixedPort == oldMixed && config.socksPort == oldSocks)) {
        return {};
    }
    try {
        effects_.startListeners(config.mixedPort, config.socksPort);
        log_.info(fmt::format("listeners moved: mixed port {}, socks port {}", config.mixedPort,
                              config.socksPort));
        return {};
    } catch (const std::exception& e) {
        // The error is returned and not thrown, because the configuration has already been applied
        // and the caller still has to answer for it.
        log_.error(fmt::format("listeners could not move: {}", e.what()));
        return e.what();
    }
}

// Carries the configured level over to the log, after either kind of configuration change. A name
// that does not parse leaves the log at its present level; the Info above is merely a starting
// value for the parser to overwrite.
void ActionHandler::applyLogLevel() {
    LogLevel level = LogLevel::Info;
    if (parseLogLevel(runtime_.config().logLevel, level)) {
        log_.setLevel(level);
    }
}

}  // namespace vostrel::standin
