// One download per image address: the dashboard rebuilt its header images on every change of the
// state and a provider's layout named one logo thousands of times, and each image fetched its
// address again (six fetches of one logo while the dashboard settled; 1,996 for a long layout).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/dashboard/shared_image_fetches.h"
#include "platform/async/test_loop.h"

namespace vostrel::pages {
namespace {

// The network side: records each fetch and holds its completion until the test answers it.
struct PendingNetwork {
    std::vector<std::string> fetched;
    std::multimap<std::string, SharedImageFetches::Done> open;

    SharedImageFetches::Fetch fetch() {
        return [this](std::string url, SharedImageFetches::Done done) {
            fetched.push_back(url);
            open.emplace(std::move(url), std::move(done));
        };
    }
    void answer(const std::string& url, std::optional<std::string> bytes) {
        auto found = open.find(url);
        ASSERT_NE(found, open.end()) << url;
        SharedImageFetches::Done done = std::move(found->second);
        open.erase(found);
        done(std::move(bytes));
    }
};

class SharedImageFetchesTest : public ::testing::Test {
  protected:
    // Asks for `url` and returns where its answers land.
    std::shared_ptr<std::vector<std::optional<std::string>>> ask(const std::string& url) {
        auto answers = std::make_shared<std::vector<std::optional<std::string>>>();
        fetches_->fetch(url, [answers](std::optional<std::string> bytes) {
            answers->push_back(std::move(bytes));
        });
        return answers;
    }

    async::TestLoop loop_;
    PendingNetwork network_;
    std::shared_ptr<SharedImageFetches> fetches_ = SharedImageFetches::create(network_.fetch());
};

TEST_F(SharedImageFetchesTest, AsksForOneAddressShareOneFetchAndLaterAsksUseTheKeptBytes) {
    std::vector<std::shared_ptr<std::vector<std::optional<std::string>>>> waiting;
    for (int i = 0; i < 2000; ++i) {
        waiting.push_back(ask("https://cdn.test/logo.png"));
    }
    auto other = ask("https://cdn.test/other.png");
    EXPECT_EQ(network_.fetched, (std::vector<std::string>{"https://cdn.test/logo.png",
                                                          "https://cdn.test/other.png"}));

    network_.answer("https://cdn.test/logo.png", std::string("PNG"));
    for (const auto& answers : waiting) {
        ASSERT_EQ(answers->size(), 1u);
        EXPECT_EQ(answers->front(), std::optional<std::string>("PNG"));
    }
    EXPECT_TRUE(other->empty());

    // A rebuilt screen asks again: answered from the loop, without a fetch and not inside the ask.
    auto again = ask("https://cdn.test/logo.png");
    EXPECT_TRUE(again->empty());
    loop_.runUntilIdle();
    EXPECT_EQ(*again, (std::vector<std::optional<std::string>>{std::string("PNG")}));
    EXPECT_EQ(fetches_->fetchesStarted(), 2u);
}

TEST_F(SharedImageFetchesTest, AFailedFetchAnswersEveryAskerWithNothingAndIsTriedAgainLater) {
    auto first = ask("https://cdn.test/logo.png");
    auto second = ask("https://cdn.test/logo.png");
    network_.answer("https://cdn.test/logo.png", std::nullopt);
    EXPECT_EQ(*first, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(*second, (std::vector<std::optional<std::string>>{std::nullopt}));

    auto retry = ask("https://cdn.test/logo.png");
    EXPECT_EQ(network_.fetched.size(), 2u);
    network_.answer("https://cdn.test/logo.png", std::string("PNG"));
    EXPECT_EQ(*retry, (std::vector<std::optional<std::string>>{std::string("PNG")}));
}

TEST_F(SharedImageFetchesTest, KeptBytesStayBoundedAndTheLeastRecentlyAskedGoFirst) {
    const std::string fiveMiB(5 * 1024 * 1024, 'x');
    for (const char* url : {"https://a.test/1", "https://a.test/2", "https://a.test/3"}) {
        ask(url);
        network_.answer(url, fiveMiB);
    }
    ask("https://a.test/1");  // asked again: now the most recent
    loop_.runUntilIdle();
    ask("https://a.test/4");
    network_.answer("https://a.test/4", fiveMiB);  // 20 MiB would be kept: the oldest goes
    EXPECT_EQ(network_.fetched.size(), 4u);

    ask("https://a.test/1");
    ask("https://a.test/3");
    ask("https://a.test/4");
    EXPECT_EQ(network_.fetched.size(), 4u);
    ask("https://a.test/2");
    EXPECT_EQ(network_.fetched.back(), "https://a.test/2");
    EXPECT_EQ(network_.fetched.size(), 5u);
    loop_.runUntilIdle();
}

TEST_F(SharedImageFetchesTest, AFetchFinishingAfterTheOwnerLetGoStillAnswersItsAskers) {
    SharedImageFetches::Done pending;
    auto owner = SharedImageFetches::create(
        [&pending](std::string, SharedImageFetches::Done done) { pending = std::move(done); });
    auto fetch = owner->asImageFetch();
    std::optional<std::string> got;
    fetch("https://cdn.test/logo.png", [&got](std::optional<std::string> bytes) { got = bytes; });
    owner.reset();
    fetch = nullptr;
    ASSERT_TRUE(pending);
    pending(std::string("PNG"));
    EXPECT_EQ(got, std::optional<std::string>("PNG"));
}

}  // namespace
}  // namespace vostrel::pages
