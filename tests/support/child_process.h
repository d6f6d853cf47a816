#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace korvel::test {

// A program run by a test, with its stdin, stdout and stderr on pipes, in a process group
// of its own. Killed and reaped on destruction if still running, with every process of
// its group (what it started and left running). Without a port folder of its own (an option or
// KORVEL_PORT_DIR) it gets an empty one: a program under test never searches the
// machine's own serial devices; without a system bus named, it gets none.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // One line of stdout without its newline; empty on time-out or end of output.
    std::string ReadLine(int timeoutMs);
    // Reads lines until one contains `text` or the time-out passes; every line read is
    // appended to `seen` when given.
    bool WaitForLine(const std::string& text, int timeoutMs, std::vector<std::string>* seen);
    void WriteStdin(const std::string& text);
    // Waits for the exit and collects the rest of stdout and stderr; returns the exit
    // status, or -1 when it did not end within the time-out (it is then killed).
    int Wait(int timeoutMs);
    void Terminate();
    // SIGKILL: the program gets no chance to tidy up, as in a crash.
    void Kill();

    const std::string& Stdout() const { return m_stdout; }
    const std::string& Stderr() const { return m_stderr; }

private:
    void Drain(int timeoutMs);

    TempDir m_noPorts;
    pid_t m_pid = -1;
    UniqueFd m_in;
    UniqueFd m_out;
    UniqueFd m_err;
    std::string m_stdout;
    std::string m_stderr;
    std::size_t m_lineStart = 0;
};

}  // namespace korvel::test
