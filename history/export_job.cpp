/*
 * Runs a history export on a thread of its own and hands the data over through a pipe. Start makes
 * both; Run opens the stream and moves it piece by piece into the write end until an empty piece,
 * a failure, a stop or too slow a reader ends it. One mutex guards the results: the outcome is set
 * once the stream has opened or failed to, the ending once nothing more will be written. The
 * callback runs after each, or just once if opening fails.
 */
#include "history/export_job.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/thread_name.h"

namespace korvel::history {
namespace {

// Whole seconds read as seconds, anything else as milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms".
std::string Duration(std::chrono::milliseconds ms) {
    return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + " s"
                                  : std::to_string(ms.count()) + " ms";
}

}  // namespace

Expected<std::unique_ptr<ExportJob>> ExportJob::Start(std::filesystem::path database,
                                                      ExportStream::Request request,
                                                      Settled settled, Pace pace) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Failure::OfErrno("no pipe for the export", errno);
    }
    std::unique_ptr<ExportJob> job(
        new ExportJob(UniqueFd(ends[0]), UniqueFd(ends[1]), std::move(settled), pace));
    // The raw pointer stays good because the destructor joins this thread before the members go.
    // The callback may run before Start has returned.
    job->m_thread = std::thread([job = job.get(), database = std::move(database), request] {
        NameThisThread("korvel-export");
        job->Run(database, request);
    });
    return job;
}

ExportJob::ExportJob(UniqueFd reader, UniqueFd writer, Settled settled, Pace pace)
    : m_reader(std::move(reader)),
      m_writer(std::move(writer)),
      m_settled(std::move(settled)),
      m_pace(pace),
      m_began(std::chrono::steady_clock::now()) {}

ExportJob::~ExportJob() {
    // Wakes a Write that waits on a full pipe, so the join need not last until the stall limit.
    m_stop.Set();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

UniqueFd ExportJob::TakeReader() {
    // Each pipe end has its own status flags, so the reader's new owner gets blocking reads while
    // the write end stays non-blocking, as Write needs to reach its poll.
    const int flags = ::fcntl(m_reader.Get(), F_GETFL);
    ::fcntl(m_reader.Get(), F_SETFL, flags & ~O_NONBLOCK);
    return std::move(m_reader);
}

std::optional<Failure> ExportJob::Outcome() const {
    std::lock_guard lock(m_mutex);
    return m_outcome;
}

std::optional<Failure> ExportJob::Ending() const {
    std::lock_guard lock(m_mutex);
    return m_ending;
}

bool ExportJob::FailedReading() const {
    std::lock_guard lock(m_mutex);
    return m_failedReading;
}

// Runs on the export thread with m_mutex released, so the callback may ask for the outcome or
// ending, but must not destroy the job, which would join its own thread.
void ExportJob::Settle() const {
    if (m_settled) {
        m_settled();
    }
}

void ExportJob::Finish(Failure ending) {
    // Known before the pipe shows its end to a reader, who asks whether it came whole.
    {
        std::lock_guard lock(m_mutex);
        // After a good opening the empty outcome stays, and a later failure shows only in the
        // ending.
        if (!m_outcome) {
            m_outcome = ending;
        }
        m_ending = std::move(ending);
    }
    m_writer.Reset();
    Settle();
}

void ExportJob::Run(const std::filesystem::path& database, const ExportStream::Request& request) {
    Expected<ExportStream> stream =
        ExportStream::Open(database, request, HistoryStore::Mode::kServe);
    if (!stream) {
        Finish(stream.Error());
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_outcome = Failure{};
    }
    Settle();
    for (;;) {
        Expected<std::string> piece = stream->Next();
        if (!piece) {
            {
                std::lock_guard lock(m_mutex);
                m_failedReading = true;
            }
            Finish({.reason = "cannot read the history: " + piece.Error().reason});
            return;
        }
        if (piece->empty()) {
            Finish({});
            return;
        }
        if (Failure failure = Write(*piece)) {
            Finish(std::move(failure));
            return;
        }
    }
}

Failure ExportJob::Write(const std::string& piece) {
    std::size_t written = 0;
    while (written < piece.size()) {
        const ssize_t n = ::write(m_writer.Get(), piece.data() + written, piece.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            m_written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return errno == EPIPE ? Failure{.reason = "its reader closed it"}
                                  : Failure::OfErrno("cannot write the export", errno);
        }
        if (Failure slow = TooSlow()) {
            return slow;
        }
        pollfd fds[2] = {{.fd = m_writer.Get(), .events = POLLOUT, .revents = 0},
                         {.fd = m_stop.Fd(), .events = POLLIN, .revents = 0}};
        // Each wait starts the stall limit afresh, so a reader that trickles never trips it;
        // TooSlow catches that one. An interrupted wait leaves revents at zero and the write is
        // tried again.
        const int ready = ::poll(fds, 2, static_cast<int>(m_pace.stall.count()));
        if (ready < 0 && errno != EINTR) {
            return Failure::OfErrno("cannot wait for the export's reader", errno);
        }
        if (fds[1].revents != 0) {
            return Failure{.reason = "it was let go of"};
        }
        if (ready == 0) {
            return Failure{.reason = "its reader took nothing for " + Duration(m_pace.stall)};
        }
    }
    return {};
}

Failure ExportJob::TooSlow() const {
    using std::chrono::milliseconds;
    const auto taken =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - m_began);
    // An average since the job was made: at a minimum of 65536 bytes a second, 10000 ms call for
    // 655360 bytes, once the grace is over.
    if (taken < m_pace.grace ||
        static_cast<double>(m_written) >=
            static_cast<double>(m_pace.minimum) * static_cast<double>(taken.count()) / 1000) {
        return {};
    }
    // The time is cut to tenths of a second: 12345 ms reads "12300 ms".
    return {.reason = "its reader took " + std::to_string(m_written / 1024) + " KiB in " +
                      Duration(taken / 100 * 100) + ", slower than the " +
                      std::to_string(m_pace.minimum / 1024) + " KiB a second an export needs"};
}

}  // namespace korvel::history
