#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "app/front_options.h"

namespace korvel {

// A configuration read again: the options, or the problems that keep the running ones.
struct Configuration {
    FrontOptions options;
    std::vector<std::string> problems;
};

// korvel-monitor --headless and korvel-monitord: the monitor with text views on stdout and
// stderr. `startProblems` (the configuration's) are said loudly once it runs. With
// `reread`, SIGHUP reads the configuration again and applies it (or keeps the running one
// and says why); without, SIGHUP ends the monitor as SIGTERM does.
int RunHeadless(const FrontOptions& options, sigset_t stopSignals,
                std::vector<std::string> startProblems = {},
                std::function<Configuration()> reread = {});

}  // namespace korvel
