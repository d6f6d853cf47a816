/*
 * Decides whether the sender of a method call may take an action by asking polkit asynchronously.
 * Check() either answers at once or stores a Pending entry and sends the request; OnReply() turns
 * polkit's reply into an Answer, and Finish() removes the entry and hands that Answer to the
 * caller's callback. The entries in m_pending are also what the limits on waiting checks are
 * counted from. Where polkit cannot be asked, the sender's effective uid decides instead.
 */
#include "bus/polkit_authority.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvel::bus {
namespace {

constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthority = "org.freedesktop.PolicyKit1.Authority";
constexpr std::uint32_t kAllowUserInteraction = 1;
// Long enough for a person to type a password into the desktop's agent.
constexpr std::uint64_t kCheckTimeoutUsec = 120ULL * 1000000ULL;

}  // namespace

// Dropping a slot cancels its outstanding call, so OnReply() cannot run later with a pointer into
// the destroyed map.
PolkitAuthority::~PolkitAuthority() {
    for (auto& [id, pending] : m_pending) {
        sd_bus_slot_unref(pending.slot);
        sd_bus_message_unref(pending.call);
    }
}

// `done` may run before this returns: when there is no sender name, when too many checks wait, or
// when the request cannot be sent.
void PolkitAuthority::Check(sd_bus_message* call, const char* action, Done done) {
    const char* sender = sd_bus_message_get_sender(call);
    if (sender == nullptr) {
        done(WithoutPolkit(call, "the caller has no bus name"));
        return;
    }
    if (const std::string why = TooMany(sender); !why.empty()) {
        Answer answer = WithoutPolkit(call, why);
        // Root passes even at the limit. For others the reason becomes the plain "try again" text,
        // without the suffix about root, since this is a delay and not a refusal.
        answer.busy = !answer.allowed;
        answer.reason = answer.allowed ? std::string() : why;
        done(answer);
        return;
    }
    sd_bus_message* request = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &request, kPolkit, kAuthorityPath, kAuthority,
                                           "CheckAuthorization");
    const bool interactive = sd_bus_message_get_allow_interactive_authorization(call) > 0;
    if (r >= 0) {
        const std::uint32_t flags = interactive ? kAllowUserInteraction : 0;
        r = sd_bus_message_append(request, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s",
                                  sender, action, 0, flags, "");
    }
    const std::uint64_t id = m_next++;
    // The entry is stored before the call is sent because sd-bus keeps its address as userdata and
    // writes the slot into it. A std::map never moves its nodes, so the address holds while other
    // checks come and go.
    Pending& pending = m_pending[id];
    pending = Pending{.self = this,
                      .id = id,
                      .call = sd_bus_message_ref(call),
                      .sender = sender,
                      .action = action,
                      .interactive = interactive,
                      .done = std::move(done)};
    if (r >= 0) {
        r = sd_bus_call_async(m_bus, &pending.slot, request, &PolkitAuthority::OnReply, &pending,
                              kCheckTimeoutUsec);
    }
    sd_bus_message_unref(request);
    // Covers a failure in building, filling or sending the request, as `r` carries the first one
    // down to here.
    if (r < 0) {
        Finish(id, WithoutPolkit(call, std::string("cannot ask polkit: ") + std::strerror(-r)));
    }
}

// Finish() erases the entry `pending` points to, so everything needed from it is read before that
// call.
int PolkitAuthority::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    PolkitAuthority* self = pending->self;
    const std::uint64_t id = pending->id;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        // Only an absent polkit falls back to the uid. Any other error, such as a timeout, denies
        // the action, even to root.
        if (sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                   SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
            self->Finish(id, WithoutPolkit(pending->call, "no polkit on the system bus"));
        } else {
            self->Finish(
                id, Answer{.allowed = false,
                           .reason = std::string("polkit could not decide: ") +
                                     (error->message != nullptr ? error->message : error->name)});
        }
        return 0;
    }
    // sd-bus stores a 'b' as an int, so a bool here would be overrun.
    int authorized = 0;
    int challenge = 0;
    if (sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0 ||
        sd_bus_message_read(reply, "bb", &authorized, &challenge) < 0) {
        self->Finish(id, Answer{.allowed = false, .reason = "polkit's answer could not be read"});
        return 0;
    }
    if (authorized != 0) {
        self->Finish(id, Answer{.allowed = true, .reason = {}});
    } else {
        // A challenge the caller did not let polkit put: it may ask again, allowing it.
        const bool askAgain = challenge != 0 && !pending->interactive;
        self->Finish(id, Answer{.allowed = false,
                                .reason = askAgain ? "not authorized for " + pending->action +
                                                         " without authentication (call with "
                                                         "interactive authorization allowed)"
                                                   : "not authorized for " + pending->action});
    }
    return 0;
}

// Moves the entry out and erases it before calling `done`, so that a new Check() made from the
// callback no longer counts this one. The message reference is held until `done` returns. An id no
// longer in the map is ignored, which keeps the answer to one per check.
void PolkitAuthority::Finish(std::uint64_t id, const Answer& answer) {
    auto found = m_pending.find(id);
    if (found == m_pending.end()) {
        return;
    }
    Pending pending = std::move(found->second);
    m_pending.erase(found);
    pending.done(answer);
    sd_bus_slot_unref(pending.slot);
    sd_bus_message_unref(pending.call);
}

// Runs before the new check is stored: with four already waiting for a sender, its fifth is turned
// away. An empty string means there is room.
std::string PolkitAuthority::TooMany(const std::string& sender) const {
    const auto mine = static_cast<std::size_t>(
        std::count_if(m_pending.begin(), m_pending.end(),
                      [&](const auto& entry) { return entry.second.sender == sender; }));
    if (mine >= kPerCaller) {
        return std::to_string(mine) +
               " of this caller's changes wait for polkit already: try again once they are "
               "answered";
    }
    if (m_pending.size() >= kWaiting) {
        return std::to_string(m_pending.size()) +
               " changes wait for polkit already: try again in a moment";
    }
    return {};
}

PolkitAuthority::Answer PolkitAuthority::WithoutPolkit(sd_bus_message* call,
                                                       const std::string& why) {
    sd_bus_creds* creds = nullptr;
    // Starts as a uid other than root's, and both lookups must succeed before it counts, so a
    // sender whose credentials cannot be read is denied.
    uid_t uid = 1;
    const bool known = sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID, &creds) >= 0 &&
                       sd_bus_creds_get_euid(creds, &uid) >= 0;
    sd_bus_creds_unref(creds);
    if (known && uid == 0) {
        return {.allowed = true, .reason = {}};
    }
    return {.allowed = false, .reason = why + "; only root may make changes"};
}

}  // namespace korvel::bus
