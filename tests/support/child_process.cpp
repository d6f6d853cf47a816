/*
 * Starts a program with its standard streams on pipes and a controlled environment, and reads its
 * output against deadlines. ReadLine and Drain append to the same stdout text, and ReadLine only
 * moves an offset through it, so the whole output stays available afterwards. Stderr is collected
 * by Drain alone, which Wait runs. The process number is positive only while there is a child to
 * signal or reap; a failed start or a successful Wait leaves it at -1.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>

extern char** environ;

namespace korvel::test {
namespace {

using Steady = std::chrono::steady_clock;

// The result is never negative, because poll takes a negative time-out as no limit. Fractions are
// cut off, so 0.9 ms left counts as 0.
int MillisLeft(Steady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps these descriptors out of the child, while the copies that dup2 makes at
    // 0, 1 and 2 stay open. A child that inherited the write end of its own stdin would never see
    // it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // `extraEnv` overrides what the test itself was given.
    auto overridden = [&extraEnv](std::string_view entry) {
        // The name keeps its '=', so an extra `LANG=C` replaces an inherited `LANG=de` but leaves
        // `LANGUAGE=de` alone.
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(extraEnv.begin(), extraEnv.end(),
                           [name](const std::string& extra) { return extra.starts_with(name); });
    };
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!overridden(*e)) {
            envStrings.emplace_back(*e);
        }
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    // The empty folder is a fallback only: a value inherited from the test's environment or given
    // in `extraEnv` stands.
    if (std::none_of(envStrings.begin(), envStrings.end(),
                     [](const std::string& e) { return e.starts_with("KORVEL_PORT_DIR="); })) {
        envStrings.push_back("KORVEL_PORT_DIR=" + m_noPorts.Path().string());
    }
    // Nor the machine's system bus: a test that wants a bus starts its own and names it.
    if (std::none_of(envStrings.begin(), envStrings.end(), [](const std::string& e) {
            return e.starts_with("DBUS_SYSTEM_BUS_ADDRESS=");
        })) {
        envStrings.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" +
                             (m_noPorts.Path() / "no-system-bus").string());
    }
    // The pointers are taken once the list is complete, since a later push_back could move the
    // strings they point into.
    std::vector<char*> env;
    for (auto& e : envStrings) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);

    // A process group of its own, which the destructor ends whole: a program that forks
    // (upsmon keeps a privileged parent beside its client, Chromium a dozen helpers) leaves
    // nothing running when a test fails half-way, to disturb the next run on the machine.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is why the destructor can
    // signal -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    if (::posix_spawn(&m_pid, args[0], &actions, &attributes, args.data(), env.data()) != 0) {
        m_pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its copies of the child's ends above. If it still held the write ends
    // of stdout and stderr, reading them would never reach the end of the output.
    m_in = UniqueFd(in[1]);
    m_out = UniqueFd(out[0]);
    m_err = UniqueFd(err[0]);
}

// The negative number signals the whole group, and the wait then reaps the child itself. Nothing
// is sent once Wait has reaped it, since its number may by then belong to another process.
ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

// Watches both pipes at once, because a child blocked on a full stderr pipe would never finish its
// stdout. It ends when both are closed or the time is up.
void ChildProcess::Drain(int timeoutMs) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (m_out || m_err) {
        // poll skips an entry with descriptor -1 and sets its revents to 0, so a stream that has
        // ended drops out while the other is still read.
        pollfd fds[2] = {{.fd = m_out ? m_out.Get() : -1, .events = POLLIN, .revents = 0},
                         {.fd = m_err ? m_err.Get() : -1, .events = POLLIN, .revents = 0}};
        if (::poll(fds, 2, MillisLeft(deadline)) <= 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as well as data: the read then returns what is left, and at last 0,
            // which closes the stream.
            if (fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            UniqueFd& fd = i == 0 ? m_out : m_err;
            if (n <= 0) {
                fd.Reset();
            } else {
                (i == 0 ? m_stdout : m_stderr).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

// Lines already buffered are returned even with a time-out of 0. Text after the last newline is
// not given out as a line, but stays in the collected stdout.
std::string ChildProcess::ReadLine(int timeoutMs) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto newline = m_stdout.find('\n', m_lineStart);
        if (newline != std::string::npos) {
            std::string line = m_stdout.substr(m_lineStart, newline - m_lineStart);
            m_lineStart = newline + 1;
            return line;
        }
        if (!m_out || MillisLeft(deadline) == 0) {
            return {};
        }
        pollfd fd{.fd = m_out.Get(), .events = POLLIN, .revents = 0};
        if (::poll(&fd, 1, MillisLeft(deadline)) <= 0) {
            return {};
        }
        char buffer[4096];
        const ssize_t n = ::read(m_out.Get(), buffer, sizeof buffer);
        if (n <= 0) {
            m_out.Reset();
        } else {
            m_stdout.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

bool ChildProcess::WaitForLine(const std::string& text, int timeoutMs,
                               std::vector<std::string>* seen) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (MillisLeft(deadline) > 0) {
        const std::string line = ReadLine(MillisLeft(deadline));
        // An empty result may be a blank line as well as a time-out, so only this loop's own
        // deadline ends the search. Blank lines are not added to `seen`.
        if (line.empty()) {
            continue;
        }
        if (seen != nullptr) {
            seen->push_back(line);
        }
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void ChildProcess::WriteStdin(const std::string& text) {
    if (m_in) {
        [[maybe_unused]] const ssize_t n = ::write(m_in.Get(), text.data(), text.size());
    }
}

// Closing stdin first lets a program that reads to the end of its input finish, and draining
// before the wait keeps it from blocking on a full pipe. The time-out applies to each of the two
// steps, so a call with 1000 may take about 2 seconds.
int ChildProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) {
        return -1;
    }
    m_in.Reset();
    Drain(timeoutMs);
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (MillisLeft(deadline) == 0) {
            return -1;  // the destructor kills it
        }
        ::usleep(10000);
    }
    m_pid = -1;
    // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::Terminate() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
    }
}

void ChildProcess::Kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
    }
}

}  // namespace korvel::test
