#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using platform::Notification;
using platform::NotificationCenter;

namespace {

struct Sender : platform::Object {
    std::string className() const override { return "Sender"; }
};

TEST(NotificationCenter, DeliversMatchingNamesInTheOrderObserversWereAdded) {
    NotificationCenter center;
    std::vector<std::string> heard;
    center.addObserver("JobDone", [&](const Notification& n) { heard.push_back("a:" + n.name); });
    center.addObserver("", [&](const Notification& n) { heard.push_back("all:" + n.name); });
    center.addObserver("JobDone",
                       [&](const Notification& n) { heard.push_back("c:" + n.userInfo.at("file").stringValue()); });
    center.post("JobDone", {}, {{"file", "movie.mov"}});
    center.post("Other");
    EXPECT_EQ((std::vector<std::string>{"a:JobDone", "all:JobDone", "c:movie.mov", "all:Other"}), heard);
}

TEST(NotificationCenter, SenderFilterPicksPostsByThatObjectOnly) {
    NotificationCenter center;
    const auto one = std::make_shared<Sender>();
    const auto two = std::make_shared<Sender>();
    int fromOne = 0;
    int fromAnyone = 0;
    center.addObserver(
        "Changed", [&](const Notification&) { ++fromOne; }, one.get());
    center.addObserver("Changed", [&](const Notification&) { ++fromAnyone; });
    center.post("Changed", one);
    center.post("Changed", two);
    center.post("Changed");
    EXPECT_EQ(1, fromOne);
    EXPECT_EQ(3, fromAnyone);
}

TEST(NotificationCenter, RemovedObserversAreNotCalledAgainEvenDuringAPost) {
    NotificationCenter center;
    std::vector<std::string> heard;
    NotificationCenter::ObserverToken self = 0;
    NotificationCenter::ObserverToken later = 0;
    self = center.addObserver("N", [&](const Notification&) {
        heard.push_back("self");
        center.removeObserver(self);   // itself: must not deadlock
        center.removeObserver(later);  // one still to be called in this post
    });
    later = center.addObserver("N", [&](const Notification&) { heard.push_back("later"); });
    center.addObserver("N", [&](const Notification&) { heard.push_back("last"); });
    center.post("N");
    center.post("N");
    center.removeObserver(12345);  // unknown tokens are ignored
    EXPECT_EQ((std::vector<std::string>{"self", "last", "last"}), heard);
}

TEST(NotificationCenter, ObserverMayPostAgainOnTheSameThread) {
    NotificationCenter center;
    int depth = 0;
    int calls = 0;
    center.addObserver("N", [&](const Notification&) {
        ++calls;
        if (++depth < 3) center.post("N");
    });
    center.post("N");
    EXPECT_EQ(3, calls);
}

TEST(NotificationCenter, ExceptionFromAnObserverReachesThePosterAndReleasesTheObserver) {
    NotificationCenter center;
    const auto token =
        center.addObserver("N", [](const Notification&) { throw std::runtime_error("observer failed"); });
    EXPECT_THROW(center.post("N"), std::runtime_error);
    center.removeObserver(token);  // would wait forever if the failed call were still counted
    EXPECT_NO_THROW(center.post("N"));
}

// Posters on other threads never call an observer after its removal has returned, nor while
// the removal returns.
TEST(NotificationCenter, RemovalWhileOtherThreadsPostIsFinal) {
    NotificationCenter center;
    std::atomic<bool> stop = false;
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i) {
        posters.emplace_back([&] {
            while (!stop) center.post("Tick");
        });
    }
    std::atomic<int> violations = 0;
    for (int round = 0; round < 200; ++round) {
        struct State {
            std::atomic<int> calls = 0;
            std::atomic<int> running = 0;
            std::atomic<bool> removed = false;
        };
        auto state = std::make_shared<State>();
        const auto token = center.addObserver("Tick", [state, &violations](const Notification&) {
            if (state->removed) ++violations;
            ++state->running;
            ++state->calls;
            state->calls.notify_all();
            --state->running;
        });
        state->calls.wait(0);  // at least one post reached it
        center.removeObserver(token);
        if (state->running != 0) ++violations;
        state->removed = true;
    }
    stop = true;
    for (auto& t : posters) t.join();
    EXPECT_EQ(0, violations);
}

}  // namespace
