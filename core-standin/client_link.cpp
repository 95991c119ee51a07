#include "core-standin/client_link.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "core-standin/large_buffer.h"
#include "core-standin/protocol.h"
#include "platform/async/timer.h"

namespace vostrel::standin {

namespace {
// A buffer that held a line this large is given back once the line is taken.
constexpr std::size_t kKeptInboxCapacity = 1u << 20;
// Bytes asked for per read.
constexpr std::size_t kReadBytes = 256u << 10;
// Room reserved at once for a line longer than a read (most likely a configuration of megabytes),
// so it is not copied every time it doubles: fresh pages are costly to fault in, and only the
// pages written are backed.
constexpr std::size_t kLongLineBytes = 8u << 20;
}  // namespace

ClientLink::ClientLink(const Scenario& scenario, LinkLimits limits)
    : scenario_(scenario), limits_(limits) {}

async::Future<void> ClientLink::connect(std::string path) {
    auto connecting = connectUnix(std::move(path), nullptr);
    GRef<GSocketConnection> connection = co_await connecting;
    connection_ = std::move(connection);
}

async::Future<std::shared_ptr<ClientLink::Line>> ClientLink::readLine() {
    for (;;) {
        auto newline = inbox_.find('\n', scanned_);
        if (newline != std::string::npos) {
            auto line = std::make_shared<Line>();
            if (skipping_) {
                skipping_ = false;
                line->tooLong = true;
            } else if (inboxStart_ == 0 && newline + 1 == inbox_.size() &&
                       inbox_.size() > kReadBytes) {
                // The buffer holds this long line alone (always so for a line of megabytes): it
                // becomes the line instead of being copied. A short line is copied, and the
                // buffer stays for the next read.
                inbox_.pop_back();
                line->text = std::move(inbox_);
                inbox_ = std::string();
            } else {
                line->text.assign(inbox_, inboxStart_, newline - inboxStart_);
            }
            if (!line->text.empty() && line->text.back() == '\r') {
                line->text.pop_back();
            }
            inboxStart_ = inbox_.empty() ? 0 : newline + 1;
            scanned_ = inboxStart_;
            if (inboxStart_ == inbox_.size()) {
                inbox_.clear();
                inboxStart_ = scanned_ = 0;
                if (inbox_.capacity() > kKeptInboxCapacity) {
                    inbox_.shrink_to_fit();
                }
            }
            co_return line;
        }
        // Taken lines are cut off before more is read, so the buffer holds one line at most.
        if (inboxStart_ > 0) {
            inbox_.erase(0, inboxStart_);
            inboxStart_ = 0;
        }
        if (inbox_.size() > limits_.maxLineBytes) {
            skipping_ = true;
        }
        if (skipping_) {
            inbox_.clear();
            inbox_.shrink_to_fit();
        }
        scanned_ = inbox_.size();
        if (ended_ || !connection_) {
            co_return nullptr;
        }
        // Read straight into the buffer, behind what it holds.
        const std::size_t had = inbox_.size();
        if (had + kReadBytes > inbox_.capacity()) {
            reserveLarge(inbox_, std::max({2 * inbox_.capacity(), had + kReadBytes,
                                           had >= kReadBytes ? kLongLineBytes : std::size_t(0)}));
        }
        inbox_.resize(had + kReadBytes);
        std::size_t n = 0;
        try {
            auto reading = readSome(g_io_stream_get_input_stream(G_IO_STREAM(connection_.get())),
                                    inbox_.data() + had, kReadBytes, nullptr);
            n = co_await reading;
        } catch (const std::exception&) {
            n = 0;
        }
        inbox_.resize(had + n);
        if (n == 0) {
            // Whatever came without a final line feed is dropped with the connection.
            ended_ = true;
            inbox_.clear();
            inbox_.shrink_to_fit();
            co_return nullptr;
        }
    }
}

void ClientLink::send(std::string line) {
    if (!connection_ || writeFailed_) {
        return;
    }
    if (scenario_.splitsLines()) {
        auto pieces = splitForWrite(line, scenario_.splitUtf8, scenario_.splitCrlf);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            unsent_ += pieces[i].size();
            queue_.push_back(Piece{std::move(pieces[i]), i > 0});
        }
    } else {
        line.push_back('\n');
        unsent_ += line.size();
        queue_.push_back(Piece{std::move(line), false});
    }
    if (!writing_) {
        async::spawn(drain());
    }
}

async::Future<void> ClientLink::sendWithin(std::string line, std::size_t cap) {
    return sendWhenRoom(this, std::move(line), cap);
}

// The link lives for the whole process, so the pointer stays valid.
async::Future<void> ClientLink::sendWhenRoom(ClientLink* self, std::string line, std::size_t cap) {
    // Looked at again after every wake-up: other lines may have taken the room first.
    while (self->unsent_ > 0 && self->unsent_ + line.size() + 1 > cap && !self->writeFailed_) {
        const std::size_t room = line.size() + 1 < cap ? cap - line.size() - 1 : 0;
        auto waiting = self->unsentAtMost(room);
        co_await waiting;
    }
    self->send(std::move(line));
}

async::Future<void> ClientLink::flushed() {
    return unsentAtMost(0);
}

async::Future<void> ClientLink::unsentAtMost(std::size_t bytes) {
    if (unsent_ <= bytes || writeFailed_) {
        return async::Future<void>::ready();
    }
    waiters_.push_back(Waiter{bytes, {}});
    return waiters_.back().completer.future();
}

bool ClientLink::peerGone() const {
    if (writeFailed_) {
        return true;
    }
    if (!connection_) {
        return false;
    }
    pollfd probe{g_socket_get_fd(g_socket_connection_get_socket(connection_.get())), 0, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR)) != 0;
}

void ClientLink::wakeWriters() {
    std::vector<Waiter> still;
    for (auto& waiter : waiters_) {
        if (unsent_ <= waiter.bytes || writeFailed_) {
            waiter.completer.complete();
        } else {
            still.push_back(std::move(waiter));
        }
    }
    waiters_ = std::move(still);
}

async::Future<void> ClientLink::drain() {
    writing_ = true;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
    while (!queue_.empty() && !writeFailed_) {
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
        const std::size_t size = piece.bytes.size();
        if (piece.pauseBefore) {
            auto pause = async::delay(std::chrono::milliseconds(scenario_.splitPauseMs));
            co_await pause;
        }
        try {
            auto writing = writeAll(out, std::move(piece.bytes), nullptr);
            co_await writing;
        } catch (const std::exception&) {
            // The client is gone; the reader sees the end of the connection and stops the core.
            writeFailed_ = true;
            queue_.clear();
        }
        unsent_ = writeFailed_ ? 0 : unsent_ - size;
        wakeWriters();
    }
    writing_ = false;
    wakeWriters();
}

}  // namespace vostrel::standin
