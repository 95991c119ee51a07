#include "core-standin/client_link.h"

#include <chrono>

#include "core-standin/protocol.h"
#include "platform/async/timer.h"

namespace vostrel::standin {

ClientLink::ClientLink(const Scenario& scenario) : scenario_(scenario) {}

async::Future<void> ClientLink::connect(std::string path) {
    auto connecting = connectUnix(std::move(path), nullptr);
    GRef<GSocketConnection> connection = co_await connecting;
    connection_ = std::move(connection);
}

async::Future<std::optional<std::string>> ClientLink::readLine() {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        auto newline = inbox_.find('\n', scanned_);
        if (newline != std::string::npos) {
            std::string line = inbox_.substr(0, newline);
            inbox_.erase(0, newline + 1);
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            co_return line;
        }
        scanned_ = inbox_.size();
        if (ended_ || !connection_) {
            co_return std::nullopt;
        }
        std::size_t n = 0;
        try {
            auto reading = readSome(g_io_stream_get_input_stream(G_IO_STREAM(connection_.get())),
                                    buffer.data(), buffer.size(), nullptr);
            n = co_await reading;
        } catch (const std::exception&) {
            n = 0;
        }
        if (n == 0) {
            // Whatever came without a final line feed is dropped with the connection.
            ended_ = true;
            co_return std::nullopt;
        }
        inbox_.append(buffer.data(), n);
    }
}

void ClientLink::send(std::string line) {
    if (!connection_ || writeFailed_) {
        return;
    }
    if (scenario_.splitsLines()) {
        auto pieces = splitForWrite(line, scenario_.splitUtf8, scenario_.splitCrlf);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            queue_.push_back(Piece{std::move(pieces[i]), i > 0});
        }
    } else {
        line.push_back('\n');
        queue_.push_back(Piece{std::move(line), false});
    }
    if (!writing_) {
        async::spawn(drain());
    }
}

async::Future<void> ClientLink::flushed() {
    if (!writing_ && queue_.empty()) {
        return async::Future<void>::ready();
    }
    async::Completer<void> waiter;
    flushWaiters_.push_back(waiter);
    return waiter.future();
}

async::Future<void> ClientLink::drain() {
    writing_ = true;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
    while (!queue_.empty() && !writeFailed_) {
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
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
    }
    writing_ = false;
    auto waiters = std::move(flushWaiters_);
    flushWaiters_.clear();
    for (auto& waiter : waiters) {
        waiter.complete();
    }
}

}  // namespace vostrel::standin
