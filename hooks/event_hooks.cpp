#include "hooks/event_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "history/time_spec.h"

namespace korvel::hooks {
namespace {

std::string Percent(const std::optional<int>& capacity) {
    return capacity ? std::to_string(*capacity) : std::string();
}

}  // namespace

EventHooks::EventHooks(std::string program, HookRunner::Limits limits, CSysLog& log)
    : m_runner(std::move(program), limits, [&log](const std::string& text, bool failed) {
          log.Write({.kind = EventKind::kHookResult,
                     .text = text,
                     .mark = failed ? CSysLog::kWarning : CSysLog::kNotice});
      }) {}

std::optional<std::string> EventHooks::ProgramProblem(const std::string& program) {
    if (program.empty() || program.front() != '/') {
        return program + ": not an absolute path";
    }
    struct stat status {};
    if (::stat(program.c_str(), &status) != 0) {
        return program + ": " + std::strerror(errno);
    }
    if (!S_ISREG(status.st_mode) || ::access(program.c_str(), X_OK) != 0) {
        return program + ": not an executable file";
    }
    // The monitor may run as root: a program others can rewrite would run their code.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return program + ": other users can change it";
    }
    return std::nullopt;
}

std::vector<std::string> EventHooks::Environment(const LogEvent& event) {
    const EventReadings& r = event.readings;
    return {
        "KORVEL_EVENT=" + std::string(EventNameOf(event.kind)),
        "KORVEL_MESSAGE=" + event.text,
        "KORVEL_PACK=" + event.PackName(),
        "KORVEL_DC=" + (r.dcInput ? std::string(*r.dcInput ? "on" : "off") : std::string()),
        "KORVEL_CAPACITY_A=" + Percent(r.capacity[0]),
        "KORVEL_CAPACITY_B=" + Percent(r.capacity[1]),
        "KORVEL_TIME=" + history::TimeSpec::Iso(event.time),
    };
}

void EventHooks::OnEvent(const LogEvent& event) {
    if (event.kind == EventKind::kHookResult) {
        return;
    }
    const bool shutdown = event.kind == EventKind::kShutdown;
    const std::uint64_t run = m_runner.Submit({.label = std::string(EventNameOf(event.kind)),
                                               .arguments = {std::string(EventNameOf(event.kind))},
                                               .environment = Environment(event),
                                               .urgent = shutdown});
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

}  // namespace korvel::hooks
