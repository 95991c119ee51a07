// vostrel-script: runs the user's override script over a configuration, outside the client.
//
//   vostrel-script [--memory-limit-mib=N]
//
// Standard input: one line with the configuration's length in bytes (decimal), then that many
// bytes of configuration JSON, then the script's JavaScript text up to the end of the input.
//
// The script is evaluated with JavaScriptCore; it must define a function `main`, which is called
// with the configuration as a JavaScript object. The script may use promises and `fetch(url,
// {method, headers, body})` (HTTP over libsoup, loopback and remote alike), which resolves to a
// Response with `status`, `statusText`, `ok`, `url`, `headers` (lower-case names), `text()` and
// `json()`. When main returns a thenable, its settled value is the result.
//
// Success: the result as JSON text and a line break on standard output, exit status 0.
// Failure: one line of text on standard error; exit status 1 when the script failed (a throw, a
// rejection, no `main`, a result that is not JSON), 2 when the input or arguments are wrong.
//
// Memory: with --memory-limit-mib the address space the script may add is capped with
// setrlimit(RLIMIT_AS). The engine reserves several GiB of address space when it starts (and tens
// of GiB for its caged heaps when it can), so the cap is applied in two steps: a ceiling while the
// engine starts that leaves no room for the caged heaps (every later allocation then shows up in
// the address space), and once it runs, the address space in use plus N MiB. A script that goes
// beyond it gets an out-of-memory error or ends by a signal.
//
// The caller bounds the time (it kills this process); nothing here waits on its own.

#include <glib.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

constexpr int kScriptFailed = 1;
constexpr int kBadInput = 2;
// The script's name in the engine; its errors' lines are the script's lines.
constexpr const char* kSourceName = "script";

// Address space the engine may take while it starts: enough for its fixed reservations (about
// 4.3 GiB), too little for its caged heaps, which it then goes without.
constexpr rlim_t kStartupAddressSpace = rlim_t(8) << 30;

[[noreturn]] void fail(int status, const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

void setAddressSpaceLimit(rlim_t bytes) {
    struct rlimit limit {};
    limit.rlim_cur = bytes;
    limit.rlim_max = bytes;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        fail(kBadInput, std::string("cannot cap the memory: ") + std::strerror(errno));
    }
}

// The address space in use, in bytes (the first field of /proc/self/statm, in pages).
rlim_t addressSpaceInUse() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (file == nullptr || std::fscanf(file, "%llu", &pages) != 1) {
        fail(kBadInput, "cannot read /proc/self/statm");
    }
    std::fclose(file);
    return rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE));
}

// The most the configuration's buffer takes before its bytes arrive.
constexpr std::size_t kReserveAtMost = std::size_t(16) << 20;

// Reads into `into` until it holds `size` bytes or the input ends; true when it holds them.
bool readUpTo(int fd, std::string& into, std::size_t size) {
    while (into.size() < size) {
        const std::size_t have = into.size();
        const std::size_t chunk = std::min<std::size_t>(size - have, 1 << 20);
        into.resize(have + chunk);
        const ssize_t count = ::read(fd, into.data() + have, chunk);
        if (count < 0 && errno == EINTR) {
            into.resize(have);
            continue;
        }
        if (count < 0) {
            fail(kBadInput, std::string("cannot read the input: ") + std::strerror(errno));
        }
        into.resize(have + std::size_t(count));
        if (count == 0) {
            return false;
        }
    }
    return true;
}

struct Input {
    std::string config;
    std::string script;
};

// The length line, the configuration (read straight into a buffer of its size), then the script.
Input readInput(int fd) {
    std::string line;
    char c = 0;
    while (line.size() <= 19) {
        const ssize_t count = ::read(fd, &c, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0 || c == '\n') {
            break;
        }
        line += c;
    }
    if (c != '\n' || line.empty()) {
        fail(kBadInput,
             "the input must start with the configuration's length on a line of its own");
    }
    std::size_t length = 0;
    for (char digit : line) {
        if (digit < '0' || digit > '9') {
            fail(kBadInput, "the configuration's length is not a number");
        }
        length = length * 10 + std::size_t(digit - '0');
    }
    // The buffer grows with what arrives, so a length line claiming more than is sent (or more
    // than memory holds) ends with status 2 instead of an allocation failure.
    Input input;
    try {
        input.config.reserve(std::min<std::size_t>(length, kReserveAtMost));
        if (!readUpTo(fd, input.config, length)) {
            fail(kBadInput, "the input ends inside the configuration");
        }
        while (readUpTo(fd, input.script, input.script.size() + (64 << 10))) {
        }
    } catch (const std::exception&) {
        fail(kBadInput, "the input does not fit in the script's memory");
    }
    return input;
}

// "Name: message (line N)" for an exception.
std::string describe(JSCException* exception) {
    char* text = jsc_exception_to_string(exception);
    std::string result = text != nullptr ? text : "unknown error";
    g_free(text);
    const guint line = jsc_exception_get_line_number(exception);
    if (line > 0 && g_strcmp0(jsc_exception_get_source_uri(exception), kSourceName) == 0) {
        result += " (line " + std::to_string(line) + ")";
    }
    return result;
}

void failOnException(JSCContext* context, const char* what) {
    JSCException* exception = jsc_context_get_exception(context);
    if (exception != nullptr) {
        fail(kScriptFailed, std::string(what) + describe(exception));
    }
}

// What a rejection or a thrown value says: an Error as "Name: message (line N)", anything else
// as its string form.
std::string describeValue(JSCContext* context, JSCValue* value) {
    if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "message")) {
        JSCValue* string = jsc_value_object_invoke_method(value, "toString", G_TYPE_NONE);
        char* text = jsc_value_to_string(string);
        std::string result = text != nullptr ? text : "";
        g_free(text);
        g_object_unref(string);
        // Errors made by the runtime (fetch's) carry a line of the runtime, not of the script.
        JSCValue* source = jsc_value_object_get_property(value, "sourceURL");
        JSCValue* line = jsc_value_object_get_property(value, "line");
        char* sourceText = jsc_value_to_string(source);
        if (g_strcmp0(sourceText, kSourceName) == 0 && jsc_value_is_number(line) &&
            jsc_value_to_int32(line) > 0) {
            result += " (line " + std::to_string(jsc_value_to_int32(line)) + ")";
        }
        g_free(sourceText);
        g_object_unref(line);
        g_object_unref(source);
        jsc_context_clear_exception(context);
        return result;
    }
    char* text = jsc_value_to_string(value);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    jsc_context_clear_exception(context);
    return result;
}

// ---- fetch ----

struct Runtime {
    JSCContext* context = nullptr;
    SoupSession* session = nullptr;
    int fetchesInFlight = 0;
    // The outcome of main's result once settled.
    bool settled = false;
    bool fulfilled = false;
    JSCValue* outcome = nullptr;
};

Runtime runtime;

struct FetchCall {
    SoupMessage* message = nullptr;
    JSCValue* resolve = nullptr;
    JSCValue* reject = nullptr;
};

void rejectFetch(FetchCall* call, const std::string& text) {
    JSCValue* result =
        jsc_value_function_call(call->reject, G_TYPE_STRING, text.c_str(), G_TYPE_NONE);
    g_clear_object(&result);
}

void onFetched(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<FetchCall*>(data);
    --runtime.fetchesInFlight;
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (body == nullptr) {
        rejectFetch(call, std::string("fetch failed: ") + (error != nullptr ? error->message : ""));
        g_clear_error(&error);
    } else {
        JSCContext* context = runtime.context;
        JSCValue* headers = jsc_value_new_object(context, nullptr, nullptr);
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_message_get_response_headers(call->message));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            gchar* lower = g_ascii_strdown(name, -1);
            JSCValue* text = jsc_value_new_string(context, value);
            jsc_value_object_set_property(headers, lower, text);
            g_object_unref(text);
            g_free(lower);
        }
        gsize size = 0;
        const char* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
        gchar* valid = g_utf8_make_valid(bytes != nullptr ? bytes : "", gssize(size));
        gchar* url = g_uri_to_string(soup_message_get_uri(call->message));
        JSCValue* done = jsc_value_function_call(
            call->resolve, G_TYPE_UINT, soup_message_get_status(call->message), G_TYPE_STRING,
            soup_message_get_reason_phrase(call->message), G_TYPE_STRING, url, G_TYPE_STRING, valid,
            JSC_TYPE_VALUE, headers, G_TYPE_NONE);
        g_clear_object(&done);
        g_free(url);
        g_free(valid);
        g_object_unref(headers);
        g_bytes_unref(body);
    }
    g_object_unref(call->message);
    g_object_unref(call->resolve);
    g_object_unref(call->reject);
    delete call;
}

// nativeFetch(url, method, headers (object of texts), body (text or null), resolve, reject)
void nativeFetch(GPtrArray* args, gpointer) {
    if (args->len != 6) {
        return;
    }
    auto arg = [args](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
    auto* call =
        new FetchCall{nullptr, JSC_VALUE(g_object_ref(arg(4))), JSC_VALUE(g_object_ref(arg(5)))};
    char* url = jsc_value_to_string(arg(0));
    char* method = jsc_value_to_string(arg(1));
    // Only the web: other schemes (file:, resource:, data:) would reach local files or fail
    // inside libsoup with an assertion text instead of a reason.
    char* scheme = g_uri_parse_scheme(url);
    const bool web = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                           g_ascii_strcasecmp(scheme, "https") == 0);
    g_free(scheme);
    call->message = web ? soup_message_new(method, url) : nullptr;
    if (call->message == nullptr) {
        rejectFetch(call, web ? std::string("fetch failed: not a valid URL: ") + url
                              : std::string("fetch failed: only http and https URLs can be "
                                            "fetched: ") +
                                    url);
        g_free(url);
        g_free(method);
        g_object_unref(call->resolve);
        g_object_unref(call->reject);
        delete call;
        return;
    }
    g_free(url);
    g_free(method);
    bool hasContentType = false;
    if (jsc_value_is_object(arg(2))) {
        gchar** names = jsc_value_object_enumerate_properties(arg(2));
        for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
            JSCValue* value = jsc_value_object_get_property(arg(2), *name);
            char* text = jsc_value_to_string(value);
            soup_message_headers_replace(soup_message_get_request_headers(call->message), *name,
                                         text);
            hasContentType = hasContentType || g_ascii_strcasecmp(*name, "content-type") == 0;
            g_free(text);
            g_object_unref(value);
        }
        g_strfreev(names);
    }
    if (jsc_value_is_string(arg(3))) {
        char* body = jsc_value_to_string(arg(3));
        GBytes* bytes = g_bytes_new_take(body, std::strlen(body));
        soup_message_set_request_body_from_bytes(
            call->message, hasContentType ? nullptr : "text/plain;charset=UTF-8", bytes);
        g_bytes_unref(bytes);
    }
    if (runtime.session == nullptr) {
        runtime.session = soup_session_new();
    }
    ++runtime.fetchesInFlight;
    soup_session_send_and_read_async(runtime.session, call->message, G_PRIORITY_DEFAULT, nullptr,
                                     onFetched, call);
}

// Installs Response and fetch over nativeFetch.
constexpr const char* kPrelude = R"JS((function (nativeFetch) {
  class Response {
    constructor(status, statusText, url, body, headers) {
      this.status = status;
      this.statusText = statusText;
      this.url = url;
      this.headers = headers;
      Object.defineProperty(this, '_body', { value: body });
    }
    get ok() { return this.status >= 200 && this.status < 300; }
    text() { return Promise.resolve(this._body); }
    json() { return this.text().then((text) => JSON.parse(text)); }
  }
  globalThis.Response = Response;
  globalThis.fetch = function fetch(input, init) {
    const options = init || {};
    return new Promise((resolve, reject) => {
      const headers = {};
      for (const [name, value] of Object.entries(options.headers || {})) {
        headers[name] = String(value);
      }
      nativeFetch(String(input), String(options.method || 'GET'), headers,
                  options.body == null ? null : String(options.body),
                  (status, statusText, url, body, responseHeaders) =>
                      resolve(new Response(status, statusText, url, body, responseHeaders)),
                  (message) => reject(new TypeError(message)));
    });
  };
}))JS";

// Settles main's result: Promise.resolve(result).then(fulfilled, rejected).
constexpr const char* kSettle = R"JS((function (result, done) {
  Promise.resolve(result).then((value) => done(true, value), (error) => done(false, error));
}))JS";

void onSettled(GPtrArray* args, gpointer) {
    if (runtime.settled || args->len != 2) {
        return;
    }
    runtime.settled = true;
    runtime.fulfilled = jsc_value_to_boolean(static_cast<JSCValue*>(g_ptr_array_index(args, 0)));
    runtime.outcome = JSC_VALUE(g_object_ref(g_ptr_array_index(args, 1)));
}

void install(JSCContext* context) {
    JSCValue* prelude = jsc_context_evaluate(context, kPrelude, -1);
    failOnException(context, "the script runtime failed to start: ");
    JSCValue* native = jsc_value_new_function_variadic(
        context, "nativeFetch", G_CALLBACK(nativeFetch), nullptr, nullptr, G_TYPE_NONE);
    JSCValue* done = jsc_value_function_call(prelude, JSC_TYPE_VALUE, native, G_TYPE_NONE);
    failOnException(context, "the script runtime failed to start: ");
    g_clear_object(&done);
    g_object_unref(native);
    g_object_unref(prelude);
}

int parseMemoryLimit(int argc, char** argv) {
    int mebibytes = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        constexpr std::string_view kOption = "--memory-limit-mib=";
        if (arg.substr(0, kOption.size()) != kOption) {
            fail(kBadInput, "usage: vostrel-script [--memory-limit-mib=N] < input");
        }
        char* end = nullptr;
        const long value = std::strtol(argv[i] + kOption.size(), &end, 10);
        if (end == argv[i] + kOption.size() || *end != '\0' || value <= 0 || value > 1 << 20) {
            fail(kBadInput, "the memory limit must be a whole number of MiB");
        }
        mebibytes = int(value);
    }
    return mebibytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int memoryLimitMib = parseMemoryLimit(argc, argv);
    // The engine starts while the caller is still preparing the input.
    if (memoryLimitMib > 0) {
        setAddressSpaceLimit(kStartupAddressSpace);
    }
    JSCContext* context = jsc_context_new();
    runtime.context = context;
    install(context);
    if (memoryLimitMib > 0) {
        setAddressSpaceLimit(addressSpaceInUse() + (rlim_t(memoryLimitMib) << 20));
    }
    const Input input = readInput(STDIN_FILENO);

    JSCValue* evaluated = jsc_context_evaluate_with_source_uri(
        context, input.script.data(), gssize(input.script.size()), kSourceName, 1);
    failOnException(context, "");
    g_clear_object(&evaluated);

    JSCValue* mainFunction =
        jsc_context_evaluate(context, "typeof main === 'function' ? main : null", -1);
    if (!jsc_value_is_function(mainFunction)) {
        fail(kScriptFailed, "the script defines no function main");
    }
    JSCValue* config =
        jsc_value_new_from_json(context, input.config.empty() ? "null" : input.config.c_str());
    if (jsc_context_get_exception(context) != nullptr || config == nullptr) {
        fail(kBadInput, "the configuration is not JSON");
    }
    JSCValue* result = jsc_value_function_call(mainFunction, JSC_TYPE_VALUE, config, G_TYPE_NONE);
    failOnException(context, "");

    JSCValue* settle = jsc_context_evaluate(context, kSettle, -1);
    JSCValue* done = jsc_value_new_function_variadic(context, "done", G_CALLBACK(onSettled),
                                                     nullptr, nullptr, G_TYPE_NONE);
    JSCValue* ignored =
        jsc_value_function_call(settle, JSC_TYPE_VALUE, result, JSC_TYPE_VALUE, done, G_TYPE_NONE);
    failOnException(context, "");
    g_clear_object(&ignored);

    // Promise jobs run when the engine returns from each call; fetches complete on the loop.
    while (!runtime.settled && runtime.fetchesInFlight > 0) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!runtime.settled) {
        fail(kScriptFailed, "the promise main returned never settles");
    }
    if (!runtime.fulfilled) {
        fail(kScriptFailed, describeValue(context, runtime.outcome));
    }
    char* json = jsc_value_to_json(runtime.outcome, 0);
    if (jsc_context_get_exception(context) != nullptr || json == nullptr) {
        JSCException* exception = jsc_context_get_exception(context);
        fail(kScriptFailed, exception != nullptr
                                ? "main's result cannot be written as JSON: " + describe(exception)
                                : std::string("main's result cannot be written as JSON"));
    }
    // Written where it lies, then the line break: the answer is as large as the configuration.
    const std::string_view parts[] = {json, "\n"};
    for (const std::string_view part : parts) {
        for (std::size_t written = 0; written < part.size();) {
            const ssize_t count =
                ::write(STDOUT_FILENO, part.data() + written, part.size() - written);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                fail(kScriptFailed,
                     std::string("cannot write the result: ") + std::strerror(errno));
            }
            written += std::size_t(count);
        }
    }
    // The engine and the session are left to the process's end.
    std::_Exit(0);
}
