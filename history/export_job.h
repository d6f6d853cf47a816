#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "history/export_stream.h"
#include "platform/expected.h"
#include "platform/unique_fd.h"
#include "platform/wake_event.h"

namespace korvel::history {

// How slow an export's reader may be (ExportJob).
struct ExportPace {
    std::chrono::milliseconds stall{60000};
    std::chrono::milliseconds grace{60000};
    // 64 KiB a second: a year of minutes as JSON in under an hour; any terminal, file or
    // network a person reads from takes it faster.
    std::size_t minimum = 64 * 1024;
};

// An export written on a thread of its own into a pipe, as fast as its reader takes it:
// what waits in memory is a pipe's and a page's whatever the export's size or the reader's
// pace, and the database is read off the thread that serves. A reader that takes nothing
// for `stall`, or that has taken less than `minimum` bytes a second once `grace` has passed,
// is given up (a trickle would hold one of the few exports for hours), as is the export
// when its owner lets it go.
class ExportJob {
public:
    using Pace = ExportPace;
    // On the job's thread, once the range is measured (Outcome() is then known) and once
    // the thread is done.
    using Settled = std::function<void()>;

    static Expected<std::unique_ptr<ExportJob>> Start(std::filesystem::path database,
                                                      ExportStream::Request request,
                                                      Settled settled, Pace pace = {});
    // Stops the thread between two writes and waits for it.
    ~ExportJob();
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    // The pipe's end to read, without blocking, until taken: readable or closed once the
    // outcome is known.
    int Fd() const { return m_reader.Get(); }
    // For a reader elsewhere, who reads it blocking.
    UniqueFd TakeReader();
    // Nothing while the range is measured, then why it cannot be exported (no failure: it
    // is being written).
    std::optional<Failure> Outcome() const;
    // Once the thread is done: why it stopped short, if it did.
    std::optional<Failure> Ending() const;
    // Whether it stopped short because the database could not be read (not for its reader):
    // a trouble to be said.
    bool FailedReading() const;

private:
    ExportJob(UniqueFd reader, UniqueFd writer, Settled settled, Pace pace);
    void Run(const std::filesystem::path& database, const ExportStream::Request& request);
    // The whole piece into the pipe, waiting while it is full; why not.
    Failure Write(const std::string& piece);
    // Why the reader is given up for its pace, if it is.
    Failure TooSlow() const;
    void Settle() const;
    // Ends the export: why it stopped short, or no failure.
    void Finish(Failure ending);

    UniqueFd m_reader;
    UniqueFd m_writer;
    Settled m_settled;
    Pace m_pace;
    std::chrono::steady_clock::time_point m_began;
    std::size_t m_written = 0;
    WakeEvent m_stop;
    mutable std::mutex m_mutex;
    std::optional<Failure> m_outcome;
    std::optional<Failure> m_ending;
    bool m_failedReading = false;
    std::thread m_thread;
};

}  // namespace korvel::history
