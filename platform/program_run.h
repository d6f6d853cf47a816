#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace korvel {

// How a program run to its end went.
struct ProgramOutcome {
    bool started = false;
    bool exited = false;  // with `status`; else ended by `signal` or the time limit
    int status = 0;
    int signal = 0;
    bool timedOut = false;  // still running at the limit: killed
    std::string errors;     // the start of its error output

    bool Succeeded() const { return started && exited && status == 0; }
    // "ended with status 1: Access denied", "could not start: No such file or directory".
    std::string Describe() const;
};

// Runs `argv` (argv[0] an absolute path; no shell, no search of PATH) and waits for it,
// at most `limit`, after which it and its process group are killed. `input` is its standard
// input (it must fit a pipe's buffer: a line or two), its output goes to /dev/null and its
// error output is kept. It inherits no descriptor and no blocked or ignored signal of the
// monitor's.
ProgramOutcome RunProgram(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::milliseconds limit);

// Writes `data` to a pipe (or socket) whose reader may be gone: a program that ends without
// reading its input. The write then fails with EPIPE instead of raising SIGPIPE, which
// would end any process that has not set the signal aside. False when not all was written.
bool WriteWithoutSigpipe(int fd, const std::string& data);

}  // namespace korvel
