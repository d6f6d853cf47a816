/*
 * Spawns a child with pipes on its standard input and error output, feeds it the input, gathers
 * the start of what it complains about and reaps it, all against one deadline. RunProgram fills
 * the outcome step by step, so an early return leaves the later fields at their defaults, and
 * Describe turns them into one line of text.
 */
#include "platform/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/spawn_setup.h"
#include "platform/unique_fd.h"

namespace korvel {
namespace {

constexpr std::size_t kErrorsKept = 512;

// O_CLOEXEC keeps these descriptors from surviving an exec; the copies that dup2 places on 0 and 2
// do not carry the flag. On failure errno is left for the caller's message.
bool Pipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}

// Without a newline, find gives npos and the whole text is taken. Bytes from 0x80 up are kept, so
// UTF-8 messages stay readable.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return line;
}

}  // namespace

std::string ProgramOutcome::Describe() const {
    std::string text;
    if (!started) {
        return "could not start: " + errors;
    }
    if (timedOut) {
        text = "did not end in time and was killed";
    } else if (exited) {
        text = "ended with status " + std::to_string(status);
    } else {
        text = "ended by signal " + std::to_string(signal);
    }
    if (const std::string line = FirstLine(errors); !line.empty()) {
        text += ": " + line;
    }
    return text;
}

// The signal is held back on this thread only, and one the write raised is taken back
// before it is let through again.
bool WriteWithoutSigpipe(int fd, const std::string& data) {
    sigset_t pipeSignal, previous, pending;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ::sigpending(&pending);
    // A SIGPIPE that was pending before this write has another cause and must stay pending, so it
    // is not taken back below.
    const bool alreadyPending = ::sigismember(&pending, SIGPIPE) == 1;
    const ssize_t written = ::write(fd, data.data(), data.size());
    const int error = errno;
    if (written < 0 && error == EPIPE && !alreadyPending) {
        // A zero timeout makes sigtimedwait take a pending signal without waiting for one.
        const timespec now{};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The calls since the write may have changed errno; the caller gets the write's own error.
    errno = error;
    return written == static_cast<ssize_t>(data.size());
}

ProgramOutcome RunProgram(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::milliseconds limit) {
    ProgramOutcome outcome;
    UniqueFd inRead, inWrite, errRead, errWrite;
    if (!Pipe(inRead, inWrite) || !Pipe(errRead, errWrite)) {
        outcome.errors = std::strerror(errno);
        return outcome;
    }
    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, inRead.Get(), 0);
    ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, errWrite.Get(), 2);
    setup.CloseTheRest();
    std::vector<char*> args;
    for (const std::string& argument : argv) {
        args.push_back(const_cast<char*>(argument.c_str()));
    }
    args.push_back(nullptr);
    // Must outlive the spawn, because envp holds pointers into these strings.
    std::vector<std::string> environment = SpawnSetup::ChildEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number directly, so errno is not consulted.
    if (const int failed = ::posix_spawn(&pid, args[0], &setup.actions, &setup.attributes,
                                         args.data(), envp.data());
        failed != 0) {
        outcome.errors = std::strerror(failed);
        return outcome;
    }
    outcome.started = true;
    // If the parent kept errWrite open, the loop below would never see end of file; if it kept
    // inRead, writing to a child that is gone would not fail with EPIPE.
    inRead.Reset();
    errWrite.Reset();
    // A line or two fits the pipe's buffer: the write never waits for the reader.
    ::fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);
    if (!input.empty()) {
        WriteWithoutSigpipe(inWrite.Get(), input);
    }
    // Closing the last write end lets a child that reads to the end of its input finish.
    inWrite.Reset();

    // Until its error output closes or the limit: a program that closed it early but goes on
    // is waited for below.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ::fcntl(errRead.Get(), F_SETFL, O_NONBLOCK);
    for (;;) {
        // Rounded up so that 0.4 ms left polls for 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fd{.fd = errRead.Get(), .events = POLLIN, .revents = 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        char buffer[256];
        const ssize_t n = ::read(errRead.Get(), buffer, sizeof buffer);
        if (n > 0) {
            // Only the room left is filled: with 500 bytes kept and 200 read, 12 are added. Once
            // full, reading goes on and discards, so the child does not block on a full pipe.
            outcome.errors.append(
                buffer, std::min(static_cast<std::size_t>(n),
                                 kErrorsKept - std::min(kErrorsKept, outcome.errors.size())));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        // The child cannot be waited for; exited stays false, so Succeeded is false too.
        if (done < 0 && errno != EINTR) {
            return outcome;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The negative pid addresses the child's process group, the plain one the child
            // itself. The waitpid after them reaps it, so no zombie remains.
            outcome.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return outcome;
        }
        ::usleep(10000);
    }
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : 0;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

}  // namespace korvel
