#include "hooks/event_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "history/time_spec.h"
#include "platform/debug_trace.h"

namespace korvel::hooks {
namespace {

std::string Percent(const std::optional<int>& capacity) {
    return capacity ? std::to_string(*capacity) : std::string();
}

// Whether someone other than root and the monitor's own user may change the file or folder:
// by owning it, or by the write bits of its group or of everyone. In a sticky folder (/tmp)
// only an entry's owner may rename or remove it, so its write bits let nobody replace an
// entry the checks have found safe.
bool OthersMayChange(const struct stat& status) {
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return true;
    }
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky;
}

}  // namespace

EventHooks::EventHooks(std::string program, HookRunner::Limits limits, CSysLog& log)
    : m_runner(std::move(program), limits, [&log](const std::string& text, bool failed) {
          // A run that went well is no event: a line for each would double the log, the
          // journal and the history. One that failed is the administrator's business.
          if (failed) {
              log.Write({.kind = EventKind::kHookResult, .text = text, .mark = CSysLog::kWarning});
          } else {
              DebugTrace::Emit(text);
          }
      }) {}

std::optional<std::string> EventHooks::ResolveProgram(const std::string& program,
                                                      std::string* problem) {
    if (program.empty() || program.front() != '/') {
        *problem = program + ": not an absolute path";
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(program, error);
    if (error) {
        *problem = program + ": " + error.message();
        return std::nullopt;
    }
    struct stat status {};
    if (::stat(resolved.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(resolved.c_str(), X_OK) != 0) {
        *problem = program + ": not an executable file";
        return std::nullopt;
    }
    // The monitor may run as root: a program, or a folder on its way, that others can
    // rewrite would run their code.
    if (OthersMayChange(status)) {
        *problem = program + ": other users can change it";
        return std::nullopt;
    }
    for (std::filesystem::path folder = resolved.parent_path();; folder = folder.parent_path()) {
        if (::stat(folder.c_str(), &status) != 0 || OthersMayChange(status)) {
            *problem = program + ": other users can change the folder " + folder.string();
            return std::nullopt;
        }
        if (folder == folder.root_path()) {
            return resolved.string();
        }
    }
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
