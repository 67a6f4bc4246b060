// A compression server that crashes mid-job, as the application meets it: the pool gives it up,
// the job is reported cancelled, and the crash report the server's crash handler wrote is
// offered in the crash sheet (found by the real crash finder in the crash-report folder).

#include <gtest/gtest.h>
#include <signal.h>

#include <QPlainTextEdit>

#include "../../model/QueueTestSupport.h"
#include "../../support/QtTestSupport.h"
#include "../../support/ServerTestSupport.h"
#include "CrashReports/CrashReporting.h"
#include "Delegate/ApplicationQueue.h"
#include "DravelServer/Pool/PortAllocator.h"
#include "DravelServer/Protocol/DravelInvocation.h"
#include "ui/ScriptedPrompts.h"

namespace {

const std::string kServer = PELLUX_BINARY_DIR "/bin/PelluxServer";

bool runMainUntil(const std::function<bool()>& done, double seconds) {
    auto& loop = platform::RunLoop::main();
    return loop.runUntil(done, loop.now() + seconds);
}

TEST(LostServerTest, ACrashedServersReportIsOfferedInTheCrashSheet) {
    pellux_test::application();
    registerProtocolArchivableClasses();
    ModelTestFolder folder;
    queue_test::NextToSourceNaming naming(folder.path());
    queue_test::usePrivateHomes(folder.path());
    ASSERT_NE(server_test::exportFreePortBase(), 0);
    auto prompts = std::make_shared<platform::ui::ScriptedPrompts>();
    platform::ui::setPrompts(prompts);
    auto context = model_test::makeContext(folder.storePath());
    auto preset = queue_test::makeSmallPreset(*context);
    context->save();
    PortAllocatorSettings settings;
    settings.serverExecutable = kServer;
    settings.beNice = false;
    settings.maximumConcurrentTasks = 1;
    PortAllocator pool(std::make_unique<ProcessServerLauncher>(kServer), settings);
    QWidget mainWindow;  // the sheet's window, which owns it
    CrashReporting::defaultReporter().setSheetWindow(&mainWindow);
    {
        ApplicationQueue queue(context, pool);
        ASSERT_TRUE(queue.startAcceptingRequests());
        auto job = queue_test::makeJob(*context, preset, folder.path(), "Holiday", 1500, 640, 480);
        const std::string identifier = job->uriRepresentation();
        queue.queue().queueJobs({job});
        ASSERT_TRUE(runMainUntil([&] { return job->progress() > 0; }, 60));
        const int port = pool.allocatedPorts().at(0);
        const auto info = pool.portInfoOnPort(port);
        ASSERT_TRUE(info);
        // The server crashes; its handler writes the report, and the next check finds the port free.
        // Never 0 or -1: those would signal the test's whole process group or every process.
        ASSERT_GT(info->processID(), 1) << "the pool does not know the server's process";
        ASSERT_EQ(::kill(info->processID(), SIGSEGV), 0);
        ASSERT_TRUE(runMainUntil([&] { return !PortAllocator::serverOnPort(port); }, 20));
        pool.expireOldPorts();
        CrashReporting& sheet = CrashReporting::defaultReporter();
        ASSERT_TRUE(runMainUntil([&] { return sheet.isVisible(); }, 20));
        EXPECT_NE(sheet.crashLog().find("received SIGSEGV"), std::string::npos) << sheet.crashLog();
        EXPECT_TRUE(
            sheet.findChild<QPlainTextEdit*>(QStringLiteral("crashLog"))->toPlainText().contains("PelluxServer"));
        // The job's outcome reaches it on the main thread.
        runMainUntil([&] { return !queue_test::summaries(*context).empty(); }, 20);
        EXPECT_TRUE(queue_test::summaries(*context) == std::vector<std::string>{"Job cancelled"})
            << ::testing::PrintToString(queue_test::summaries(*context));
        EXPECT_FALSE(queue.queue().jobForIdentifier(identifier));
        // No alert: the report had a log, so the sheet, not the lost-server alert, was offered.
        EXPECT_TRUE(prompts->askedAlerts().empty());
        sheet.cancelDontSend();
    }
    platform::ui::setPrompts(nullptr);
    ::unsetenv("PELLUX_PORT_BASE");
}

}  // namespace
