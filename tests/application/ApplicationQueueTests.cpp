// The application's queue as a server reaches it: what a server posts to the feedback listener
// (progress, the outcome, its stop) arrives at the job on the main thread, and the job leaves the
// store with its log entry. Nothing here registers the protocol's classes itself, as the program
// does not.

#include <gtest/gtest.h>

#include "../model/QueueTestSupport.h"
#include "../support/QtTestSupport.h"
#include "../support/ServerTestSupport.h"
#include "Delegate/ApplicationQueue.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Queue/DravelFeedback.h"
#include "DravelServer/Queue/Journal.h"

namespace {

const std::string kServer = PELLUX_BINARY_DIR "/bin/PelluxServer";

bool runMainUntil(const std::function<bool()>& done, double seconds) {
    auto& loop = platform::RunLoop::main();
    return loop.runUntil(done, loop.now() + seconds);
}

TEST(ApplicationQueueTest, WhatAServerPostsToTheListenerReachesTheJobAndEndsIt) {
    pellux_test::application();
    ModelTestFolder folder;
    queue_test::NextToSourceNaming naming(folder.path());
    queue_test::usePrivateHomes(folder.path());
    ASSERT_NE(server_test::exportFreePortBase(), 0);
    auto context = model_test::makeContext(folder.storePath());
    auto preset = queue_test::makeSmallPreset(*context);
    context->save();
    PortAllocatorSettings settings;
    settings.serverExecutable = kServer;
    PortAllocator pool(std::make_unique<ProcessServerLauncher>(kServer), settings);
    {
        ApplicationQueue queue(context, pool);
        ASSERT_TRUE(queue.startAcceptingRequests());
        auto job = queue_test::makeJob(*context, preset, folder.path(), "Holiday");
        const std::string identifier = job->uriRepresentation();
        // The server's side of the job, posting to the listener's port.
        DravelFeedback feedback(identifier);
        feedback.setClientURL(platform::URL{"", "http://localhost:" + std::to_string(PortAllocator::feedbackPort())});

        feedback.progressUpdateEta(40, "1 min");
        EXPECT_TRUE(runMainUntil([&] { return job->progress() > 0; }, 20)) << "no progress reached the job";
        feedback.feedbackDetailSuccess("Conversion successful", "Saved to the folder", true);
        feedback.serverIsStopping();
        EXPECT_TRUE(runMainUntil([&] { return !queue.queue().jobForIdentifier(identifier); }, 20));
        EXPECT_EQ(queue_test::summaries(*context), std::vector<std::string>{"Conversion successful"});
        // Every message was taken: the server journalled nothing it could not deliver.
        EXPECT_FALSE(Journal(identifier).hasJournal());
    }
    ::unsetenv("PELLUX_PORT_BASE");
}

}  // namespace
