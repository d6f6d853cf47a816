#pragma once

#include <signal.h>

#include "app/front_options.h"

namespace korvel {

// korvel-monitor --headless: the monitor with text views on stdout and stderr.
int RunHeadless(const FrontOptions& options, sigset_t stopSignals);

}  // namespace korvel
