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

// An export written on a thread of its own into a pipe, as fast as its reader takes it:
// what waits in memory is a pipe's and a page's whatever the export's size or the reader's
// pace, and the database is read off the thread that serves. A reader that takes nothing
// for `stall` is given up, as is the export when its owner lets it go.
class ExportJob {
public:
    static constexpr std::chrono::seconds kStall{60};
    // On the job's thread, once the range is measured (Outcome() is then known) and once
    // the thread is done.
    using Settled = std::function<void()>;

    static Expected<std::unique_ptr<ExportJob>> Start(std::filesystem::path database,
                                                      ExportStream::Request request,
                                                      Settled settled,
                                                      std::chrono::milliseconds stall = kStall);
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
    ExportJob(UniqueFd reader, UniqueFd writer, Settled settled, std::chrono::milliseconds stall);
    void Run(const std::filesystem::path& database, const ExportStream::Request& request);
    // The whole piece into the pipe, waiting while it is full; why not.
    Failure Write(const std::string& piece);
    void Settle() const;
    // Ends the export: why it stopped short, or no failure.
    void Finish(Failure ending);

    UniqueFd m_reader;
    UniqueFd m_writer;
    Settled m_settled;
    std::chrono::milliseconds m_stall;
    WakeEvent m_stop;
    mutable std::mutex m_mutex;
    std::optional<Failure> m_outcome;
    std::optional<Failure> m_ending;
    bool m_failedReading = false;
    std::thread m_thread;
};

}  // namespace korvel::history
