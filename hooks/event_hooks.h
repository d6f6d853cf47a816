#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hooks/dc_off_delay.h"
#include "hooks/event_sequence.h"
#include "hooks/hook_runner.h"
#include "monitor/log_event.h"
#include "monitor/sys_log.h"
#include "platform/event_loop.h"
#include "platform/expected.h"

namespace korvel::hooks {

// Where the sequence is kept, and --on-event-delay with the loop whose timer ends it.
struct HookDelivery {
    std::filesystem::path sequenceFile;  // empty: numbers for this run only
    Clock::duration delay{};
    EventLoop* loop = nullptr;  // needed with a delay
    Clock* clock = nullptr;
};

// The administrator's program, run once for every line of the log (as the log's listener),
// one run at a time and in the order the events happened (only the shutdown run starts at
// once, beside one still going), with the event in its environment and its name as the
// one argument:
//
//   KORVEL_EVENT        the event's name (dc-off, pack-low, shutdown, ...)
//   KORVEL_MESSAGE      the line as the log shows it, without the time
//   KORVEL_PACK         A or B for a pack's event, else empty
//   KORVEL_DC           on or off; empty while the module does not answer
//   KORVEL_CAPACITY_A   pack A's capacity in percent; empty when absent or unknown
//   KORVEL_CAPACITY_B   the same for pack B
//   KORVEL_TIME         when the line was written, local time with its offset,
//                       2026-12-16T14:05:00+01:00
//   KORVEL_SEQ          grows with every run for the life of the state folder
//   KORVEL_CAUSE        module (a change the module reported), start (the state as first
//                       read at the monitor's start), module-back (read again once the
//                       module answers after a silence), network (the NUT clients)
//   KORVEL_RULE         for the power-off's events, the rule that decided it
//                       (module-request, low-capacity, runtime, on-battery), else empty
//   KORVEL_DRILL        1 for the lines of a power-off drill (nothing is powered off), else
//                       empty
//
// Nothing of the event ever reaches a command line or a shell. A run that failed is
// written back to the log, as a warning that runs no hook; one that went well is a debug
// trace.
class EventHooks {
public:
    EventHooks(std::string program, HookRunner::Limits limits, CSysLog& log,
               HookDelivery delivery = {});

    // The path to run for `program`, every link resolved so that what was checked is what
    // runs; or why it may not run as a hook (or, for a script, why the interpreter its "#!"
    // line names may not): not an absolute path, missing, not an executable file, or one
    // that a user other than root and the monitor's own may change, itself or through a
    // folder on its way.
    static Expected<std::string> ResolveProgram(const std::string& program);
    static std::vector<std::string> Environment(const LogEvent& event, std::uint64_t sequence);

    // The loop's thread: the program (as ResolveProgram gave it) and limits of the runs
    // from now on; an empty program runs none (the hook is off).
    void SetProgram(std::string program, HookRunner::Limits limits);

    // Whether a program runs for the lines (the hook is on).
    bool On() const { return m_on.load(); }
    // The log's listener: queues a run and returns; nothing while the hook is off.
    void OnEvent(const LogEvent& event);
    // Before the power-off: waits for the last shutdown event's run to end, at most its time
    // limit and the grace before SIGKILL. True when it ended.
    bool WaitForShutdownHook();
    // How the last shutdown event's run ended, once it has: nothing while it runs or when
    // none was run (the hook is off, or the run was pushed out).
    std::optional<HookRunner::JobEnd> ShutdownHookEnd() const;
    // Ends that wait at once (the monitor is stopping).
    void Interrupt() { m_runner.Interrupt(); }

    // The runner, for the loop that serves it.
    HookRunner& Runner() { return m_runner; }
    const HookRunner& Runner() const { return m_runner; }

private:
    static constexpr int kDelayTimer = 1;

    // Under m_mutex: hands the event to the runner with the next number.
    void Deliver(const LogEvent& event);
    // Under m_mutex: the loop's timer for the held dc-off's deadline.
    void ArmDelay();
    // The loop's timer: the held events, once the delay is over.
    void ReleaseDue();

    std::atomic<bool> m_on;  // before the runner, which takes the program
    HookRunner m_runner;
    HookDelivery m_delivery;
    std::optional<EventSequence> m_sequence;
    std::uint64_t m_nextInMemory = 1;
    std::mutex m_mutex;  // the delay, and the order in which runs are handed to the runner
    DcOffDelay m_delay;
    std::atomic<std::uint64_t> m_shutdownRun{0};
};

}  // namespace korvel::hooks
