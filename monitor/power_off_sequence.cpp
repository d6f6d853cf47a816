/*
 * Runs the steps before a power-off in order on the calling thread, blocking while clients log out
 * and while the hook runs. Running out of time ends a wait, not the sequence: the later steps
 * still follow.
 */
#include "monitor/power_off_sequence.h"

#include <string>

namespace korvel {

void PowerOffSequence::Run(PowerOffRule rule) {
    SyncNetworkClients();
    if (m_parts.armWakeAlarm) {
        m_parts.armWakeAlarm();
    }
    Announce(rule);
}

void PowerOffSequence::SyncNetworkClients() {
    if (!m_parts.raiseForcedShutdown || !m_parts.loggedInClients) {
        return;
    }
    // Raised before the count, so the wait never starts with clients that have not been told.
    m_parts.raiseForcedShutdown();
    const int clients = m_parts.loggedInClients();
    const auto limit = m_parts.hostSync;
    // A secondary that cannot log in is not one the power-off can wait for: it is named,
    // so that its wrong password is found before the next cut.
    std::string refused;
    if (m_parts.refusedClients) {
        for (const std::string& client : m_parts.refusedClients()) {
            // The first name brings the introduction and later ones a comma; with nobody refused
            // the text stays empty and adds nothing to the line.
            refused +=
                (refused.empty() ? "; connected but refused a login, not waited for: " : ", ") +
                client;
        }
    }
    m_parts.log.Write({.kind = EventKind::kNetworkShutdown,
                       .text = "Network clients told to shut down (FSD); " +
                               std::to_string(clients) + " logged in, waiting up to " +
                               std::to_string(limit.count()) + " s for them to log out" + refused,
                       .mark = CSysLog::kWarning,
                       .readings = m_parts.readings(),
                       .cause = EventCause::kNetwork});
    const auto deadline = m_parts.clock.Now() + limit;
    // Ends at the first of three: nobody logged in, the deadline, or a stop. A host sync of 0 s
    // puts the deadline at now, so it never sleeps.
    while (m_parts.loggedInClients() > 0 && m_parts.clock.Now() < deadline && !m_parts.stopping()) {
        m_parts.clock.SleepFor(kLook);
    }
    // Counted afresh, so a client that logged out during the last sleep is not reported as still
    // there.
    const int left = m_parts.loggedInClients();
    m_parts.log.Write(
        {.kind = EventKind::kNetworkDone,
         .text = left == 0 ? std::string("Every network client has logged out; powering off")
                           : std::to_string(left) + " network clients still logged in after " +
                                 std::to_string(limit.count()) + " s; powering off",
         .mark = CSysLog::kWarning,
         .readings = m_parts.readings(),
         .cause = EventCause::kNetwork});
}

void PowerOffSequence::Announce(PowerOffRule rule) {
    m_parts.log.Write({.kind = EventKind::kShutdown,
                       .text = "Powering the computer off",
                       .mark = CSysLog::kWarning,
                       .readings = m_parts.readings(),
                       .rule = std::string(RuleName(rule))});
    // The order of the tests matters: an empty function is never called, and a stop is looked for
    // only after the wait has failed, which keeps a stopping monitor from logging a late hook.
    if (m_parts.waitForShutdownHook && !m_parts.waitForShutdownHook() && !m_parts.stopping()) {
        m_parts.log.WriteLine("The shutdown event hook did not end in time; powering off",
                              CSysLog::kWarning);
    }
    // Comes last so that the lines written above are already there to be flushed.
    if (m_parts.flushHistory) {
        m_parts.flushHistory();
    }
}

}  // namespace korvel
