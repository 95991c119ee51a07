/*
 * Runs programs apart from the user's session and looks at them from outside: child processes with
 * their output in files, a private D-Bus session bus, a virtual X server, and the X properties of
 * windows. The bus and display constructors block until their server has reported its address or
 * number, so both values can go straight into a child's environment. The objects own what they
 * start, and their destructors end it and collect its exit status. The last functions lay out a
 * bundle to run and read the JSON lines of a report.
 */
#include "tests/support/ui/process_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vostrel::runner::testing {

namespace fs = std::filesystem;

// Tests the condition at least once, even with a zero limit, and once more after the deadline, so
// a success during the last sleep still counts.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir() {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("vostrel-runner-test-XXXXXX", &error);
    if (dir == nullptr) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot create a temporary directory: " + message);
    }
    path_ = dir;
    g_free(dir);
}

TempDir::~TempDir() {
    // The overload with an error code does not throw on a failed removal, which would end the
    // program from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Process::Process(const fs::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const fs::path& outputDir,
                 const std::string& name)
    : stdoutPath_(outputDir / (name + ".stdout")), stderrPath_(outputDir / (name + ".stderr")) {
    std::vector<std::string> argvStorage{program.string()};
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    // The pointers go into the strings' own buffers, so argvStorage must be complete before this
    // loop and stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& argument : argvStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // The caller's values are laid over the inherited environment: they can replace or empty a
    // variable but not remove one.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first sign only, so A=b=c gives the key A and the value b=c.
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [key, value] : environment) {
        merged[key] = value;
    }
    std::vector<std::string> envStorage;
    for (const auto& [key, value] : merged) {
        envStorage.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : envStorage) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input ends at once, and output goes to files, so the child cannot block on a full
    // pipe and its output can be read while it runs.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Takes the program as a path, with no PATH search, and returns the error number instead of
    // setting errno.
    const int result = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        throw std::runtime_error("cannot start " + program.string() + ": " + g_strerror(result));
    }
}

Process::~Process() {
    if (running()) {
        kill(pid_, SIGKILL);
        reap(true);
    }
}

// Collects the exit status once and keeps it. After a successful waitpid the system may give the
// pid to another process, so callers signal only after running() has said the child is still
// there.
bool Process::reap(bool block) {
    if (status_) {
        return true;
    }
    int status = 0;
    const pid_t result = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (result != pid_) {
        return false;
    }
    // An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 128 + 15 = 143, as shells report
    // it.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool Process::running() {
    return !reap(false);
}

// Empty when the limit passes first; the child is then left running.
std::optional<int> Process::waitForExit(std::chrono::milliseconds limit) {
    pollUntil([this] { return reap(false); }, limit);
    return status_;
}

// Gives the child the default limit to end on SIGTERM, then kills it; either way it has been
// reaped on return.
void Process::terminate() {
    if (running()) {
        kill(pid_, SIGTERM);
        if (!waitForExit()) {
            kill(pid_, SIGKILL);
            reap(true);
        }
    }
}

PrivateBus::PrivateBus(const fs::path& dir, bool denyApplicationName) {
    const fs::path config = dir / (denyApplicationName ? "bus-deny.conf" : "bus.conf");
    const fs::path socketDir = dir / (denyApplicationName ? "bus-deny" : "bus");
    fs::create_directories(socketDir);
    // The stream is a temporary, closed at the end of this statement, so the daemon finds the
    // whole file. The last matching policy rule wins, which lets the deny line override the
    // general permission to own names.
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << socketDir.string()
                          << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>)" << (denyApplicationName ? "\n    <deny own=\"app.vostrel\"/>" : "")
                          << R"(
  </policy>
</busconfig>
)";
    // Without forking, the daemon stays the direct child that Process can signal and wait for. Its
    // socket gets a generated name in the folder, so the address has to come from its output.
    daemon_.emplace("/usr/bin/dbus-daemon",
                    std::vector<std::string>{"--config-file=" + config.string(), "--nofork",
                                             "--print-address=1"},
                    std::map<std::string, std::string>{}, dir,
                    denyApplicationName ? "bus-deny" : "bus");
    // Waits for the newline, since a shorter read could hold half an address.
    if (!pollUntil([&] { return daemon_->standardOutput().find('\n') != std::string::npos; })) {
        throw std::runtime_error("the private session bus did not start: " +
                                 daemon_->standardError());
    }
    const auto output = daemon_->standardOutput();
    address_ = output.substr(0, output.find('\n'));
}

PrivateDisplay::PrivateDisplay(const fs::path& dir) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const fs::path log = dir / "xvfb.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 is the one named after -displayfd below; with that option the server picks a
    // free display number itself.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Appends, because the line above has already opened and truncated the same log.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // -noreset: the rows of a test connect one after another; a server that resets when its
    // last client leaves refuses the next one for a moment.
    std::string program = "/usr/bin/Xvfb";
    std::vector<std::string> storage{program,       "-displayfd", "3",   "-screen", "0",
                                     "1280x800x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int result = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or the read below would never see end of
    // file when the server fails.
    close(fds[1]);
    if (result != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("cannot start Xvfb: ") + g_strerror(result));
    }
    // Xvfb writes its display number once it accepts clients; end of file means it failed.
    std::string number;
    char c = 0;
    // Blocks until the line is complete; the bytes 9, 9 and newline make the name :99.
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start: " + readFile(log));
    }
    name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
    // A pid of zero or below would make kill signal a whole group of processes.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// Announces a window manager as the desktop convention asks: the root names a check window, and
// that window names itself. Without a name the check window exists but has no title property.
FakeWindowManagerName::FakeWindowManagerName(const std::string& displayName,
                                             const std::optional<std::string>& name) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        throw std::runtime_error("cannot open display " + displayName);
    }
    display_ = display;
    const Window root = DefaultRootWindow(display);
    const Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    window_ = check;
    const Atom supportingCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // Xlib takes format 32 data as an array of longs, which is what a Window is, so its address
    // can be passed directly.
    XChangeProperty(display, check, supportingCheck, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    if (name) {
        XChangeProperty(display, check, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name->data()),
                        static_cast<int>(name->size()));
    }
    // The root is set last, so a client that follows it finds the check window already filled in.
    XChangeProperty(display, root, supportingCheck, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    // Waits until the server has handled the requests, so a program started next sees them.
    XSync(display, False);
}

FakeWindowManagerName::~FakeWindowManagerName() {
    auto* display = static_cast<Display*>(display_);
    // Properties on the root survive this connection, so the pointer is removed by hand, and
    // before the window it names.
    XDeleteProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
    XDestroyWindow(display, window_);
    XCloseDisplay(display);
}

// The runner is copied so that its own path lies inside dir, while the libraries are links. An
// existing link makes create_symlink throw, so dir should be fresh; builtBundle should be
// absolute, as a relative target resolves from the link's folder.
fs::path makeBundle(const fs::path& builtBundle, const fs::path& dir,
                    const BundleOptions& options) {
    fs::create_directories(dir / "lib");
    const fs::path runner = dir / "vostrel";
    fs::copy_file(builtBundle / "vostrel", runner, fs::copy_options::overwrite_existing);
    fs::create_symlink(builtBundle / "lib/libvostrel_platform.so",
                       dir / "lib/libvostrel_platform.so");
    if (options.appLibrary) {
        fs::create_symlink(*options.appLibrary, dir / "lib/libvostrel_app.so");
    }
    const fs::path images = dir / "data/vostrel_assets/assets/images";
    fs::create_directories(images);
    if (options.icon) {
        fs::copy_file(builtBundle / "data/vostrel_assets/assets/images/icon.png",
                      images / "icon.png");
    }
    return runner;
}

namespace {

// Xlib reports protocol errors through a process-wide handler; a window that disappears while
// it is inspected is not a test failure.
int ignoreXErrors(Display*, XErrorEvent*) {
    // Xlib ignores the value; what matters is that its default handler, which ends the process,
    // does not run.
    return 0;
}

std::optional<unsigned long> cardinalProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    // The call also succeeds for a property that is absent or of another type, so the result is
    // checked for exactly one 32-bit item. Xlib stores such an item as an unsigned long, hence the
    // cast below.
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

}  // namespace

// Empty optional when no mapped top-level window belongs to the process, and an empty string when
// there is one without a title. Only direct children of the root are searched.
std::optional<std::string> shownWindowTitle(const std::string& displayName, pid_t pid) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return std::nullopt;
    }
    auto* previous = XSetErrorHandler(ignoreXErrors);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<std::string> title;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !title; ++i) {
            const auto owner = cardinalProperty(display, children[i], pidAtom);
            XWindowAttributes attributes;
            // GTK also keeps an unmapped leader window per process; the real window is mapped.
            if (!owner || *owner != static_cast<unsigned long>(pid) ||
                !XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable) {
                continue;
            }
            char* name = nullptr;
            // Even an empty title fills the optional, which ends the loop at the first match.
            title = XFetchName(display, children[i], &name) && name != nullptr ? name : "";
            if (name != nullptr) {
                XFree(name);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    // Errors arrive late; this collects the outstanding ones while the ignoring handler is still
    // in place.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return title;
}

// Takes only lines ended by a newline, so a last line still being written is left out. A complete
// line that is not valid JSON, an empty one included, throws.
std::vector<nlohmann::json> readReport(const fs::path& path) {
    std::vector<nlohmann::json> events;
    const std::string text = readFile(path);
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        events.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    return events;
}

std::vector<nlohmann::json> eventsNamed(const std::vector<nlohmann::json>& report,
                                        const std::string& event) {
    std::vector<nlohmann::json> result;
    for (const auto& entry : report) {
        // An entry without the key counts as an empty name and is passed over unless that is what
        // was asked for.
        if (entry.value("event", "") == event) {
            result.push_back(entry);
        }
    }
    return result;
}

}  // namespace vostrel::runner::testing
