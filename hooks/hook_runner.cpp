/*
 * Queues jobs and runs them as child processes, driven by an event loop. Submit puts a job in one
 * of three queues under m_mutex and wakes the loop; Prepare lists the descriptors to poll, and
 * Dispatch reads error output, collects ended children, signals overdue ones and starts what
 * waits. Finish then releases WaitFor and keeps the result for EndOf. m_children has no lock of
 * its own, so Prepare and Dispatch belong on one thread, and WaitFor on another, since the job it
 * waits for ends in Dispatch.
 */
#include "hooks/hook_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/spawn_setup.h"

namespace korvel::hooks {
namespace {

using std::chrono::milliseconds;

// What of a job's error output reaches the report: its first lines, each cut short.
constexpr std::size_t kErrorBytesKept = 1024;
constexpr int kErrorLinesShown = 3;
constexpr std::size_t kErrorLineLength = 160;
constexpr milliseconds kDropReportPeriod{1000};
// What of a job's error output is read at one turn of the loop: 64 KiB.
constexpr int kErrorReadsPerTurn = 16;
// Without a pidfd (an old kernel, a filter) an ended child is noticed at this pace.
constexpr milliseconds kReapPoll{100};

std::string_view NameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The first lines of the error output, printable, " / " between them.
std::string FirstLines(const std::string& text) {
    std::string shown;
    int lines = 0;
    std::size_t start = 0;
    while (start < text.size() && lines < kErrorLinesShown) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, std::min(end - start, kErrorLineLength));
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                c = '?';
            }
        }
        // Blank lines are skipped and do not count towards the three: "a", a blank line and "b"
        // give "a / b".
        if (!line.empty()) {
            shown += (shown.empty() ? "" : " / ") + line;
            ++lines;
        }
        start = end + 1;
    }
    return shown;
}

std::string Seconds(milliseconds ms) {
    return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + " s"
                                  : std::to_string(ms.count()) + " ms";
}

// "9 (KILL)", or the number alone: glibc has no abbreviation for the real-time signals and
// answers those with a null pointer.
std::string SignalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return std::to_string(signal) +
           (abbreviation != nullptr ? std::string(" (") + abbreviation + ")" : std::string());
}

}  // namespace

struct HookRunner::Child {
    std::uint64_t id = 0;
    std::string label;
    bool note = false;
    pid_t pid = -1;
    UniqueFd pidfd;
    UniqueFd errors;  // the read end of its standard error
    std::string errorText;
    // First the end of the time limit; once SIGTERM is sent, the end of the grace before SIGKILL.
    Steady::time_point deadline;
    bool terminated = false;  // SIGTERM sent at the time limit

    // A bounded amount a call: a job that writes without end must not keep the loop (and
    // everything else it serves) in this read.
    void ReadErrors() {
        char buffer[4096];
        for (int reads = 0; reads < kErrorReadsPerTurn; ++reads) {
            const ssize_t n = ::read(errors.Get(), buffer, sizeof buffer);
            if (n > 0) {
                // The rest is read and dropped, so the job never blocks on a full pipe.
                const std::size_t room =
                    kErrorBytesKept - std::min(kErrorBytesKept, errorText.size());
                errorText.append(buffer, std::min(room, static_cast<std::size_t>(n)));
                continue;
            }
            // EAGAIN means the pipe is empty but still open, so it is kept for the next round. End
            // of file or another error closes it, and poll then ignores its negative descriptor.
            if (n == 0 || errno != EINTR) {
                if (n == 0 || errno != EAGAIN) {
                    errors.Reset();
                }
                return;
            }
        }
    }
};

HookRunner::HookRunner(std::string program, Limits limits, Report report)
    : m_program(std::move(program)),
      m_baseEnvironment(SpawnSetup::ChildEnvironment()),
      m_limits(limits),
      m_report(std::move(report)) {}

// Waiters are let go first, then the children are ended. Jobs still queued go without a run or a
// report.
HookRunner::~HookRunner() {
    Interrupt();
    EndAll();
}

std::uint64_t HookRunner::Submit(HookJob job) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_pending.insert(id);
        if (job.urgent) {
            m_urgent.emplace_back(id, std::move(job));
        } else {
            if (m_queue.size() + m_notes.size() >= std::max<std::size_t>(m_limits.queued, 1)) {
                // A note makes way first; a note finding only events waiting is the one.
                auto& from = !m_notes.empty() ? m_notes : m_queue;
                // With the queue full, a new note pushes out the oldest note; if only events wait,
                // the new note itself is dropped. A new event pushes out the oldest note, or the
                // oldest event when there are no notes.
                const bool dropSelf = job.note && m_notes.empty();
                if (m_dropped++ == 0) {
                    m_firstDropped = dropSelf ? job.label : from.front().second.label;
                }
                // The caller still gets an id, but one no longer pending: WaitFor returns true for
                // it at once and EndOf finds nothing.
                if (dropSelf) {
                    m_pending.erase(id);
                    m_finished.notify_all();
                    m_wake.Set();
                    return id;
                }
                m_pending.erase(from.front().first);
                from.pop_front();
            }
            (job.note ? m_notes : m_queue).emplace_back(id, std::move(job));
        }
    }
    // The job pushed out above may have a waiter, which has to wake and see that its id is gone.
    m_finished.notify_all();
    m_wake.Set();
    return id;
}

// True means the job is no longer pending, not that it went well: it may have failed, not started
// or been dropped. After Interrupt a job still pending gives false without waiting.
bool HookRunner::WaitFor(std::uint64_t id, milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_finished.wait_for(lock, limit, [&] { return !m_pending.contains(id) || m_interrupted; });
    return !m_pending.contains(id);
}

void HookRunner::Interrupt() {
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
    }
    m_finished.notify_all();
}

// Running children keep the deadline they have, while queued jobs start with the new program.
// Spawn, Reap and EnforceTimeLimit read these members without the lock, so this belongs on the
// loop's thread; the lock is for readers such as Submit and LongestRun.
void HookRunner::Reconfigure(std::string program, Limits limits) {
    std::lock_guard lock(m_mutex);
    m_program = std::move(program);
    m_limits = limits;
}

// Counted from the job's start: with a limit of 30 s and a grace of 5 s, SIGTERM comes at 30 s and
// SIGKILL at 35 s. Time spent in the queue is not included.
std::chrono::milliseconds HookRunner::LongestRun() const {
    std::lock_guard lock(m_mutex);
    return m_limits.timeLimit + m_limits.killGrace;
}

std::size_t HookRunner::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size() + m_notes.size() + m_urgent.size();
}

void HookRunner::Finish(std::uint64_t id, std::optional<JobEnd> end) {
    {
        // Both changes are made under one lock, so a caller whose WaitFor has returned true finds
        // the end of a finished job in EndOf.
        std::lock_guard lock(m_mutex);
        m_pending.erase(id);
        if (end) {
            if (m_ends.size() == kEndsKept) {
                m_ends.pop_front();
            }
            m_ends.emplace_back(id, std::move(*end));
        }
    }
    m_finished.notify_all();
}

// Nothing for a job that waits, runs or was dropped, nor for one older than the last kEndsKept
// ends.
std::optional<HookRunner::JobEnd> HookRunner::EndOf(std::uint64_t id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [ended, end] : m_ends) {
        if (ended == id) {
            return end;
        }
    }
    return std::nullopt;
}

// The wake descriptor comes first, then two entries for child i: the pidfd at 1 + 2i and the error
// pipe at 2 + 2i. Closed ones are listed too, as Dispatch finds them by position. A negative
// result means no time limit for the poll.
LoopSource::duration HookRunner::Prepare(std::vector<pollfd>& fds) {
    const Steady::time_point now = Steady::now();
    milliseconds timeout = ReportDrops(now);
    const auto shorter = [&timeout](milliseconds wait) {
        timeout = timeout.count() < 0 ? wait : std::min(timeout, wait);
    };
    fds.push_back({.fd = m_wake.Fd(), .events = POLLIN, .revents = 0});
    if (m_wake.Fd() < 0) {
        shorter(kReapPoll);
    }
    for (const Child& child : m_children) {
        fds.push_back({.fd = child.pidfd.Get(), .events = POLLIN, .revents = 0});
        fds.push_back({.fd = child.errors.Get(), .events = POLLIN, .revents = 0});
        // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the deadline. A
        // deadline already past gives 0, because a negative wait would mean no limit.
        shorter(std::max(std::chrono::ceil<milliseconds>(child.deadline - now), milliseconds(0)));
        if (!child.pidfd) {
            shorter(kReapPoll);
        }
    }
    return timeout;
}

void HookRunner::Dispatch(std::span<const pollfd> fds) {
    // Reset before the queues are looked at: a job submitted later sets it again, whereas a reset
    // at the end could swallow that wake-up.
    m_wake.Reset();
    // The children as prepared: one started below joins the next round.
    for (std::size_t i = 0; i < m_children.size() && 2 + 2 * i < fds.size(); ++i) {
        if (m_children[i].errors && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP)) != 0) {
            m_children[i].ReadErrors();
        }
    }
    const Steady::time_point now = Steady::now();
    // Erasing shifts the children, so the reads by position above must come first. Each child is
    // tried whether or not its pidfd fired, which also serves those that have none.
    std::erase_if(m_children, [&](Child& child) {
        if (Reap(child)) {
            return true;
        }
        EnforceTimeLimit(child, now);
        return false;
    });
    // After the reaping, so that a place just freed is filled in the same round.
    StartWaitingJobs();
    m_running.store(static_cast<int>(m_children.size()));
}

// Urgent jobs start whatever is running, then events, then notes once no event waits. With a limit
// of 1 and a note running, one event starts beside it; a second event waits for the first, and a
// further note waits for both.
void HookRunner::StartWaitingJobs() {
    for (;;) {
        std::pair<std::uint64_t, HookJob> next;
        {
            std::lock_guard lock(m_mutex);
            const auto most = static_cast<std::size_t>(std::max(m_limits.running, 1));
            // Running notes do not count against an event: it starts beside them.
            const auto events = static_cast<std::size_t>(std::count_if(
                m_children.begin(), m_children.end(), [](const Child& c) { return !c.note; }));
            if (!m_urgent.empty()) {
                next = std::move(m_urgent.front());
                m_urgent.pop_front();
            } else if (!m_queue.empty() && events < most) {
                next = std::move(m_queue.front());
                m_queue.pop_front();
            } else if (m_queue.empty() && !m_notes.empty() && m_children.size() < most) {
                next = std::move(m_notes.front());
                m_notes.pop_front();
            } else {
                return;
            }
        }
        Child child;
        child.id = next.first;
        child.label = next.second.label;
        child.note = next.second.note;
        // The lock is released by now: Finish takes it again, and the report may call back into
        // the runner. A failed start also counts as an end, or a waiter would sit out its whole
        // limit.
        if (const Failure failure = Spawn(next.second, child)) {
            const std::string text =
                "Event hook for " + child.label + " could not start " + failure.Describe();
            m_report(text, true);
            Finish(child.id, JobEnd{.text = text, .failed = true});
        } else {
            m_children.push_back(std::move(child));
        }
    }
}

Failure HookRunner::Spawn(const HookJob& job, Child& child) const {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return Failure::OfErrno(m_program, errno);
    }
    UniqueFd readEnd(pipeFds[0]);
    // The monitor's copy of the write end goes when this function returns; while it stayed open,
    // the read end would never see the end of file.
    UniqueFd writeEnd(pipeFds[1]);
    ::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK);

    std::vector<std::string> environment;
    // The job's own entry replaces an inherited one of the same name, as with two of them a
    // program could pick the old value.
    for (const std::string& entry : m_baseEnvironment) {
        const bool replaced =
            std::any_of(job.environment.begin(), job.environment.end(),
                        [&](const std::string& own) { return NameOf(own) == NameOf(entry); });
        if (!replaced) {
            environment.push_back(entry);
        }
    }
    environment.insert(environment.end(), job.environment.begin(), job.environment.end());
    // Pointers are taken only once the vector is complete: growing it would move the strings. They
    // must last until posix_spawn returns.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments{m_program};
    arguments.insert(arguments.end(), job.arguments.begin(), job.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.Get(), 2);
    // The actions run in the order they were added, so what this adds comes after the pipe has
    // been copied to descriptor 2.
    setup.CloseTheRest();

    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, m_program.c_str(), &setup.actions, &setup.attributes,
                                     argv.data(), envp.data());
    // posix_spawn returns the error number itself, so errno is not used here.
    if (failed != 0) {
        return Failure::OfErrno(m_program, failed);
    }
    child.pid = pid;
    // Debian 12's <sys/pidfd.h> lacks C linkage for C++, hence the bare call.
    child.pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    child.errors = std::move(readEnd);
    child.deadline = Steady::now() + m_limits.timeLimit;
    return {};
}

bool HookRunner::Reap(Child& child) {
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) != child.pid) {
        return false;
    }
    // Output written just before the exit may still be in the pipe, which goes away with the
    // child.
    if (child.errors) {
        child.ReadErrors();
    }
    std::string text = "Event hook for " + child.label;
    bool failed = true;
    // A job that catches SIGTERM and exits by itself is judged by its status: 0 counts as a good
    // run even past the time limit.
    if (WIFEXITED(status)) {
        text += " ended with status " + std::to_string(WEXITSTATUS(status));
        failed = WEXITSTATUS(status) != 0;
    } else if (child.terminated) {
        text += " was stopped at its time limit of " + Seconds(m_limits.timeLimit);
    } else {
        text += " ended by signal " + SignalName(WTERMSIG(status));
    }
    if (const std::string lines = FirstLines(child.errorText); !lines.empty()) {
        text += ": " + lines;
    }
    // Reported before Finish, so the report is already made when a waiter wakes.
    m_report(text, failed);
    Finish(child.id, JobEnd{.text = text, .failed = failed});
    return true;
}

void HookRunner::EnforceTimeLimit(Child& child, Steady::time_point now) const {
    if (now < child.deadline) {
        return;
    }
    const int signal = child.terminated ? SIGKILL : SIGTERM;
    // The group first, for what the job started; the job itself too, should it have left
    // the group.
    ::kill(-child.pid, signal);
    ::kill(child.pid, signal);
    // The next deadline missed brings SIGKILL instead of SIGTERM, and again after each further
    // grace until the child is collected.
    child.terminated = true;
    child.deadline = now + m_limits.killGrace;
}

// At most one report a second: after one at 10.0 s, a drop at 10.3 s returns a wait of 700 ms, and
// the report at 11.0 s counts the drops since. -1 asks for no wake-up.
milliseconds HookRunner::ReportDrops(Steady::time_point now) {
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        if (m_dropped == 0) {
            return milliseconds(-1);
        }
        const auto due = m_lastDropReport + kDropReportPeriod;
        if (now < due) {
            return std::chrono::ceil<milliseconds>(due - now);
        }
        text = "Event hook queue full (" + std::to_string(m_limits.queued) +
               " waiting): " + std::to_string(m_dropped) + " event" + (m_dropped == 1 ? "" : "s") +
               " dropped without a run, the first " + m_firstDropped;
        m_dropped = 0;
        m_firstDropped.clear();
    }
    m_lastDropReport = now;
    m_report(text, true);
    return milliseconds(-1);
}

void HookRunner::EndAll() {
    for (Child& child : m_children) {
        ::kill(-child.pid, SIGTERM);
        ::kill(child.pid, SIGTERM);
    }
    // One deadline for all the children, which got SIGTERM together: three of them with a grace of
    // 5 s take about 5 s, not 15.
    const auto deadline = Steady::now() + m_limits.killGrace;
    for (Child& child : m_children) {
        int status = 0;
        while (::waitpid(child.pid, &status, WNOHANG) == 0) {
            if (Steady::now() >= deadline) {
                ::kill(-child.pid, SIGKILL);
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, &status, 0);
                break;
            }
            // Returns as soon as the child ends; without a pidfd it is a plain sleep of 100 ms
            // between two looks.
            pollfd fd{.fd = child.pidfd.Get(), .events = POLLIN, .revents = 0};
            ::poll(&fd, 1, static_cast<int>(kReapPoll.count()));
        }
    }
    m_children.clear();
}

}  // namespace korvel::hooks
