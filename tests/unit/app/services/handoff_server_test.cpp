// The phone hand-off's server over real HTTP on 127.0.0.1: each request body, nonce and method
// gets its status, only the first link is taken, an oversized body is refused, and a stopped
// server answers nothing.
#include "app/services/handoff_server.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/handoff.h"

namespace vostrel {
namespace {

// All letters are in lower case on purpose: one row below sends the same digits in upper case and
// expects a refusal, so the comparison is exact.
const std::string kServerNonce = "00112233445566778899aabbccddeeff";

// failed means that no HTTP answer came at all, and then status stays 0 and body empty. A refusal
// such as 403 is an answer, not a failure.
struct HandoffAnswer {
    int status = 0;
    std::string body;
    bool failed = false;
};

// One request through a real session, the loop run until its answer.
HandoffAnswer request(SoupSession* session, const std::string& method, const std::string& url,
                      const std::optional<std::string>& body = std::nullopt) {
    SoupMessage* message = soup_message_new(method.c_str(), url.c_str());
    if (body) {
        // g_bytes_new copies the text and the message takes its own reference, so the local one is
        // released right away.
        GBytes* bytes = g_bytes_new(body->data(), body->size());
        soup_message_set_request_body_from_bytes(message, "application/json", bytes);
        g_bytes_unref(bytes);
    }
    // Lives on the stack although a callback writes to it. That works because the function does
    // not return before done is set.
    struct Waiting {
        GBytes* bytes = nullptr;
        GError* error = nullptr;
        bool done = false;
    } waiting;
    soup_session_send_and_read_async(
        session, message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Waiting*>(data);
            w->bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &w->error);
            w->done = true;
        },
        &waiting);
    // The callback is delivered by the main context, so done would never change without these
    // iterations. TRUE lets an iteration sleep until there is something to handle.
    while (!waiting.done) {
        g_main_context_iteration(nullptr, TRUE);
    }
    HandoffAnswer answer;
    // On an error the finish call returns no bytes, so there is just the error to free.
    if (waiting.error != nullptr) {
        answer.failed = true;
        g_error_free(waiting.error);
    } else {
        answer.status = static_cast<int>(soup_message_get_status(message));
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(waiting.bytes, &size));
        // The data pointer can be null for an empty body, and assign needs a valid one even for a
        // length of zero.
        answer.body.assign(data != nullptr ? data : "", size);
        g_bytes_unref(waiting.bytes);
    }
    // Released last, because the status is read from the message above.
    g_object_unref(message);
    return answer;
}

// Pairs a listening server with a client session in the same process, and links_ records what the
// server hands over.
class HandoffServerTest : public ::testing::Test {
  protected:
    HandoffServerTest()
        : server_(kServerNonce, [this](const std::string& url) { links_.push_back(url); }) {
        session_ = soup_session_new();
        // Port 0 lets the system pick a free port, so test runs do not collide. The real number is
        // known only after listen, which is why the address is built afterwards.
        server_.listen("127.0.0.1", 0);
        base_ = "http://127.0.0.1:" + std::to_string(server_.port());
    }
    ~HandoffServerTest() override { g_object_unref(session_); }

    // Handles whatever is already pending without waiting for more. Tests call it before looking
    // at links_, so a link still queued for delivery would be seen.
    void drain() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    HandoffServer server_;
    SoupSession* session_ = nullptr;
    std::string base_;
    std::vector<std::string> links_;
};

// The refusals follow an order: a body that is not JSON gives 400 before any nonce is looked at, a
// wrong or missing nonce gives 403, and an empty url with the right nonce gives 400 again.
TEST_F(HandoffServerTest, EachRequestGetsItsStatusAndBadOnesLeaveTheServerWaiting) {
    struct Row {
        const char* name;
        std::string method;
        std::string path;
        std::optional<std::string> body;
        int status;
        std::string answer;
    };
    // Well-formed JSON with the right nonce, so its size is the sole reason to refuse it. The
    // filler alone has kHandoffMaxBody characters, and the text around it pushes the body over the
    // limit.
    std::string oversized = R"({"nonce":")" + kServerNonce + R"(","url":"https://a.example/)";
    oversized += std::string(kHandoffMaxBody, 'x') + "\"}";
    const Row rows[] = {
        {"status while waiting", "GET", "/status", std::nullopt, 200, R"({"state":"waiting"})"},
        {"not JSON", "POST", "/add-profile", "url=x", 400, "Bad request"},
        {"nonce in upper case", "POST", "/add-profile",
         R"({"nonce":"00112233445566778899AABBCCDDEEFF","url":"https://a.example/s"})", 403,
         "Invalid handoff token"},
        {"no nonce", "POST", "/add-profile", R"({"url":"https://a.example/s"})", 403,
         "Invalid handoff token"},
        {"empty url", "POST", "/add-profile", R"({"nonce":")" + kServerNonce + R"(","url":""})",
         400, "Bad request"},
        {"oversized body", "POST", "/add-profile", oversized, 400, "Bad request"},
        {"wrong method on the link route", "GET", "/add-profile", std::nullopt, 405,
         "Method not allowed"},
        {"wrong method on the status route", "DELETE", "/status", std::nullopt, 405,
         "Method not allowed"},
        {"unknown path", "GET", "/other", std::nullopt, 404, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HandoffAnswer answer = request(session_, row.method, base_ + row.path, row.body);
        ASSERT_FALSE(answer.failed);
        EXPECT_EQ(answer.status, row.status);
        // For an unknown path just the status matters, so the text of that answer is left open.
        if (row.status != 404) {
            EXPECT_EQ(answer.body, row.answer);
        }
    }
    drain();
    // Both checks are needed: no link was handed over, and the server does not consider the
    // hand-off finished either.
    EXPECT_TRUE(links_.empty());
    EXPECT_FALSE(server_.completed());
}

TEST_F(HandoffServerTest, OnlyTheFirstLinkIsTakenAndTheStatusSaysReceived) {
    const std::string good = R"({"nonce":")" + kServerNonce + R"(","url":"https://a.example/sub"})";
    const HandoffAnswer first = request(session_, "POST", base_ + "/add-profile", good);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "Link received by TV");
    // The same valid body again, so the refusal comes from the state of the server and not from
    // the request. The 403 is told apart from a wrong nonce by its text.
    const HandoffAnswer second = request(session_, "POST", base_ + "/add-profile", good);
    EXPECT_EQ(second.status, 403);
    EXPECT_EQ(second.body, "Handoff already completed");
    const HandoffAnswer status = request(session_, "GET", base_ + "/status");
    EXPECT_EQ(status.body, R"({"state":"received"})");
    drain();
    // One entry shows that the repeated request did not reach the callback.
    EXPECT_EQ(links_, std::vector<std::string>{"https://a.example/sub"});
}

TEST_F(HandoffServerTest, AStoppedServerAnswersNothingAndABusyPortFailsToStart) {
    // Its callback is empty because this server never gets as far as listening.
    HandoffServer other(kServerNonce, {});
    // The fixture's server already holds this port, so a second listener must report the failure
    // by throwing.
    EXPECT_THROW(other.listen("127.0.0.1", server_.port()), std::runtime_error);
    EXPECT_THROW(other.listen("not an address", 0), std::runtime_error);
    EXPECT_FALSE(other.listening());

    server_.stop();
    EXPECT_FALSE(server_.listening());
    // A closed port gives a connection error and no status, hence failed and not a number.
    EXPECT_TRUE(request(session_, "GET", base_ + "/status").failed);
    // Stopping twice has to be harmless.
    server_.stop();
}

// Sends the wrong nonces "0" to "199" one after another. Refusals must neither use up the hand-off
// nor change the reported state.
TEST_F(HandoffServerTest, AFloodOfBadPostsNeverCompletesTheHandoff) {
    for (int i = 0; i < 200; ++i) {
        const HandoffAnswer answer =
            request(session_, "POST", base_ + "/add-profile",
                    R"({"nonce":")" + std::to_string(i) + R"(","url":"x"})");
        // ASSERT ends the test at the first wrong status, and i tells which request it was.
        ASSERT_EQ(answer.status, 403) << i;
    }
    drain();
    EXPECT_TRUE(links_.empty());
    EXPECT_EQ(request(session_, "GET", base_ + "/status").body, R"({"state":"waiting"})");
}

TEST_F(HandoffServerTest, AFloodInFlightAtOnceGetsEveryAnswerAndTheServerStillTakesALink) {
    // Many requests sent before any is answered: bad nonces, oversized bodies, wrong methods.
    struct Sent {
        SoupMessage* message = nullptr;
        int expected = 0;
        bool done = false;
        bool failed = false;
    };
    // A raw string ends at the first closing parenthesis followed by a quotation mark, so the
    // pieces leave a JSON string open and the next piece closes it.
    const std::string oversized = R"({"nonce":")" + kServerNonce +
                                  R"(","url":"https://a.example/)" +
                                  std::string(kHandoffMaxBody, 'x') + "\"}";
    // Sized once and never resized, because the callbacks hold pointers to its elements.
    std::vector<Sent> sent(600);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        Sent& one = sent[i];
        std::optional<std::string> body;
        std::string method = "POST";
        // The remainder picks the kind, so 600 requests give 200 of each. Request 4, for example,
        // has remainder 1, sends the oversized body and expects 400.
        switch (i % 3) {
            case 0:
                body = R"({"nonce":")" + std::to_string(i) + R"(","url":"https://a.example/s"})";
                one.expected = 403;
                break;
            case 1:
                body = oversized;
                one.expected = 400;
                break;
            default:
                method = "PUT";
                one.expected = 405;
                break;
        }
        one.message = soup_message_new(method.c_str(), (base_ + "/add-profile").c_str());
        if (body) {
            GBytes* bytes = g_bytes_new(body->data(), body->size());
            soup_message_set_request_body_from_bytes(one.message, "application/json", bytes);
            g_bytes_unref(bytes);
        }
        // The main context is not run inside this loop, so no answer is handled before the last
        // request has been started.
        soup_session_send_and_read_async(
            session_, one.message, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* w = static_cast<Sent*>(data);
                GError* error = nullptr;
                GBytes* bytes =
                    soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
                w->failed = error != nullptr;
                if (error != nullptr) {
                    g_error_free(error);
                }
                // The body is not needed here; the status is read later from the message, which is
                // why messages are kept until the final loop.
                if (bytes != nullptr) {
                    g_bytes_unref(bytes);
                }
                w->done = true;
            },
            &one);
    }
    auto allDone = [&sent] {
        for (const Sent& one : sent) {
            if (!one.done) {
                return false;
            }
        }
        return true;
    };
    // Waits for the whole batch, since callbacks may finish in any order and still write into
    // sent.
    while (!allDone()) {
        g_main_context_iteration(nullptr, TRUE);
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        // A dropped connection would show here, so the flood must be answered in full and not
        // merely survived.
        EXPECT_FALSE(sent[i].failed);
        EXPECT_EQ(static_cast<int>(soup_message_get_status(sent[i].message)), sent[i].expected);
        g_object_unref(sent[i].message);
    }
    drain();
    EXPECT_TRUE(links_.empty());
    EXPECT_FALSE(server_.completed());
    // Still listening and still taking the one good link.
    const HandoffAnswer good =
        request(session_, "POST", base_ + "/add-profile",
                R"({"nonce":")" + kServerNonce + R"(","url":"https://a.example/sub"})");
    // Shows that the flood left the server usable: the right nonce still succeeds, and the check
    // below finds this link alone.
    EXPECT_EQ(good.status, 200);
    drain();
    EXPECT_EQ(links_, std::vector<std::string>{"https://a.example/sub"});
}

}  // namespace
}  // namespace vostrel
