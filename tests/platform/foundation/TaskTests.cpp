#include "foundation/Task.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "foundation/Exception.h"

using platform::Task;
using platform::TaskOptions;

namespace {

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellux-task-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        folder_ = pattern;
    }
    void TearDown() override {
        for (const auto& task : running_) {
            task->signal(SIGKILL);
            task->waitUntilExit(5);
        }
        std::filesystem::remove_all(folder_);
    }

    // A child that stays put until the test ends it; LC_ALL=C keeps sleep from opening locale files.
    std::shared_ptr<Task> sleeper(bool detach = false) {
        TaskOptions options{"/bin/sleep", {"30"}};
        options.detach = detach;
        options.extraEnvironment["LC_ALL"] = "C";
        auto task = Task::launch(options);
        running_.push_back(task);
        return task;
    }

    static std::shared_ptr<Task> shell(const std::string& script,
                                       std::optional<std::string> outputPath = std::nullopt) {
        TaskOptions options{"/bin/sh", {"-c", script}};
        options.outputPath = std::move(outputPath);
        return Task::launch(options);
    }

    static std::string readText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Whether the kernel still holds an entry for `pid` (a zombie included).
    static bool processExists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

    std::string folder_;
    std::vector<std::shared_ptr<Task>> running_;
};

TEST_F(TaskTest, ExitCodesAndSignalsBecomeTheTerminationStatus) {
    struct Case {
        const char* script;
        int status;
        Task::TerminationReason reason;
    };
    const Case cases[] = {
        {"exit 0", 0, Task::TerminationReason::Exit},
        {"exit 3", 3, Task::TerminationReason::Exit},
        {"exit 255", 255, Task::TerminationReason::Exit},
        {"kill -TERM $$", 143, Task::TerminationReason::UncaughtSignal},
        {"kill -KILL $$", 137, Task::TerminationReason::UncaughtSignal},
    };
    for (const auto& c : cases) {
        const auto task = shell(c.script);
        ASSERT_TRUE(task->waitUntilExit(10)) << c.script;
        EXPECT_FALSE(task->isRunning());
        EXPECT_EQ(c.status, task->terminationStatus()) << c.script;
        EXPECT_EQ(c.reason, task->terminationReason()) << c.script;
    }
}

TEST_F(TaskTest, TerminateAndSignalEndARunningTask) {
    const auto terminated = sleeper();
    const auto killed = sleeper();
    EXPECT_TRUE(terminated->isRunning());
    EXPECT_FALSE(terminated->waitUntilExit(0.05));
    EXPECT_THROW(terminated->terminationStatus(), platform::Exception);

    terminated->terminate();
    killed->signal(SIGKILL);
    ASSERT_TRUE(terminated->waitUntilExit(10));
    ASSERT_TRUE(killed->waitUntilExit(10));
    EXPECT_EQ(128 + SIGTERM, terminated->terminationStatus());
    EXPECT_EQ(128 + SIGKILL, killed->terminationStatus());
    terminated->terminate();  // once reaped, a no-op
    EXPECT_EQ(128 + SIGTERM, terminated->terminationStatus());
}

TEST_F(TaskTest, OutputIsAppendedToAPrivateFileAndInputIsEmpty) {
    const std::string path = folder_ + "/out.log";
    const std::string script = "echo out; echo err >&2; if read line; then echo got; else echo eof; fi";
    for (int run = 0; run < 2; ++run) {
        const auto task = shell(script, path);
        ASSERT_TRUE(task->waitUntilExit(10));
        EXPECT_EQ(0, task->terminationStatus());
    }
    EXPECT_EQ("out\nerr\neof\nout\nerr\neof\n", readText(path));
    struct stat info {};
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(TaskTest, EnvironmentIsOursPlusTheExtraEntries) {
    const std::string path = folder_ + "/env.log";
    ::setenv("PELLUX_TASK_INHERITED", "inherited", 1);
    ::setenv("PELLUX_TASK_REPLACED", "old", 1);
    TaskOptions options{"/bin/sh", {"-c", "echo \"$PELLUX_TASK_INHERITED|$PELLUX_TASK_REPLACED|$PELLUX_TASK_EXTRA\""}};
    options.outputPath = path;
    options.extraEnvironment = {{"PELLUX_TASK_REPLACED", "new"}, {"PELLUX_TASK_EXTRA", "a b;c"}};
    const auto task = Task::launch(options);
    ASSERT_TRUE(task->waitUntilExit(10));
    EXPECT_EQ("inherited|new|a b;c\n", readText(path));
    ::unsetenv("PELLUX_TASK_INHERITED");
    ::unsetenv("PELLUX_TASK_REPLACED");
}

TEST_F(TaskTest, ProgramsThatCannotStartRaise) {
    const std::string notExecutable = folder_ + "/script.sh";
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    ::chmod(notExecutable.c_str(), 0644);
    struct Case {
        TaskOptions options;
        const char* what;
    };
    Case cases[] = {
        {{"/nonexistent/program"}, "missing program"},
        {{notExecutable}, "not executable"},
        {{folder_}, "a folder"},
        {{"sh", {"-c", "exit 0"}}, "no path"},
        {{""}, "empty"},
        {{"/bin/sh", {"-c", "exit 0"}, folder_ + "/missing/out.log"}, "output not writable"},
        {{"/bin/sh", {"-c", "exit 0"}, std::nullopt, false, {{"A=B", "x"}}}, "bad environment name"},
    };
    for (auto& c : cases) {
        try {
            Task::launch(c.options);
            ADD_FAILURE() << "started: " << c.what;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(platform::kTaskLaunchException, e.name()) << c.what;
            EXPECT_FALSE(e.reason().empty());
        }
    }
}

TEST_F(TaskTest, OnlyTheStandardDescriptorsReachTheChild) {
    // Descriptors the parent holds without close-on-exec, as code outside our control may.
    int leaky[2];
    ASSERT_EQ(0, ::pipe(leaky));
    const int file = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(file, 0);

    const auto task = sleeper();
    // The dynamic loader holds a library open for a moment after exec; a leaked descriptor
    // would stay for good, so wait a little for the set to settle.
    const std::set<std::string> standard{"0", "1", "2"};
    std::set<std::string> descriptors;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        descriptors.clear();
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(task->pid()) + "/fd")) {
            descriptors.insert(entry.path().filename());
        }
    } while (descriptors != standard && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(standard, descriptors);
    EXPECT_EQ("/dev/null", std::filesystem::read_symlink("/proc/" + std::to_string(task->pid()) + "/fd/0").string());
    ::close(leaky[0]);
    ::close(leaky[1]);
    ::close(file);
}

TEST_F(TaskTest, DetachedTasksGetASessionOfTheirOwn) {
    const auto attached = sleeper();
    const auto detached = sleeper(true);
    EXPECT_EQ(::getsid(0), ::getsid(attached->pid()));
    EXPECT_EQ(detached->pid(), ::getsid(detached->pid()));
    EXPECT_NE(::getsid(0), ::getsid(detached->pid()));
}

TEST_F(TaskTest, EveryChildIsReapedAndNoOtherChildIsTaken) {
    // A child of ours that Task did not start: its status must stay for our own waitpid.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) ::_exit(7);

    const auto waited = shell("exit 0");
    ASSERT_TRUE(waited->waitUntilExit(10));
    EXPECT_FALSE(processExists(waited->pid()));  // no zombie left behind

    pid_t dropped = 0;
    {
        const auto task = shell("exit 0");
        dropped = task->pid();
    }
    // Nothing to wait on once the Task is gone: watch the kernel's process table, within a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (processExists(dropped) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(processExists(dropped));

    int status = 0;
    ASSERT_EQ(other, ::waitpid(other, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
}

}  // namespace
