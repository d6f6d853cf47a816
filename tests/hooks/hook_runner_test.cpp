// The runner against real processes: small shell scripts in a temporary folder that record
// what they were given, the runner served by a loop of its own as the monitor's loop serves
// it. Time limits are short, and every wait has a generous bound.

#include "hooks/hook_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/loop_thread.h"
#include "tests/support/temp_dir.h"

namespace korvel::hooks {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Waits return as soon as their condition holds, so a long bound costs time only in a test that
// fails.
constexpr milliseconds kAtMost{10000};

// Each test makes its own runner and loop thread as locals, which are gone before the members
// here. That keeps the mutex, the reports and the folder alive for as long as a report or a script
// can use them.
class HookRunnerTest : public testing::Test {
protected:
    // A script that runs with the folder in $HOOK_DIR.
    std::string Script(const std::string& body) {
        // The counter gives each script its own file, so a test can make several without writing
        // over one that may still be running.
        const auto path = m_dir.Path() / ("hook" + std::to_string(++m_scripts));
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0700);
        return path.string();
    }

    // The label serves twice: it names the event in the reports and is the script's first
    // argument.
    HookJob Job(const std::string& label, std::vector<std::string> environment = {}) {
        environment.push_back("HOOK_DIR=" + m_dir.Path().string());
        return {.label = label, .arguments = {label}, .environment = std::move(environment)};
    }

    // The runner may call this from the loop's thread, hence the lock.
    HookRunner::Report Recorder() {
        return [this](const std::string& text, bool failed) {
            std::lock_guard lock(m_mutex);
            m_reports.emplace_back(text, failed);
        };
    }

    std::vector<std::pair<std::string, bool>> Reports() {
        // The caller gets a copy, which it can go through while new reports come in.
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    std::string Read(const std::string& name) const {
        // A file that isn't there reads as empty, so a test can poll for a script's first output.
        std::ifstream in(m_dir.Path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool Exists(const std::string& name) const {
        return std::filesystem::exists(m_dir.Path() / name);
    }

    // Waits for `done`, at most kAtMost.
    static bool Eventually(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kAtMost;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

    test::TempDir m_dir;
    int m_scripts = 0;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, bool>> m_reports;
};

TEST_F(HookRunnerTest, RunsTheProgramWithItsArgumentAndEnvironmentAndNothingOfTheMonitors) {
    // A descriptor the monitor left inheritable must not reach the hook.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // 0 to 2 are the standard streams, which a hook has in any case; a number among them would
    // prove nothing.
    ASSERT_GE(leaked, 3);
    // Most probes write a file only if they find what they look for, so a missing file is the sign
    // that nothing got through. The read at the end fails on empty input, and without exit 0 that
    // failure would become the script's status.
    const std::string program = Script(
        "echo \"$1\" > \"$HOOK_DIR/argument\"\n"
        "printf '%s' \"$KORVEL_MESSAGE\" > \"$HOOK_DIR/message\"\n"
        "[ -n \"$PATH\" ] && echo inherited > \"$HOOK_DIR/path\"\n"
        "[ -n \"$NOTIFY_SOCKET\" ] && echo \"$NOTIFY_SOCKET\" > \"$HOOK_DIR/notify\"\n"
        "[ -e /proc/$$/fd/" +
        std::to_string(leaked) +
        " ] && echo open > \"$HOOK_DIR/leak\"\n"
        "read line && echo \"$line\" > \"$HOOK_DIR/stdin\"\n"
        "exit 0\n");
    // Under systemd: the service manager's socket is the monitor's alone.
    ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    HookRunner runner(program, {}, Recorder());
    ::unsetenv("NOTIFY_SOCKET");
    const test::LoopThread loop{&runner};
    const std::string message = "quote \" ' $(touch pwned) `touch pwned2` ; touch pwned3\nline two";
    // The leaked descriptor is closed only after the wait, so it is open for the whole life of the
    // hook.
    const auto id = runner.Submit(Job("dc-off", {"KORVEL_MESSAGE=" + message}));
    ASSERT_TRUE(runner.WaitFor(id, kAtMost));
    ::close(leaked);

    EXPECT_EQ(Read("argument"), "dc-off\n");
    EXPECT_EQ(Read("message"), message);
    EXPECT_EQ(Read("path"), "inherited\n") << "the monitor's own environment is kept";
    EXPECT_FALSE(Exists("notify")) << "nor can the hook speak to systemd for the monitor";
    EXPECT_FALSE(Exists("leak")) << "the monitor's descriptors are closed";
    EXPECT_FALSE(Exists("stdin")) << "standard input is empty";
    for (const char* file : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(Exists(file)) << file;
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    // Read right after WaitFor, without polling: a job counts as ended only once its report has
    // been made.
    EXPECT_EQ(Reports(), (std::vector<std::pair<std::string, bool>>{
                             {"Event hook for dc-off ended with status 0", false}}));
}

TEST_F(HookRunnerTest, StatusAndTheFirstPrintableLinesOfErrorOutputAreReported) {
    HookRunner runner(Script("echo first >&2\n"
                             "printf 'second\\033[31m\\n\\n' >&2\n"
                             "echo third >&2\necho fourth >&2\nexit 3\n"),
                      {}, Recorder());
    const test::LoopThread loop{&runner};
    ASSERT_TRUE(runner.WaitFor(runner.Submit(Job("pack-low")), kAtMost));
    // The script writes four lines with text and an empty one. The empty line is skipped, the
    // escape byte turns into a question mark, the first three lines are joined with slashes, and
    // fourth is left out.
    EXPECT_EQ(
        Reports(),
        (std::vector<std::pair<std::string, bool>>{
            {"Event hook for pack-low ended with status 3: first / second?[31m / third", true}}));
}

// A hook that ends by a signal of its own is reported by the signal's name where it has
// one; the real-time signals have none, and the runner goes on to the next event.
TEST_F(HookRunnerTest, HookEndedBySignalIsReportedByNameOrNumberAndTheRunnerGoesOn) {
    struct Case {
        int signal;
        std::string report;
    };
    // The C library may keep some real-time signals for itself, so these numbers are known only at
    // run time and the expected text is built from them.
    const int realTime = SIGRTMIN + 1;
    for (const Case& c :
         {Case{SIGKILL, "ended by signal 9 (KILL)"}, Case{SIGSYS, "ended by signal 31 (SYS)"},
          Case{realTime, "ended by signal " + std::to_string(realTime)},
          Case{SIGRTMAX, "ended by signal " + std::to_string(SIGRTMAX)}}) {
        SCOPED_TRACE(c.report);
        // No lock is needed: the runner and the loop thread of the turn before are already gone.
        m_reports.clear();
        HookRunner runner(Script("kill -" + std::to_string(c.signal) + " $$\n"), {}, Recorder());
        const test::LoopThread loop{&runner};
        ASSERT_TRUE(runner.WaitFor(runner.Submit(Job("dc-off")), kAtMost));
        // The second job shows that the runner still starts hooks after one was killed.
        ASSERT_TRUE(runner.WaitFor(runner.Submit(Job("dc-on")), kAtMost));
        EXPECT_EQ(Reports(), (std::vector<std::pair<std::string, bool>>{
                                 {"Event hook for dc-off " + c.report, true},
                                 {"Event hook for dc-on " + c.report, true}}));
    }
}

TEST_F(HookRunnerTest, ProgramThatCannotStartIsReported) {
    // Without execute bits the start fails even for root, so the result doesn't depend on who runs
    // the test.
    const std::string program = Script("exit 0\n");
    ::chmod(program.c_str(), 0600);
    HookRunner runner(program, {}, Recorder());
    const test::LoopThread loop{&runner};
    ASSERT_TRUE(runner.WaitFor(runner.Submit(Job("dc-on")), kAtMost));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first,
              "Event hook for dc-on could not start " + program + ": Permission denied");
    EXPECT_TRUE(Reports()[0].second);
}

// A hook that ignores SIGTERM and started a child of its own: both end at the limit.
TEST_F(HookRunnerTest, HookPastItsTimeLimitIsEndedWithWhatItStarted) {
    // An ignored signal stays ignored in the programs a shell starts, so the sleep shrugs off
    // SIGTERM as well. Only the kill after the grace time can end the two, and it has to reach the
    // child too.
    HookRunner runner(Script("trap '' TERM\n"
                             "sleep 30 &\n"
                             "echo $! > \"$HOOK_DIR/child\"\n"
                             "while :; do sleep 0.05; done\n"),
                      {.timeLimit = milliseconds(300), .killGrace = milliseconds(300)}, Recorder());
    const test::LoopThread loop{&runner};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runner.WaitFor(runner.Submit(Job("pack-hot")), kAtMost));
    // The hook never ends by itself, so an earlier return would mean it was stopped before its
    // limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
    EXPECT_EQ(Reports(),
              (std::vector<std::pair<std::string, bool>>{
                  {"Event hook for pack-hot was stopped at its time limit of 300 ms", true}}));
    const pid_t child = std::stoi(Read("child"));
    // The third field of the stat file is the state. A missing file means the child is gone; Z
    // means it has ended and only waits to be reaped, which is up to its new parent and not to the
    // runner.
    EXPECT_TRUE(Eventually([child] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    })) << "the hook's own child outlived it";
}

// One runs at a time here: the others wait in order, and a full queue pushes out the
// oldest waiting ones, reported once.
TEST_F(HookRunnerTest, WaitingHooksRunInOrderAndAFullQueuePushesOutTheOldest) {
    HookRunner runner(Script("echo \"$1\" >> \"$HOOK_DIR/started\"\n"
                             "while [ ! -e \"$HOOK_DIR/release\" ]; do sleep 0.02; done\n"),
                      {.running = 1, .queued = 3}, Recorder());
    const test::LoopThread loop{&runner};
    const auto first = runner.Submit(Job("1"));
    // Job 1 must hold the only place before the others come, or it would itself be waiting and be
    // the first pushed out.
    ASSERT_TRUE(Eventually([&] { return runner.Running() == 1; }));
    std::vector<std::uint64_t> ids;
    // Six jobs for three places: 5 pushes out 2, 6 pushes out 3 and 7 pushes out 4, which leaves
    // 5, 6 and 7 waiting.
    for (int i = 2; i <= 7; ++i) {
        ids.push_back(runner.Submit(Job(std::to_string(i))));
    }
    EXPECT_EQ(runner.Waiting(), 3u);
    // A wait of 0 ms only asks whether the job has ended.
    EXPECT_TRUE(runner.WaitFor(ids.front(), milliseconds(0))) << "a pushed-out job has ended";
    EXPECT_FALSE(runner.WaitFor(ids.back(), milliseconds(0)));
    std::ofstream(m_dir.Path() / "release");
    // Job 7 is last in the queue, so once it has ended, all that ran before it has written its
    // line.
    ASSERT_TRUE(runner.WaitFor(ids.back(), kAtMost));
    ASSERT_TRUE(runner.WaitFor(first, kAtMost));
    EXPECT_EQ(Read("started"), "1\n5\n6\n7\n");
    // The first drop is reported at once, those after it within the next second, together.
    const std::string prefix = "Event hook queue full (3 waiting): ";
    // Adds up the drops over all the reports, since they may be spread over more than one, and
    // takes the last word of the first report, the label of the oldest job dropped. Jobs 2, 3 and
    // 4 give 3 and the label 2.
    const auto dropped = [&] {
        int count = 0;
        std::string first;
        for (const auto& [text, failed] : Reports()) {
            if (text.rfind(prefix, 0) == 0) {
                // The count stands right after the prefix, and stoi stops at the first character
                // that is no digit.
                count += std::stoi(text.substr(prefix.size()));
                first = first.empty() ? text.substr(text.rfind(' ') + 1) : first;
            }
        }
        return std::make_pair(count, first);
    };
    EXPECT_TRUE(Eventually([&] { return dropped() == std::make_pair(3, std::string("2")); }))
        << testing::PrintToString(Reports());
}

TEST_F(HookRunnerTest, NoMoreThanTheLimitRunAtOnceAndAnUrgentHookStartsBesideThem) {
    HookRunner runner(Script("[ \"$1\" = urgent ] && exit 0\n"
                             "while [ ! -e \"$HOOK_DIR/release\" ]; do sleep 0.02; done\n"),
                      {.running = 2, .queued = 8}, Recorder());
    const test::LoopThread loop{&runner};
    // Five jobs with two places: two run until the release file appears, and three wait.
    for (int i = 0; i < 5; ++i) {
        runner.Submit(Job("slow"));
    }
    ASSERT_TRUE(Eventually([&] { return runner.Running() == 2; }));
    EXPECT_EQ(runner.Waiting(), 3u);
    auto urgent = Job("urgent");
    urgent.urgent = true;
    // Both places are still taken here, so the urgent job can end only if it runs as a third.
    EXPECT_TRUE(runner.WaitFor(runner.Submit(std::move(urgent)), kAtMost))
        << "the urgent hook waited behind the others";
    // It took no place in the queue and pushed nobody out.
    EXPECT_EQ(runner.Waiting(), 3u);
    std::ofstream(m_dir.Path() / "release");
}

// Notes never crowd out nor hold back an event: an event starts beside a running note, runs
// before the notes that wait, and a full queue drops notes first.
TEST_F(HookRunnerTest, NotesMakeWayForEventsAndNeverHoldOneBack) {
    HookRunner runner(Script("echo \"$1\" >> \"$HOOK_DIR/started\"\n"
                             "case $1 in note*) while [ ! -e \"$HOOK_DIR/release\" ]; do "
                             "sleep 0.02; done;; esac\n"),
                      {.running = 1, .queued = 3}, Recorder());
    const test::LoopThread loop{&runner};
    const auto note = [&](const std::string& label) {
        HookJob job = Job(label);
        job.note = true;
        return runner.Submit(std::move(job));
    };
    note("note-running");
    ASSERT_TRUE(Eventually([&] { return runner.Running() == 1; }));
    note("note-1");
    note("note-2");
    note("note-3");
    EXPECT_EQ(runner.Waiting(), 3u);
    // The queue is full of notes: the event pushes out the oldest and starts at once, beside
    // the running note.
    const auto dcOff = runner.Submit(Job("dc-off"));
    EXPECT_TRUE(runner.WaitFor(dcOff, kAtMost)) << "the event waited for a note";
    std::ofstream(m_dir.Path() / "release");
    ASSERT_TRUE(Eventually([&] { return runner.Waiting() == 0 && runner.Running() == 0; }));
    EXPECT_EQ(Read("started"), "note-running\ndc-off\nnote-2\nnote-3\n");
}

TEST_F(HookRunnerTest, AFullQueueOfEventsDropsTheNoteThatComes) {
    HookRunner runner(Script("echo \"$1\" >> \"$HOOK_DIR/started\"\n"
                             "while [ ! -e \"$HOOK_DIR/release\" ]; do sleep 0.02; done\n"),
                      {.running = 1, .queued = 2}, Recorder());
    const test::LoopThread loop{&runner};
    runner.Submit(Job("dc-off"));
    ASSERT_TRUE(Eventually([&] { return runner.Running() == 1; }));
    runner.Submit(Job("pack-low"));
    runner.Submit(Job("low-capacity"));
    HookJob job = Job("note");
    job.note = true;
    EXPECT_TRUE(runner.WaitFor(runner.Submit(std::move(job)), milliseconds(0)))
        << "dropped at once";
    EXPECT_EQ(runner.Waiting(), 2u);
    std::ofstream(m_dir.Path() / "release");
    ASSERT_TRUE(Eventually([&] { return runner.Waiting() == 0 && runner.Running() == 0; }));
    EXPECT_EQ(Read("started"), "dc-off\npack-low\nlow-capacity\n");
}

// A storm of events while the hook hangs: what waits stays bounded, and the drops are
// reported in a few lines, not one a drop.
TEST_F(HookRunnerTest, StormOfEventsKeepsTheQueueBoundedAndTheReportsFew) {
    HookRunner runner(Script("while [ ! -e \"$HOOK_DIR/release\" ]; do sleep 0.02; done\n"),
                      {.running = 1, .queued = 64}, Recorder());
    const test::LoopThread loop{&runner};
    for (int i = 0; i < 100000; ++i) {
        runner.Submit(Job("dc-off", {"KORVEL_MESSAGE=" + std::string(200, 'x')}));
        // Checked after each submit, as a look at the end alone would miss a queue that had grown
        // and shrunk again.
        ASSERT_LE(runner.Waiting(), 64u);
    }
    std::ofstream(m_dir.Path() / "release");
    // The hooks still waiting run now too, but each ends at once because the release file is
    // there.
    ASSERT_TRUE(Eventually([&] { return runner.Waiting() == 0 && runner.Running() == 0; }));
    std::size_t dropReports = 0;
    for (const auto& [text, failed] : Reports()) {
        dropReports += text.find("dropped without a run") != std::string::npos;
    }
    // One job runs and 64 wait, so nearly all of the 100000 are dropped. With the drops of a
    // second gathered in one line, 30 lines leave room for a slow machine.
    EXPECT_GE(dropReports, 1u);
    EXPECT_LE(dropReports, 30u);
}

TEST_F(HookRunnerTest, EndingTheRunnerEndsItsHooks) {
    // Held by pointers so that the test can end the loop and the runner at chosen moments. The
    // exec keeps the process number, so the one written to the file is that of the sleep itself.
    auto runner = std::make_unique<HookRunner>(
        Script("echo $$ > \"$HOOK_DIR/pid\"\nexec sleep 30\n"),
        HookRunner::Limits{.killGrace = milliseconds(300)}, Recorder());
    auto loop =
        std::make_unique<test::LoopThread>(std::initializer_list<LoopSource*>{runner.get()});
    runner->Submit(Job("shutdown"));
    // Without this wait the runner could be ended before the hook had started, and there would be
    // no process to check.
    ASSERT_TRUE(Eventually([&] { return !Read("pid").empty(); }));
    // The loop goes first, so the runner has to end and reap its hook with no loop serving it.
    loop.reset();
    runner.reset();
    const pid_t pid = std::stoi(Read("pid"));
    // Signal 0 sends nothing and only asks whether the process exists. One that has ended but
    // isn't reaped still counts as existing, so a failure here shows both.
    EXPECT_NE(::kill(pid, 0), 0) << "reaped, not left behind";
}

}  // namespace
}  // namespace korvel::hooks
