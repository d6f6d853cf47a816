#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/loop_source.h"
#include "platform/unique_fd.h"
#include "platform/wake_event.h"

namespace korvel::hooks {

// One run of the administrator's program.
struct HookJob {
    std::string label;                     // names the run in the reports: the event's name
    std::vector<std::string> arguments;    // after the program's own name
    std::vector<std::string> environment;  // "NAME=value", over the monitor's own
    bool urgent = false;                   // starts at once, beside those already running
    // A note (a line of the monitor's own, a network client's failure): the first to make
    // way in a full queue, run only when no event waits, and never holding an event back.
    bool note = false;
};

// Runs one program for each job, each in a process (and process group) of its own, watched
// by the event loop it is added to (each child's end and its error output), so that no
// job ever waits for the monitor nor the monitor for a job:
//
//   - at most `running` at once; the others wait in order, at most `queued` of them: a
//     job that finds the queue full pushes out the oldest waiting note, else (an event
//     only) the oldest waiting event; a note finding only events waiting is dropped;
//   - an event (DC, packs, the power-off and its steps) never waits for a note: notes
//     wait in a line of their own, run only when no event waits, and an event starts
//     beside a running note;
//   - a job still running after `timeLimit` gets SIGTERM, `killGrace` later SIGKILL, and
//     so do its own children in its process group;
//   - how each ended (status, signal, time limit, could not start) and the first lines of
//     its error output are reported; so, at most once a second, are the jobs pushed out.
//
// The program is run directly, never through a shell; its standard input and output are
// /dev/null and it inherits no descriptor of the monitor's.
class HookRunner final : public LoopSource {
public:
    struct Limits {
        std::chrono::milliseconds timeLimit{30000};
        std::chrono::milliseconds killGrace{5000};
        int running = 1;  // the events' own runs, one at a time so they keep their order
        std::size_t queued = 4096;
    };
    // How a run ended: the report's line, and whether it tells of a failure.
    struct JobEnd {
        std::string text;
        bool failed = false;
    };
    // A report line, and whether it tells of a failure.
    using Report = std::function<void(const std::string& text, bool failed)>;

    HookRunner(std::string program, Limits limits, Report report);
    // Drops the waiting jobs and ends the running ones (SIGTERM, then SIGKILL). After the
    // loop has let it go.
    ~HookRunner() override;
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;

    // Any thread; never waits for a job. The job's number, for WaitFor.
    std::uint64_t Submit(HookJob job);
    // Waits until the job has ended or was pushed out, at most `limit`; true when it
    // ended (or was pushed out) in time.
    bool WaitFor(std::uint64_t id, std::chrono::milliseconds limit);
    // How the job ended, for one of the last kEndsKept to end: nothing while it waits or
    // runs, or when it was pushed out. Any thread.
    std::optional<JobEnd> EndOf(std::uint64_t id) const;
    static constexpr std::size_t kEndsKept = 16;
    // Ends every WaitFor at once, for a monitor that is stopping.
    void Interrupt();

    // The loop's thread: the program and limits of the runs that start from now on (a
    // reloaded configuration); those running keep theirs.
    void Reconfigure(std::string program, Limits limits);

    std::size_t Waiting() const;
    int Running() const { return m_running.load(); }
    // The longest a job can run: its time limit and the grace before SIGKILL.
    std::chrono::milliseconds LongestRun() const;

    // LoopSource: starts what waits, reads the children's error output, reaps them and
    // holds them to their time limits.
    duration Prepare(std::vector<pollfd>& fds) override;
    void Dispatch(std::span<const pollfd> fds) override;

private:
    struct Child;
    using Steady = std::chrono::steady_clock;

    void StartWaitingJobs();
    Failure Spawn(const HookJob& job, Child& child) const;
    // Whether the child has ended; if so, reports how and forgets it.
    bool Reap(Child& child);
    void EnforceTimeLimit(Child& child, Steady::time_point now) const;
    void Finish(std::uint64_t id, std::optional<JobEnd> end);
    // How long the loop may wait before a report of pushed-out jobs is due.
    std::chrono::milliseconds ReportDrops(Steady::time_point now);
    void EndAll();

    // Changed on the loop's thread only, under m_mutex for the other threads' reads.
    std::string m_program;
    const std::vector<std::string> m_baseEnvironment;  // the monitor's, at the start
    Limits m_limits;
    const Report m_report;

    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    std::deque<std::pair<std::uint64_t, HookJob>> m_queue;  // events
    std::deque<std::pair<std::uint64_t, HookJob>> m_notes;
    std::deque<std::pair<std::uint64_t, HookJob>> m_urgent;
    std::set<std::uint64_t> m_pending;                    // waiting or running
    std::deque<std::pair<std::uint64_t, JobEnd>> m_ends;  // the last to end, oldest first
    std::uint64_t m_nextId = 1;
    std::uint64_t m_dropped = 0;  // since the last report
    std::string m_firstDropped;
    bool m_interrupted = false;

    std::atomic<int> m_running{0};
    Steady::time_point m_lastDropReport{};
    // Set by Submit from any thread; the loop waits on it beside the children.
    WakeEvent m_wake;
    std::vector<Child> m_children;  // the loop's thread only
};

}  // namespace korvel::hooks
