#include "tests/support/fake_polkit.h"

#include "tests/support/private_bus.h"

namespace korvel::test {

// The input signature is the subject, the action, the details, the flags and a cancellation id.
// The unprivileged flag lets callers without special rights through, which sd-bus would otherwise
// refuse.
const sd_bus_vtable FakePolkit::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", &FakePolkit::Check,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

FakePolkit::FakePolkit(const std::string& address) : m_bus(ConnectTo(address)) {
    // The object is added before the name is requested, so whoever sees the name also finds the
    // object. If a step fails, no thread starts and Ready stays false.
    if (m_bus == nullptr ||
        sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                 "org.freedesktop.PolicyKit1.Authority", kVtable, this) < 0 ||
        sd_bus_request_name(m_bus, "org.freedesktop.PolicyKit1", 0) < 0) {
        return;
    }
    m_ready = true;
    m_thread = std::thread([this] { Run(); });
}

FakePolkit::~FakePolkit() {
    // The thread must be joined before the queue and the bus are touched here, since it uses both.
    // Calls still held are released without a reply.
    m_stop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (auto& [due, call] : m_held) {
        sd_bus_message_unref(call);
    }
    sd_bus_flush_close_unref(m_bus);
}

// The sets are read when an answer is given, so a change also affects calls already being held.
void FakePolkit::Allow(const std::string& action) {
    std::lock_guard lock(m_mutex);
    m_allowed.insert(action);
}

void FakePolkit::Refuse(const std::string& action) {
    std::lock_guard lock(m_mutex);
    m_allowed.erase(action);
    m_challenged.erase(action);
}

void FakePolkit::Challenge(const std::string& action) {
    std::lock_guard lock(m_mutex);
    m_allowed.erase(action);
    m_challenged.insert(action);
}

// The delay is added as a call arrives, so calls already queued keep their due time.
void FakePolkit::HoldAnswers(std::chrono::milliseconds delay, bool root) {
    std::lock_guard lock(m_mutex);
    m_delay = delay;
    m_holdRoot = root;
}

bool FakePolkit::SubjectIsRoot(sd_bus_message* call) {
    const char* kind = nullptr;
    const char* key = nullptr;
    const char* name = nullptr;
    // Starts as a non-root id, so if any step of the chain below fails, the subject counts as not
    // root.
    uid_t uid = 1;
    sd_bus_creds* creds = nullptr;
    const bool root =
        sd_bus_message_enter_container(call, 'r', "sa{sv}") >= 0 &&
        sd_bus_message_read(call, "s", &kind) >= 0 &&
        sd_bus_message_enter_container(call, 'a', "{sv}") >= 0 &&
        sd_bus_message_enter_container(call, 'e', "sv") >= 0 &&
        sd_bus_message_read(call, "s", &key) >= 0 &&
        sd_bus_message_read(call, "v", "s", &name) >= 0 &&
        sd_bus_get_name_creds(sd_bus_message_get_bus(call), name, SD_BUS_CREDS_EUID, &creds) >= 0 &&
        sd_bus_creds_get_euid(creds, &uid) >= 0 && uid == 0;
    sd_bus_creds_unref(creds);
    // Rewinds to the very start, because Answer reads the same message again from its first field.
    sd_bus_message_rewind(call, 1);
    return root;
}

std::vector<std::string> FakePolkit::Asked() {
    std::lock_guard lock(m_mutex);
    return m_asked;
}

// Entry i belongs to entry i of Asked: both are appended under one lock, when the call is answered
// and not when it arrives.
std::vector<bool> FakePolkit::Interactive() {
    std::lock_guard lock(m_mutex);
    return m_interactive;
}

int FakePolkit::Check(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakePolkit*>(data);
    std::lock_guard lock(self->m_mutex);
    // The subject is read when the answer is given; polkit answers root at once.
    const bool now = !self->m_holdRoot && SubjectIsRoot(m);
    // Even an immediate answer goes through the queue, with a due time of now. The extra reference
    // keeps the message alive after this callback returns.
    self->m_held.emplace_back(now ? Steady::now() : Steady::now() + self->m_delay,
                              sd_bus_message_ref(m));
    // A return that is not negative makes sd-bus send no reply of its own, so the caller goes on
    // waiting for Answer.
    return 1;
}

void FakePolkit::Answer(sd_bus_message* call) {
    const char* kind = nullptr;
    const char* key = nullptr;
    const char* name = nullptr;
    const char* action = nullptr;
    std::uint32_t flags = 0;
    sd_bus_message_enter_container(call, 'r', "sa{sv}");
    sd_bus_message_read(call, "s", &kind);
    sd_bus_message_enter_container(call, 'a', "{sv}");
    sd_bus_message_enter_container(call, 'e', "sv");
    sd_bus_message_read(call, "s", &key);
    sd_bus_message_read(call, "v", "s", &name);
    // The three exits leave the dictionary entry, the array and the struct, innermost first.
    // sd-bus leaves a container only when it has been read to its end, so the subject must carry
    // exactly one detail.
    sd_bus_message_exit_container(call);
    sd_bus_message_exit_container(call);
    sd_bus_message_exit_container(call);
    sd_bus_message_read(call, "s", &action);
    sd_bus_message_skip(call, "a{ss}");
    sd_bus_message_read(call, "u", &flags);
    bool allowed = false;
    bool challenge = false;
    {
        std::lock_guard lock(m_mutex);
        m_asked.emplace_back(action != nullptr ? action : "");
        // Bit 0 of the flags says that the caller allows user interaction.
        m_interactive.push_back((flags & 1U) != 0);
        allowed = action != nullptr && m_allowed.contains(action);
        challenge = action != nullptr && m_challenged.contains(action);
    }
    // As polkitd: a subject no longer on the bus cannot be authorized.
    sd_bus_creds* creds = nullptr;
    // A mask of 0 asks for no credentials, only whether the name still has an owner.
    if (name == nullptr || sd_bus_get_name_creds(m_bus, name, 0, &creds) < 0) {
        sd_bus_reply_method_errorf(call, "org.freedesktop.PolicyKit1.Error.Failed",
                                   "the subject %s is gone", name != nullptr ? name : "?");
        return;
    }
    sd_bus_creds_unref(creds);
    // The last 0 is the number of entries in the details array.
    sd_bus_reply_method_return(call, "(bba{ss})", allowed ? 1 : 0, challenge ? 1 : 0, 0);
}

void FakePolkit::Run() {
    while (!m_stop.load()) {
        // Due calls are moved out under the lock and answered after it is released. Answer takes
        // the same mutex, which is not recursive, so calling it inside the block would deadlock.
        std::vector<sd_bus_message*> due;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_held.begin(); it != m_held.end();) {
                if (it->first <= Steady::now()) {
                    due.push_back(it->second);
                    it = m_held.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (sd_bus_message* call : due) {
            Answer(call);
            // Gives back the reference taken in Check.
            sd_bus_message_unref(call);
        }
        // Check runs inside this loop and takes the mutex, so the mutex must be free here.
        while (sd_bus_process(m_bus, nullptr) > 0) {
        }
        // Waits at most 20 ms, which bounds how long a stop request or an answer that has fallen
        // due goes unnoticed on a quiet bus.
        sd_bus_wait(m_bus, 20000);
    }
}

}  // namespace korvel::test
