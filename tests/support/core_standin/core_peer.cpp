/*
 * Starts a core process and exchanges JSON lines with it over a Unix-domain socket on which the
 * test side listens. The constructor binds and spawns, then accept() sets fd_, which the reading
 * and sending methods work on. Received bytes pass through splitter_ into lines_, and nextReply()
 * and waitEvent() parse those lines, keeping events in events_ and returning replies by the id
 * that send() made up. The loopback HTTP server is separate: its thread polls the listening socket
 * and a wake pipe, and mutex_ guards the routes and request heads it shares with the test.
 */
#include "tests/support/core_standin/core_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vostrel::standin::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Clamped at 0 because poll() takes a negative timeout as "wait forever". Fractions are cut off,
// so 0.9 ms left becomes 0 and poll() only looks once.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `fd` is readable; false when `deadline` passed first.
bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout is worked out again each round, so a signal that interrupts poll() does not
        // lengthen the wait.
        int n = ::poll(&p, 1, remainingMs(deadline));
        // A hang-up or socket error also counts as readable here. Callers find out from the read()
        // that follows, which then gives 0 or -1.
        if (n > 0) {
            return true;
        }
        if (n == 0) {
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

std::string corePath() {
    const char* bundle = std::getenv("VOSTREL_BUNDLE_DIR");
    return std::string(bundle != nullptr ? bundle : ".") + "/VostrelCore";
}

// Together with the pid this gives each peer of the process its own directory: in process 4242 the
// first ends in "4242-0", the next in "4242-1".
int counter() {
    static std::atomic<int> next{0};
    return next++;
}

}  // namespace

CorePeer::CorePeer(const std::string& scenario) {
    dir_ = fs::temp_directory_path() /
           ("vostrel-core-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()));
    // A directory left by an earlier process with the same pid may still hold core.sock, and
    // bind() fails on a path that exists.
    fs::remove_all(dir_);
    home_ = dir_ / "home";
    fs::create_directories(home_);
    socketPath_ = (dir_ / "core.sock").string();

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    // Listening starts before the spawn, so the core can connect at once and wait in the backlog
    // until accept() is called.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 4) != 0) {
        throw std::runtime_error("cannot bind " + socketPath_ + ": " + std::strerror(errno));
    }

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // Inherited values are dropped so that the core finds each of the two variables once, with
        // this peer's value. rfind with position 0 is a "starts with" test.
        if (entry.rfind("SAFE_PATHS=", 0) != 0 && entry.rfind("VOSTREL_CORE_SCENARIO=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back("SAFE_PATHS=" + home_.string());
    env.push_back("VOSTREL_CORE_SCENARIO=" + scenario);
    // These pointers lead into the strings of env, which must stay unchanged until posix_spawn()
    // has returned.
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string program = corePath();
    std::string token = kRunToken;
    std::string flag = "--run-token";
    char* argv[] = {program.data(), socketPath_.data(), flag.data(), token.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (dir_ / "core.log").string();
    // The actions run in this order in the child: standard error opens the log, then standard
    // output becomes a copy of it. The other way round, standard output would go to the test's own
    // standard error.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

CorePeer::~CorePeer() {
    // Once waitExit() has collected the status, the system may give the pid to another process, so
    // it must not be signalled any more.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

bool CorePeer::accept(std::chrono::milliseconds guard) {
    if (!waitReadable(listenFd_, Clock::now() + guard)) {
        return false;
    }
    fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
}

Json CorePeer::connectAndGreet() {
    EXPECT_TRUE(accept()) << "no connect-back\n" << output();
    // If accept() failed, fd_ is still -1 and readLine() returns at once instead of waiting for a
    // second guard.
    auto hello = readLine();
    EXPECT_TRUE(hello) << "no hello\n" << output();
    if (!hello) {
        return nullptr;
    }
    return Json::parse(*hello);
}

std::optional<std::string> CorePeer::readLine(std::chrono::milliseconds guard) {
    auto deadline = Clock::now() + guard;
    char buffer[65536];
    // Lines already split are handed out before the socket is read again. A read of "a\nb\nc"
    // queues a and b, and c stays in the splitter until more bytes or the end arrive.
    while (lines_.empty()) {
        if (fd_ < 0 || !waitReadable(fd_, deadline)) {
            return std::nullopt;
        }
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            // At the end of the stream the splitter may still hold a line without a terminator,
            // which is delivered as the last one.
            if (auto last = splitter_.finish()) {
                lines_.push_back(*last);
                break;
            }
            return std::nullopt;
        }
        std::vector<std::string> lines;
        splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), lines);
        lines_.insert(lines_.end(), lines.begin(), lines.end());
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

// Bytes taken here never reach the splitter, so a later readLine() does not see them.
std::string CorePeer::readChunk(std::chrono::milliseconds guard) {
    char buffer[65536];
    if (!waitReadable(fd_, Clock::now() + guard)) {
        return {};
    }
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool CorePeer::waitForEnd(std::chrono::milliseconds guard) {
    auto deadline = Clock::now() + guard;
    char buffer[65536];
    while (waitReadable(fd_, deadline)) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // A read error, such as a connection reset, counts as the end too.
        if (n <= 0) {
            return true;
        }
    }
    return false;
}

void CorePeer::sendRaw(const std::string& bytes) {
    writeAll(fd_, bytes);
}

std::string CorePeer::send(const std::string& method, const Json& data) {
    // The counter is shared by all methods, so repeated requests differ: "ping" sent twice from
    // the start gives "ping#1" and "ping#2".
    std::string id = method + "#" + std::to_string(nextId_++);
    Json line = Json::object();
    line["method"] = method;
    line["data"] = data;
    line["id"] = id;
    // dump() without an indent stays on one line and escapes line breaks inside strings, so the
    // added "\n" is the only one.
    sendRaw(line.dump() + "\n");
    return id;
}

Json CorePeer::waitReply(const std::string& id, std::chrono::milliseconds guard) {
    auto deadline = Clock::now() + guard;
    for (;;) {
        Json value = nextReply(std::chrono::milliseconds(remainingMs(deadline)));
        if (value.is_null() || value["id"] == id) {
            return value;
        }
        // A reply to another id fails the test and is dropped, but the wait goes on until the same
        // deadline.
        ADD_FAILURE() << "unexpected line while waiting for " << id << ": " << value.dump();
    }
}

Json CorePeer::nextReply(std::chrono::milliseconds guard) {
    auto deadline = Clock::now() + guard;
    for (;;) {
        // With no time left this still returns lines that are already queued.
        auto line = readLine(std::chrono::milliseconds(remainingMs(deadline)));
        if (!line) {
            return nullptr;
        }
        Json value = Json::parse(*line);
        if (value["method"] == "message") {
            events_.push_back(value["data"]);
            continue;
        }
        return value;
    }
}

Json CorePeer::request(const std::string& method, const Json& data) {
    // A reply still outstanding from an earlier send() would turn up here as an unexpected line,
    // so read it first.
    Json reply = waitReply(send(method, data));
    EXPECT_FALSE(reply.is_null()) << "no reply to " << method << "\n" << output();
    return reply;
}

Json CorePeer::call(const std::string& method, const Json& data) {
    Json reply = request(method, data);
    // request() has already reported the missing reply, and there is no code to check.
    if (reply.is_null()) {
        return nullptr;
    }
    EXPECT_EQ(reply["code"], 0) << method << ": " << reply.dump();
    return reply["data"];
}

Json CorePeer::waitEvent(const std::string& type, std::chrono::milliseconds guard) {
    auto deadline = Clock::now() + guard;
    std::size_t seen = 0;
    for (;;) {
        // The search begins with events kept from earlier calls, so an event that came before the
        // wait satisfies it, and asking twice for one type gives the same first event. `seen` only
        // spares a second look within this call.
        for (; seen < events_.size(); ++seen) {
            if (events_[seen]["type"] == type) {
                return events_[seen];
            }
        }
        auto line = readLine(std::chrono::milliseconds(remainingMs(deadline)));
        if (!line) {
            return nullptr;
        }
        Json value = Json::parse(*line);
        if (value["method"] != "message") {
            ADD_FAILURE() << "unexpected reply while waiting for a " << type << " event: " << *line;
            continue;
        }
        events_.push_back(value["data"]);
    }
}

void CorePeer::closeConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
        // With -1, readLine() reports the end at once and the destructor does not close the
        // descriptor again.
        fd_ = -1;
    }
}

void CorePeer::closeSending() {
    ::shutdown(fd_, SHUT_WR);
}

std::int64_t CorePeer::residentBytes() const {
    std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    if (!(statm >> size >> resident)) {
        return 0;
    }
    // statm counts in pages: 2500 resident pages of 4096 bytes are 10240000 bytes.
    return resident * ::sysconf(_SC_PAGESIZE);
}

double CorePeer::cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or ")", so fields are
    // counted from behind the last ")".
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // utime and stime are fields 14 and 15, the 12th and 13th after the command name.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) {
            ticks += std::stol(field);
        }
    }
    // Clock ticks become seconds: 250 ticks at 100 per second are 2.5.
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void CorePeer::signal(int signal) {
    ::kill(pid_, signal);
}

std::optional<int> CorePeer::waitExit(std::chrono::milliseconds guard) {
    // The status can be collected only once, so later calls give nullopt.
    if (reaped_) {
        return std::nullopt;
    }
    // A pidfd becomes readable when the process exits, which gives the wait a time limit that
    // waitpid() lacks.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
        bool exited = waitReadable(pidfd, Clock::now() + guard);
        ::close(pidfd);
        if (!exited) {
            return std::nullopt;
        }
    }
    int status = 0;
    if (::waitpid(pid_, &status, pidfd >= 0 ? 0 : WNOHANG) != pid_) {
        return std::nullopt;
    }
    reaped_ = true;
    // This is the raw status, to be read with WIFEXITED and WEXITSTATUS: exit code 3 arrives as
    // 768.
    return status;
}

std::string CorePeer::output() const {
    std::ifstream in(dir_ / "core.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int connectLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error, and so an exception, where SIGPIPE would end the test process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string readToEnd(int fd, std::chrono::milliseconds guard) {
    auto deadline = Clock::now() + guard;
    std::string out;
    char buffer[65536];
    while (waitReadable(fd, deadline)) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string readExactly(int fd, std::size_t count, std::chrono::milliseconds guard) {
    auto deadline = Clock::now() + guard;
    std::string out;
    char buffer[65536];
    while (out.size() < count && waitReadable(fd, deadline)) {
        // Never asks for more than is missing, so bytes beyond `count` stay in the socket for the
        // next reader. For 70000 bytes, a full first read of 65536 leaves 4464.
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - out.size()));
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

LoopbackHttpServer::LoopbackHttpServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one, which getsockname() then reads
    // back.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        throw std::runtime_error("cannot start the loopback HTTP server");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    // Started last, because run() uses the listening socket and the wake pipe at once.
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    ::write(wakeFds_[1], "x", 1);
    // The byte in the pipe ends run(), after any request it is answering. The descriptors are
    // closed only after the join, when the thread no longer polls them.
    thread_.join();
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    ::close(listenFd_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::serve(const std::string& path, Response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(response);
}

std::vector<std::string> LoopbackHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::run() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the listening socket, so stopping wins over a connection that is also
        // waiting.
        if (fds[1].revents != 0) {
            return;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            answer(fd);
            ::close(fd);
        }
    }
}

void LoopbackHttpServer::answer(int fd) {
    std::string head;
    char buffer[4096];
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && waitReadable(fd, deadline)) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    head = head.substr(0, head.find("\r\n\r\n"));
    std::string requestLine = head.substr(0, head.find("\r\n"));
    std::string path;
    {
        // For "GET /a.txt HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters
        // from 4. A query string stays part of the path looked up.
        auto first = requestLine.find(' ');
        auto second = requestLine.find(' ', first + 1);
        path = requestLine.substr(first + 1, second - first - 1);
    }
    Response response;
    bool found = false;
    {
        // The response is copied under the lock and sent after it is released, so a slow client
        // does not hold up serve() or requests(). Heads for unknown paths are recorded too.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(head);
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            response = it->second;
            found = true;
        }
    }
    if (!found) {
        response.status = 404;
        response.body = "not found";
    }
    std::string out = "HTTP/1.1 " + std::to_string(response.status) +
                      (response.status == 200 ? " OK" : " Other") + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    if (response.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        // The body goes out in two chunks, so that clients have to join them: 5 bytes become 2 and
        // 3.
        std::size_t half = response.body.size() / 2;
        for (const std::string& part :
             {response.body.substr(0, half), response.body.substr(half)}) {
            // A chunk of size 0 would end the body early. A body of one byte has an empty first
            // half.
            if (!part.empty()) {
                char size[32];
                // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                out += size + part + "\r\n";
            }
        }
        out += "0\r\n\r\n";
    } else {
        out +=
            "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n" + response.body;
    }
    // A client may hang up before the whole response is written. An exception leaving the server
    // thread would terminate the test process.
    try {
        writeAll(fd, out);
    } catch (const std::exception&) {
    }
}

}  // namespace vostrel::standin::testing
