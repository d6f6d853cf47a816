#include "hooks/event_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "history/time_spec.h"
#include "platform/debug_trace.h"
#include "platform/small_file.h"
#include "platform/trusted_file.h"

namespace korvel::hooks {
namespace {

std::string Percent(const std::optional<int>& capacity) {
    return capacity ? std::to_string(*capacity) : std::string();
}

}  // namespace

EventHooks::EventHooks(std::string program, HookRunner::Limits limits, CSysLog& log,
                       HookDelivery delivery)
    : m_on(!program.empty()),
      m_runner(
          std::move(program), limits,
          [&log](const std::string& text, bool failed) {
              // A run that went well is no event: a line for each would double the log, the
              // journal and the history. One that failed is the administrator's business.
              if (failed) {
                  log.Write(
                      {.kind = EventKind::kHookResult, .text = text, .mark = CSysLog::kWarning});
              } else {
                  DebugTrace::Emit(text);
              }
          }),
      m_delivery(std::move(delivery)),
      m_delay(m_delivery.loop != nullptr && m_delivery.clock != nullptr ? m_delivery.delay
                                                                        : Clock::duration{}) {
    if (!m_delivery.sequenceFile.empty()) {
        m_sequence.emplace(m_delivery.sequenceFile);
        if (const Failure& problem = m_sequence->Problem()) {
            log.WriteLine("Event hook: " + problem.Describe(), CSysLog::kWarning);
        }
    }
}

namespace {

// The interpreter a "#!" line names, or nothing for a program that is no script.
std::optional<std::string> Interpreter(const std::filesystem::path& program) {
    // As much as the kernel reads of a "#!" line: a large program without an early newline
    // must not be read whole on the loop (a reload resolves the program again).
    constexpr std::size_t kKernelLine = 256;
    const Expected<std::string> head = SmallFile::Read(program, kKernelLine);
    const std::string line = head ? head->substr(0, head->find('\n')) : std::string();
    if (line.rfind("#!", 0) != 0) {
        return std::nullopt;
    }
    const std::size_t start = line.find_first_not_of(" \t", 2);
    if (start == std::string::npos) {
        return std::string();
    }
    return line.substr(start, line.find_first_of(" \t\r", start) - start);
}

// The checks of one file; `depth` counts the interpreters on the way, as the kernel does.
Expected<std::string> Resolve(const std::string& program, int depth) {
    const auto failure = [&program](const std::string& why) {
        return Failure{.reason = program + ": " + why};
    };
    if (program.empty() || program.front() != '/') {
        return failure("not an absolute path");
    }
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(program, error);
    if (error) {
        return failure(error.message());
    }
    struct stat status {};
    if (::stat(resolved.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(resolved.c_str(), X_OK) != 0) {
        return failure("not an executable file");
    }
    // The monitor may run as root: a program, or a folder on its way, that others can
    // rewrite would run their code. What runs is the resolved file, so a link's own folder
    // does not matter.
    if (Failure unsafe = TrustedFile::Check(resolved)) {
        return failure(unsafe.Describe());
    }
    // A script runs its interpreter with the same rights: it gets the same checks.
    if (const auto interpreter = Interpreter(resolved)) {
        constexpr int kMostInterpreters = 4;
        if (depth >= kMostInterpreters) {
            return failure("interpreters nested too deep");
        }
        if (const Expected<std::string> checked = Resolve(*interpreter, depth + 1); !checked) {
            return failure("its interpreter " + checked.Error().reason);
        }
    }
    return resolved.string();
}

}  // namespace

Expected<std::string> EventHooks::ResolveProgram(const std::string& program) {
    return Resolve(program, 0);
}

std::vector<std::string> EventHooks::Environment(const LogEvent& event, std::uint64_t sequence) {
    const EventReadings& r = event.readings;
    return {
        "KORVEL_EVENT=" + std::string(EventNameOf(event.kind)),
        "KORVEL_MESSAGE=" + event.text,
        "KORVEL_PACK=" + event.PackName(),
        "KORVEL_DC=" + (r.dcInput ? std::string(*r.dcInput ? "on" : "off") : std::string()),
        "KORVEL_CAPACITY_A=" + Percent(r.capacity[0]),
        "KORVEL_CAPACITY_B=" + Percent(r.capacity[1]),
        "KORVEL_TIME=" + history::TimeSpec::Iso(event.time),
        "KORVEL_SEQ=" + std::to_string(sequence),
        "KORVEL_CAUSE=" + std::string(CauseName(event.cause)),
        "KORVEL_RULE=" + event.rule,
        std::string("KORVEL_DRILL=") + (event.drill ? "1" : ""),
    };
}

void EventHooks::SetProgram(std::string program, HookRunner::Limits limits) {
    m_on.store(!program.empty());
    m_runner.Reconfigure(std::move(program), limits);
}

void EventHooks::OnEvent(const LogEvent& event) {
    if (event.kind == EventKind::kHookResult || !m_on.load()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    const Clock::time_point now =
        m_delivery.clock != nullptr ? m_delivery.clock->Now() : Clock::time_point{};
    const bool held = m_delay.Deadline().has_value();
    for (const LogEvent& ready : m_delay.Offer(event, now)) {
        Deliver(ready);
    }
    if (!held && m_delay.Deadline()) {
        ArmDelay();
    }
}

void EventHooks::ArmDelay() {
    const Clock::duration left = *m_delay.Deadline() - m_delivery.clock->Now();
    m_delivery.loop->Post([this, left] {
        m_delivery.loop->StartTimer(kDelayTimer, std::max(left, Clock::duration(1)),
                                    [this] { ReleaseDue(); });
    });
}

void EventHooks::ReleaseDue() {
    std::lock_guard lock(m_mutex);
    const auto deadline = m_delay.Deadline();
    const Clock::time_point now = m_delivery.clock->Now();
    if (deadline && now < *deadline) {
        // A coarse timer may run a little early: the rest of the delay is waited for.
        m_delivery.loop->StartTimer(kDelayTimer, *deadline - now, [this] { ReleaseDue(); });
        return;
    }
    m_delivery.loop->StopTimer(kDelayTimer);
    for (const LogEvent& ready : m_delay.Due(now)) {
        Deliver(ready);
    }
}

void EventHooks::Deliver(const LogEvent& event) {
    if (!m_on.load()) {
        return;  // held by the delay while the hook was turned off
    }
    const bool shutdown = event.kind == EventKind::kShutdown;
    const std::uint64_t sequence = m_sequence ? m_sequence->Next() : m_nextInMemory++;
    const std::uint64_t run = m_runner.Submit({.label = std::string(EventNameOf(event.kind)),
                                               .arguments = {std::string(EventNameOf(event.kind))},
                                               .environment = Environment(event, sequence),
                                               .urgent = shutdown,
                                               .note = event.kind == EventKind::kNote});
    if (shutdown) {
        m_shutdownRun.store(run);
    }
}

bool EventHooks::WaitForShutdownHook() {
    const std::uint64_t run = m_shutdownRun.load();
    // A moment beyond SIGKILL, for the report of how it ended.
    return run == 0 ||
           m_runner.WaitFor(run, m_runner.LongestRun() + std::chrono::milliseconds(1000));
}

std::optional<HookRunner::JobEnd> EventHooks::ShutdownHookEnd() const {
    const std::uint64_t run = m_shutdownRun.load();
    return run == 0 ? std::nullopt : m_runner.EndOf(run);
}

}  // namespace korvel::hooks
