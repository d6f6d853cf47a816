/*
 * Serves the history through a pipe, leaving the method call unanswered until the export's outcome
 * is known. History checks the request, starts an ExportJob and files it in m_exports under a new
 * id. The job's notices are posted to the loop, where ExportSettled takes two steps, in one notice
 * or several: first the reply, with the pipe's reading end or an error, then, once the job has
 * ended, its removal. An export counts against kMaxHistoryExports until that removal.
 */
#include <cerrno>

#include "bus/bus_names.h"
#include "bus/monitor_bus_service.h"

namespace korvel::bus {

// The history as korvel-status prints it, in a pipe whose descriptor is the answer, written
// on a thread of the export's own as the caller reads it: the caller's reading is all that
// holds it in memory, and the loop never reads the database.
int MonitorBusService::History(sd_bus_message* call, void* self, sd_bus_error* error) {
    int events = 0;
    std::int64_t since = 0;
    std::int64_t until = 0;
    const char* format = nullptr;
    if (const int r = sd_bus_message_read(call, "bxxs", &events, &since, &until, &format); r < 0) {
        return r;
    }
    using Format = history::HistoryExport::Format;
    const std::string_view name(format);
    if (name != "text" && name != "csv" && name != "json") {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                                 "no format \"%.32s\": text, csv or json", format);
    }
    MonitorBusService* service = Self(self);
    if (service->m_parts.history.empty()) {
        return sd_bus_error_set(error, kErrorFailed,
                                "this monitor keeps no history (--history-days 0)");
    }
    if (service->m_exports.size() >= kMaxHistoryExports) {
        return sd_bus_error_setf(error, kErrorBusy,
                                 "%zu history exports are being made already: ask again in a "
                                 "moment",
                                 kMaxHistoryExports);
    }
    // The notice carries this id instead of a pointer to the entry, so one that arrives after the
    // entry was erased finds nothing. It is drawn before Start because the job's callback needs
    // it.
    const int id = ++service->m_lastExport;
    Expected<std::unique_ptr<history::ExportJob>> job =
        history::ExportJob::Start(service->m_parts.history,
                                  {.events = events != 0,
                                   .since = since,
                                   .until = until,
                                   .format = name == "csv"    ? Format::kCsv
                                             : name == "json" ? Format::kJson
                                                              : Format::kText,
                                   .maxRows = history::ExportStream::kServedRows},
                                  [service, alive = service->m_alive, id] {
                                      service->m_parts.loop.Post([service, alive, id] {
                                          if (*alive) {
                                              service->ExportSettled(id);
                                          }
                                      });
                                  });
    if (!job) {
        return sd_bus_error_setf(error, kErrorFailed, "cannot read the history: %s",
                                 job.Error().Describe().c_str());
    }
    // The reference keeps the call answerable after this handler returns; a non-null call also
    // marks the export as not yet answered.
    service->m_exports.emplace(
        id,
        Export{.job = std::move(*job), .call = {sd_bus_message_ref(call), &sd_bus_message_unref}});
    return 1;
}

void MonitorBusService::ExportSettled(int id) {
    const auto found = m_exports.find(id);
    if (found == m_exports.end()) {
        return;
    }
    Export& running = found->second;
    if (running.call) {
        const std::optional<Failure> outcome = running.job->Outcome();
        // No outcome yet: the call stays open for a later notice to answer.
        if (!outcome) {
            return;
        }
        if (*outcome) {
            sd_bus_error failure = SD_BUS_ERROR_NULL;
            // A request for too much is the caller's to narrow, so it gets the invalid-arguments
            // error with the plain reason; other failures get kErrorFailed.
            if (history::ExportStream::TooLarge(*outcome)) {
                sd_bus_error_set(&failure, SD_BUS_ERROR_INVALID_ARGS, outcome->reason.c_str());
            } else {
                sd_bus_error_setf(&failure, kErrorFailed, "cannot read the history: %s",
                                  outcome->Describe().c_str());
            }
            sd_bus_reply_method_error(running.call.get(), &failure);
            sd_bus_error_free(&failure);
        } else {
            // The message holds a copy of the descriptor; the reader's end is the caller's.
            const UniqueFd reader = running.job->TakeReader();
            sd_bus_reply_method_return(running.call.get(), "h", reader.Get());
        }
        // Marks the call answered, so a later notice goes straight to the ending.
        running.call.reset();
    }
    // Absent while the job is still at work; the entry then stays, since erasing it would destroy
    // the job.
    if (const std::optional<Failure> ending = running.job->Ending()) {
        if (*ending && running.job->FailedReading()) {
            // The caller has a pipe that ended early and cannot tell: the log must.
            m_parts.log.WriteLine(
                "A history export over the bus stopped short: " + ending->Describe(),
                CSysLog::kWarning);
        }
        m_exports.erase(found);  // its thread is done
    }
}

}  // namespace korvel::bus
