#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::test {

// polkit's authority as far as the monitor uses it, on a private bus. Each action is
// allowed or refused as the test sets it (refused unless told); an answer may be held
// back, and is then given as polkit gives it: for a caller still on the bus, else as an
// error.
class FakePolkit {
public:
    explicit FakePolkit(const std::string& address);
    ~FakePolkit();
    FakePolkit(const FakePolkit&) = delete;
    FakePolkit& operator=(const FakePolkit&) = delete;

    bool Ready() const { return m_ready; }
    void Allow(const std::string& action);
    void Refuse(const std::string& action);
    // Refused, as for a user who has not authenticated: authentication would decide.
    void Challenge(const std::string& action);
    // `root`: root's answers too (else root is answered at once, as polkit answers it).
    void HoldAnswers(std::chrono::milliseconds delay, bool root = true);
    // The actions asked about, in order, and whether each asker allowed a password prompt.
    std::vector<std::string> Asked();
    std::vector<bool> Interactive();

private:
    using Steady = std::chrono::steady_clock;

    static int Check(sd_bus_message* m, void* data, sd_bus_error*);
    void Answer(sd_bus_message* call);
    static bool SubjectIsRoot(sd_bus_message* call);
    void Run();

    static const sd_bus_vtable kVtable[];

    sd_bus* m_bus;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::set<std::string> m_allowed;
    std::set<std::string> m_challenged;
    std::chrono::milliseconds m_delay{0};
    bool m_holdRoot = true;
    std::vector<std::pair<Steady::time_point, sd_bus_message*>> m_held;
    std::vector<std::string> m_asked;
    std::vector<bool> m_interactive;
    std::thread m_thread;
};

}  // namespace korvel::test
