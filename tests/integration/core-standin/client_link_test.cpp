// The stand-in core's link to its client over a real Unix socket: replies that wait for room keep
// the unsent bytes under their cap while the client does not read, and all arrive in order once it
// does.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core-standin/client_link.h"
#include "core-standin/scenario.h"
#include "platform/async/test_loop.h"
#include "tests/support/temp_files.h"

namespace vostrel::standin {
namespace {

// A listening socket in a temporary directory that the link connects to.
class Listener {
  public:
    Listener() {
        path_ = (temp_.path() / "client.sock").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
    }
    ~Listener() {
        ::close(peer_);
        ::close(fd_);
    }
    const std::string& path() const { return path_; }
    // The accepted end, non-blocking.
    int accept() {
        peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return peer_;
    }

  private:
    test_support::TempDir temp_;
    std::string path_;
    int fd_ = -1;
    int peer_ = -1;
};

TEST(ClientLink, RepliesWaitForRoomSoTheUnsentBytesStayUnderTheirCap) {
    // The queue of unsent replies grew to hundreds of megabytes before the reader stopped.
    Listener listener;
    Scenario scenario;
    ClientLink link(scenario);
    auto connecting = link.connect(listener.path());
    async::runUntilCompleted(connecting);  // taken by the backlog before it is accepted
    connecting.value();
    int peer = listener.accept();
    ASSERT_GE(peer, 0);

    constexpr std::size_t kCap = 1u << 20;
    constexpr int kLines = 24;
    const std::size_t lineBytes = 300u << 10;
    std::vector<async::Future<void>> queued;
    for (int i = 0; i < kLines; ++i) {
        std::string line(lineBytes, static_cast<char>('a' + i));
        queued.push_back(link.sendWithin(std::move(line), kCap));
        async::runUntilIdle();
        EXPECT_LE(link.unsentBytes(), kCap) << "after line " << i;
    }
    // The client reads nothing: most lines are still waiting, none beyond the cap is queued.
    async::runUntilIdle();
    EXPECT_LE(link.unsentBytes(), kCap);
    const auto waiting =
        std::count_if(queued.begin(), queued.end(), [](const auto& f) { return !f.isCompleted(); });
    EXPECT_GT(waiting, 0);

    // Once the client reads, every line arrives whole and in order.
    std::string received;
    const std::size_t total = kLines * (lineBytes + 1);
    std::vector<char> buffer(1u << 16);
    async::runUntil(
        [&] {
            for (;;) {
                ssize_t n = ::read(peer, buffer.data(), buffer.size());
                if (n <= 0) {
                    break;
                }
                received.append(buffer.data(), static_cast<std::size_t>(n));
            }
            EXPECT_LE(link.unsentBytes(), kCap);
            return received.size() >= total;
        },
        std::chrono::seconds(30));
    ASSERT_EQ(received.size(), total);
    for (int i = 0; i < kLines; ++i) {
        SCOPED_TRACE(i);
        const std::size_t start = static_cast<std::size_t>(i) * (lineBytes + 1);
        EXPECT_EQ(received.find_first_not_of(static_cast<char>('a' + i), start), start + lineBytes);
        EXPECT_EQ(received[start + lineBytes], '\n');
    }
    for (const auto& done : queued) {
        EXPECT_TRUE(done.isCompleted());
    }
}

}  // namespace
}  // namespace vostrel::standin
