/*
 * Turns log events into runs of an external program and checks what that program is told, when it
 * runs and which programs are accepted. An event comes in through OnEvent, by a log listener or
 * directly, and waits in the Runner until its child process is started on a LoopThread. The hooks
 * here are small shell scripts that write what they got into files beside themselves, and the
 * tests read those files. Runs end in their own time, so the tests wait for an idle Runner, a log
 * line or a file before they compare. The environment and the check of a program's path are tested
 * without running anything.
 */
#include "hooks/event_hooks.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/debug_trace.h"
#include "platform/event_loop.h"
#include "platform/virtual_clock.h"
#include "tests/support/loop_thread.h"
#include "tests/support/temp_dir.h"

namespace korvel::hooks {
namespace {

using std::chrono::milliseconds;

// The time is printed with its offset from UTC, so the zone is set first; tzset makes the C
// library take up the changed TZ. The comparison covers the whole list, order included: a figure
// that is not known still has its variable, with nothing after the equals sign.
TEST(EventHooksEnvironment, NamesTheEventItsPackAndTheReadings) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        LogEvent event;
        std::vector<std::string> expected;
    };
    // Pack B has no capacity here, and pack number 1 is the one named B.
    EventReadings onDc;
    onDc.dcInput = true;
    onDc.capacity = {80, std::nullopt};
    const std::vector<Case> cases{
        {{.kind = EventKind::kPackOff,
          .text = "Battery B Off",
          .mark = 1,
          .readings = onDc,
          .pack = 1,
          .time = 1797429900},
         {"KORVEL_EVENT=pack-off", "KORVEL_MESSAGE=Battery B Off", "KORVEL_PACK=B", "KORVEL_DC=on",
          "KORVEL_CAPACITY_A=80", "KORVEL_CAPACITY_B=", "KORVEL_TIME=2026-12-16T14:05:00+00:00",
          "KORVEL_SEQ=7", "KORVEL_CAUSE=module", "KORVEL_RULE=", "KORVEL_DRILL="}},
        {{.kind = EventKind::kModuleLost, .text = "Korvel module not answering", .time = 0},
         {"KORVEL_EVENT=module-lost", "KORVEL_MESSAGE=Korvel module not answering",
          "KORVEL_PACK=", "KORVEL_DC=", "KORVEL_CAPACITY_A=", "KORVEL_CAPACITY_B=",
          "KORVEL_TIME=1970-01-01T00:00:00+00:00", "KORVEL_SEQ=7", "KORVEL_CAUSE=module",
          "KORVEL_RULE=", "KORVEL_DRILL="}},
        {{.kind = EventKind::kShutdown,
          .text = "Powering the computer off",
          .time = 0,
          .cause = EventCause::kStart,
          .rule = "on-battery"},
         {"KORVEL_EVENT=shutdown", "KORVEL_MESSAGE=Powering the computer off",
          "KORVEL_PACK=", "KORVEL_DC=", "KORVEL_CAPACITY_A=", "KORVEL_CAPACITY_B=",
          "KORVEL_TIME=1970-01-01T00:00:00+00:00", "KORVEL_SEQ=7", "KORVEL_CAUSE=start",
          "KORVEL_RULE=on-battery", "KORVEL_DRILL="}},
        // A drill's shutdown line: the hook can tell it from a power-off.
        {{.kind = EventKind::kShutdown,
          .text = "Drill: powering the computer off (a drill: nothing is powered off)",
          .time = 0,
          .cause = EventCause::kNetwork,
          .rule = "low-capacity",
          .drill = true},
         {"KORVEL_EVENT=shutdown",
          "KORVEL_MESSAGE=Drill: powering the computer off (a drill: nothing is powered off)",
          "KORVEL_PACK=", "KORVEL_DC=", "KORVEL_CAPACITY_A=", "KORVEL_CAPACITY_B=",
          "KORVEL_TIME=1970-01-01T00:00:00+00:00", "KORVEL_SEQ=7", "KORVEL_CAUSE=network",
          "KORVEL_RULE=low-capacity", "KORVEL_DRILL=1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventHooks::Environment(c.event, 7), c.expected) << c.event.text;
    }
}

// What runs as a hook is a path with every link resolved whose file, and every folder on
// whose way, only root or the monitor's own user may change (a sticky folder's write bits
// let nobody replace another's entry).
TEST(EventHooksProgram, OnlyAnExecutableFileNoOtherUserMayChangeIsRun) {
    test::TempDir dir;
    // Resolved paths have no links in them, so the expected ones must start from a canonical
    // folder too, in case the temporary folder is itself reached through a link.
    const std::filesystem::path root = std::filesystem::canonical(dir.Path());
    // The mode is set by chmod because the process's umask would cut bits from the one given at
    // creation. A group of -1 tells chown to leave the group as it is.
    const auto folder = [&](const char* name, mode_t mode, uid_t owner = ::geteuid()) {
        const auto path = root / name;
        std::filesystem::create_directory(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        return path;
    };
    const auto file = [&](const std::filesystem::path& path, mode_t mode,
                          uid_t owner = ::geteuid()) {
        std::ofstream(path) << "#!/bin/sh\n";
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        return path.string();
    };
    // Made first, since the links below point to it and one of the scripts uses it as interpreter.
    const std::string good = file(root / "good", 0755);
    const auto link = [&](const std::filesystem::path& path) {
        std::filesystem::create_symlink(good, path);
        return path.string();
    };
    const auto groupFolder = folder("group-folder", 0775);
    const auto stickyFolder = folder("sticky-folder", 01777);
    struct Case {
        std::string program;
        std::string resolved;  // empty: refused
        std::string problem;
    };
    // The files are made while this list is built. Modes 0775 and 0757 each open one write bit,
    // the group's or everybody's, so each refusal can name its own cause. The file in group-folder
    // has a good mode itself and is refused for the folder alone.
    std::vector<Case> cases{
        {good, good, ""},
        {(root / "." / "good").string(), good, ""},
        {link(root / "link"), good, ""},
        // A link others may point elsewhere: what runs is where it pointed when checked.
        {link(groupFolder / "link"), good, ""},
        {file(stickyFolder / "hook", 0755), (stickyFolder / "hook").string(), ""},
        {"hook.sh", "", "hook.sh: not an absolute path"},
        {"", "", ": not an absolute path"},
        {(root / "missing").string(), "",
         (root / "missing").string() + ": No such file or directory"},
        {root.string(), "", root.string() + ": not an executable file"},
        {file(root / "plain", 0644), "", (root / "plain").string() + ": not an executable file"},
        {file(root / "group", 0775), "",
         (root / "group").string() + ": other users can change it (writable by its group)"},
        {file(root / "world", 0757), "",
         (root / "world").string() + ": other users can change it (writable by every user)"},
        {file(groupFolder / "hook", 0755), "",
         (groupFolder / "hook").string() + ": other users can change the folder " +
             groupFolder.string() + " (writable by its group)"},
    };
    // A script's interpreter runs with the hook's rights: it is checked as the hook is.
    const auto script = [&](const std::filesystem::path& path, const std::string& interpreter) {
        // The -e after the interpreter shows that its path has to be split from its argument
        // before it is checked.
        std::ofstream(path) << "#!" << interpreter << " -e\necho\n";
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path.string();
    };
    // The interpreter's own mode is good; its folder is what others can write to. The refusal
    // therefore names the script, the interpreter and the folder in turn.
    const std::string theirInterpreter = file(groupFolder / "interp", 0755);
    cases.push_back({script(root / "by-their-interpreter", theirInterpreter), "",
                     (root / "by-their-interpreter").string() + ": its interpreter " +
                         theirInterpreter + ": other users can change the folder " +
                         groupFolder.string() + " (writable by its group)"});
    cases.push_back(
        {script(root / "by-a-bare-name", "sh"), "",
         (root / "by-a-bare-name").string() + ": its interpreter sh: not an absolute path"});
    // An interpreter may itself be a script: this one runs by good, which runs by /bin/sh, and it
    // is accepted.
    cases.push_back(
        {script(root / "by-a-good-script", good), (root / "by-a-good-script").string(), ""});
    if (::geteuid() == 0) {  // only root gives files away
        constexpr uid_t kNobody = 65534;
        const auto theirs = folder("theirs", 0755, kNobody);
        cases.push_back({file(root / "their-hook", 0755, kNobody), "",
                         (root / "their-hook").string() +
                             ": other users can change it (owned by another user)"});
        cases.push_back({file(theirs / "hook", 0755), "",
                         (theirs / "hook").string() + ": other users can change the folder " +
                             theirs.string() + " (owned by another user)"});
    }
    for (const Case& c : cases) {
        // One of the two strings is empty in each case, a path or a problem. Comparing both means
        // that a refusal for the wrong reason fails as well.
        const Expected<std::string> resolved = EventHooks::ResolveProgram(c.program);
        EXPECT_EQ(resolved ? *resolved : "", c.resolved) << c.program;
        EXPECT_EQ(resolved ? "" : resolved.Error().Describe(), c.problem) << c.program;
    }
}

// The members depend on one another in the order they stand: the program's path needs the folder,
// the hooks need the path and the log, the loop serves the hooks' Runner. They are destroyed in
// reverse, so the loop goes before the hooks it serves.
class EventHooksTest : public testing::Test {
protected:
    EventHooksTest() {
        // The script finds its folder from $0, and printf '%s' writes the message byte for byte
        // with no newline added. A shutdown run sleeps 0.3 s before it writes done, so a wait that
        // ends early can be told. The last test sets the exit status: 1 for an alarm, 0 for other
        // events.
        std::ofstream(m_program) << "#!/bin/sh\n"
                                    "dir=$(dirname \"$0\")\n"
                                    "echo \"$KORVEL_EVENT\" >> \"$dir/runs\"\n"
                                    "printf '%s' \"$KORVEL_MESSAGE\" > \"$dir/message\"\n"
                                    "[ \"$KORVEL_EVENT\" = shutdown ] && sleep 0.3\n"
                                    "echo done >> \"$dir/done\"\n"
                                    "[ \"$KORVEL_EVENT\" != alarm ]\n";
        ::chmod(m_program.c_str(), 0700);
        // From here on a line written to m_log reaches the hook without the tests calling OnEvent.
        m_log.AddListener([this](const LogEvent& event) { m_hooks.OnEvent(event); });
    }

    // A file that does not exist reads as empty, so an empty result also stands for a hook that
    // has not run.
    std::string Read(const char* name) const {
        std::ifstream in(m_dir.Path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Until the log holds `lines` lines, at most ten seconds.
    bool LogReaches(std::size_t lines) const {
        for (int i = 0; i < 1000 && m_log.History().size() < lines; ++i) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        return m_log.History().size() >= lines;
    }

    test::TempDir m_dir;
    std::filesystem::path m_program = m_dir.Path() / "hook";
    CSysLog m_log{[] { return std::time_t{0}; }};
    EventHooks m_hooks{m_program.string(), {}, m_log};
    test::LoopThread m_loop{&m_hooks.Runner()};
};

// Text from the module or the network can hold anything: it reaches the hook as it was
// logged, and runs nothing. The line that says how a failed run ended (the hook fails
// for alarms) runs no hook itself.
TEST_F(EventHooksTest, LoggedTextReachesTheHookUnchangedAndItsReportRunsNoHook) {
    const std::string text =
        "Battery A Temperature is over 60C\n\"quoted\" 'single' $(touch pwned) `touch pwned`\n";
    m_log.Write({.kind = EventKind::kAlarm, .text = text, .mark = 0});
    // The first line is the alarm, the second the report of the hook's exit with status 1.
    ASSERT_TRUE(LogReaches(2));
    // If the report started a run of its own, this pause gives that run time to add a second line
    // to runs.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(Read("runs"), "alarm\n");
    EXPECT_EQ(Read("message"), text);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "pwned"));
    // The text's touch has a relative path, so a file could also turn up in the test's working
    // folder; both places are looked at.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    const LogEntry report = m_log.History()[1];
    EXPECT_NE(report.line.find("Event hook for alarm ended with status 1"), std::string::npos)
        << report.line;
    EXPECT_EQ(report.mark, CSysLog::kWarning);
    EXPECT_EQ(m_log.History().size(), 2u);
}

// A reloaded configuration turns the hook off (a program that may not run) and on again
// with another program: off, an event runs nothing; on, the new program runs.
TEST_F(EventHooksTest, TurnedOffItRunsNothingAndTurnedOnTheNewProgramRuns) {
    // SetProgram runs on the loop's thread, as the Runner does. The posted function holds program
    // and done by reference, which works because get() keeps this call from returning until the
    // function has set the promise.
    const auto onTheLoop = [this](std::string program) {
        std::promise<void> done;
        m_loop.Loop().Post([&] {
            m_hooks.SetProgram(std::move(program), {});
            done.set_value();
        });
        done.get_future().get();
    };
    // It writes to a file of its own, other-runs, so the files show which of the two programs ran.
    const auto other = m_dir.Path() / "other-hook";
    std::ofstream(other)
        << "#!/bin/sh\necho \"$KORVEL_EVENT\" >> \"$(dirname \"$0\")/other-runs\"\n";
    ::chmod(other.c_str(), 0700);

    onTheLoop("");
    m_log.Write({.kind = EventKind::kDcOff, .text = "DC Input Off", .mark = 0});
    // A run that must not happen cannot be waited for, so the test allows it 200 ms to show up.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(Read("runs"), "");

    onTheLoop(other.string());
    m_log.Write({.kind = EventKind::kDcOn, .text = "DC Input On", .mark = 0});
    for (int i = 0; i < 500 && Read("other-runs").empty(); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(Read("other-runs"), "dc-on\n");
    EXPECT_EQ(Read("runs"), "");
}

// A run that went well is a debug trace, not a line of the log (nor of the journal or the
// history).
TEST_F(EventHooksTest, ARunThatWentWellIsATraceNotALine) {
    std::mutex mutex;
    std::vector<std::string> traces;
    // The sink can be called from the loop's thread, hence the mutex. It refers to locals of this
    // test, so it has to be taken off before they go.
    DebugTrace::SetSink([&](std::string_view text) {
        std::lock_guard lock(mutex);
        traces.emplace_back(text);
    });
    m_log.Write({.kind = EventKind::kDcOn, .text = "DC Input On", .mark = 0});
    bool traced = false;
    // The sleep comes before the lock is taken, so the sink can add its trace in the meantime.
    for (int i = 0; i < 1000 && !traced; ++i) {
        std::this_thread::sleep_for(milliseconds(10));
        std::lock_guard lock(mutex);
        traced = std::find(traces.begin(), traces.end(),
                           "Event hook for dc-on ended with status 0") != traces.end();
    }
    DebugTrace::SetSink(nullptr);
    EXPECT_TRUE(traced);
    EXPECT_EQ(m_log.History().size(), 1u);
}

TEST_F(EventHooksTest, ThePowerOffWaitsForTheShutdownHookToEnd) {
    EXPECT_TRUE(m_hooks.WaitForShutdownHook()) << "no shutdown event: nothing to wait for";
    m_log.Write({.kind = EventKind::kShutdown, .text = "Powering the computer off", .mark = 1});
    // The hook writes done after its 0.3 s sleep, so finding it right after this call shows that
    // the call lasted until the script's end.
    EXPECT_TRUE(m_hooks.WaitForShutdownHook());
    EXPECT_EQ(Read("done"), "done\n");
}

// Events reach the hook one run at a time, in the order they were written, each with a
// number that keeps growing across restarts of the monitor.
TEST(EventHooksOrder, ABurstReachesTheHookInOrderWithGrowingNumbers) {
    test::TempDir dir;
    const auto program = dir.Path() / "hook";
    std::ofstream(program)
        << "#!/bin/sh\necho \"$KORVEL_SEQ $KORVEL_MESSAGE\" >> \"$(dirname \"$0\")/runs\"\n";
    ::chmod(program.c_str(), 0700);
    const auto sequence = dir.Path() / "event-sequence";
    constexpr int kBurst = 1000;
    std::uint64_t last = 0;
    // Each pass is one start of the monitor, with a new log and new hooks. Only the sequence file
    // and last are carried over, so the three numbers of the second start must all be above the
    // thousand of the first.
    for (int start = 0; start < 2; ++start) {
        CSysLog log{[] { return std::time_t{0}; }};
        EventHooks hooks(
            program.string(), {}, log,
            {.sequenceFile = sequence, .delay = {}, .loop = nullptr, .clock = nullptr});
        // Declared after hooks, so it is destroyed before the Runner it serves.
        const test::LoopThread serving{&hooks.Runner()};
        const int events = start == 0 ? kBurst : 3;
        for (int i = 0; i < events; ++i) {
            hooks.OnEvent({.kind = EventKind::kNote, .text = std::to_string(i)});
        }
        // Both counts must be zero: an empty queue can still have a last child running. The limit
        // is about 30 s for the thousand runs.
        for (int i = 0; i < 3000 && (hooks.Runner().Waiting() > 0 || hooks.Runner().Running() > 0);
             ++i) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        std::ifstream in(dir.Path() / "runs");
        std::vector<std::pair<std::uint64_t, int>> runs;
        std::uint64_t number = 0;
        int message = 0;
        while (in >> number >> message) {
            runs.emplace_back(number, message);
        }
        // Stops the test if runs are missing, as the loop below indexes runs up to events.
        ASSERT_EQ(runs.size(), static_cast<std::size_t>(events)) << "start " << start;
        for (int i = 0; i < events; ++i) {
            EXPECT_EQ(runs[i].second, i) << "in the order written";
            // Gaps between numbers are allowed; equal or falling ones are not. With last starting
            // at 0, the first number must be at least 1.
            EXPECT_GT(runs[i].first, last) << "numbers only grow, across restarts too";
            last = runs[i].first;
        }
        // The script appends, so without this the second start would find 1003 lines and not its
        // own 3.
        std::filesystem::remove(dir.Path() / "runs");
    }
}

// --on-event-delay on the virtual clock: a cut shorter than the delay runs nothing; a
// longer one runs dc-off once the delay is over, and what came after it waits behind it.
TEST(EventHooksDelay, ShortCutRunsNothingALongOneRunsLateAndInOrder) {
    test::TempDir dir;
    const auto program = dir.Path() / "hook";
    std::ofstream(program) << "#!/bin/sh\necho \"$KORVEL_EVENT\" >> \"$(dirname \"$0\")/runs\"\n";
    ::chmod(program.c_str(), 0700);
    VirtualClock clock;
    EventLoop loop(clock);
    CSysLog log{[] { return std::time_t{0}; }};
    // The delay and its timer must run on the same virtual clock, so ten seconds pass when RunFor
    // moves it on and not by waiting.
    EventHooks hooks(
        program.string(), {}, log,
        {.sequenceFile = {}, .delay = std::chrono::seconds(10), .loop = &loop, .clock = &clock});
    // The delay runs on the virtual clock's loop, the hooks' children on a real one.
    const test::LoopThread serving{&hooks.Runner()};
    // Waits in real time for the Runner to be idle, then 50 ms more for a stray run to show, and
    // gives back all events written since the test began.
    const auto settle = [&] {
        for (int i = 0; i < 500 && (hooks.Runner().Waiting() > 0 || hooks.Runner().Running() > 0);
             ++i) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        std::this_thread::sleep_for(milliseconds(50));
        std::ifstream in(dir.Path() / "runs");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    // The power is back at 3 s, within the delay, so both the cut and the return are dropped. The
    // 20 s that follow carry the clock well past the 10 s mark.
    hooks.OnEvent({.kind = EventKind::kDcOff, .text = "DC Input Off"});
    loop.RunFor(std::chrono::seconds(3));
    hooks.OnEvent({.kind = EventKind::kDcOn, .text = "DC Input On after 3 s"});
    loop.RunFor(std::chrono::seconds(20));
    EXPECT_EQ(settle(), "") << "a 3 s flap under a 10 s delay runs nothing";

    // The cut is held at 0 s and the low pack, at 4 s, queues behind it. At 4 + 5 = 9 s nothing
    // has run; at 11 s the delay is over and both run in order.
    hooks.OnEvent({.kind = EventKind::kDcOff, .text = "DC Input Off"});
    loop.RunFor(std::chrono::seconds(4));
    hooks.OnEvent({.kind = EventKind::kPackLow, .text = "Battery A capacity low"});
    loop.RunFor(std::chrono::seconds(5));
    EXPECT_EQ(settle(), "") << "9 s into the cut";
    loop.RunFor(std::chrono::seconds(2));
    EXPECT_EQ(settle(), "dc-off\npack-low\n");
    // The cut has been told to the hook, so its end runs at once, without the clock being moved.
    hooks.OnEvent({.kind = EventKind::kDcOn, .text = "DC Input On after 30 s"});
    EXPECT_EQ(settle(), "dc-off\npack-low\ndc-on\n");
}

}  // namespace
}  // namespace korvel::hooks
