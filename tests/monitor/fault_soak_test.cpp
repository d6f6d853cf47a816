// A long run of the monitor on the virtual clock against the simulated module on a noisy
// line. The same cycle-by-cycle story of real changes runs twice: on a clean line, which
// gives the events, notices and tray states the module's state justifies, and on a line
// where one exchange in twenty suffers a fault. The noisy run must tell the same story, a
// little late at most, and never more of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <utility>

#include "link/command_set.h"
#include "monitor/alarm_rules.h"
#include "monitor/pellam_dlg.h"
#include "platform/event_loop.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "tests/support/controller_rig.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

constexpr int kCycles = 1010;
constexpr double kFaultRate = 0.05;
// Worst lag the monitor's rules allow a change on a noisy line: DC input needs two decodes
// without it, and a reply lost to a fault delays its reading by a cycle.
constexpr int kAllowedLag = 2;

// Real changes of the module, by cycle, and the user's option clicks.
struct Step {
    int cycle;
    const char* command;  // a simulator command, or "click buzzer" / "click lan"
};

constexpr Step kStory[] = {
    {40, "dc off"},
    {70, "dc on"},
    {100, "pack B out"},
    {140, "pack B in"},
    {180, "set A temperature 65"},
    {220, "set A temperature 25"},
    {260, "click buzzer"},
    {300, "dc off"},
    {301, "set A capacity 8"},
    {360, "set A capacity 100"},
    {361, "dc on"},
    {420, "click lan"},
    {421, "click buzzer"},
    {500, "pack A out"},
    {560, "pack A in"},
    {600, "set B temperature 50"},
    {640, "set B temperature 25"},
    {700, "dc off"},
    {703, "dc on"},
    {760, "click lan"},
    {800, "set B capacity 40"},
    {801, "dc off"},
    {880, "dc on"},
    {881, "set B capacity 100"},
    {1000, "shutdown request"},
};
constexpr int kShutdownCycle = 1000;

// The SETTING page's option toggles as a user clicks them, without a window: each click
// asks the monitor's controls for the other state, as the page does.
class ClickedOptions {
public:
    explicit ClickedOptions(ModuleControls& controls) : m_controls(controls) {}

    void Click(ModuleOption option) {
        const bool on = !m_on[option];
        m_on[option] = on;
        m_controls.RequestOption(option, on);
        ++clicks;
    }

    int clicks = 0;

private:
    ModuleControls& m_controls;
    // The module's start: power on, the buzzer sounding, LAN off.
    std::map<ModuleOption, bool> m_on{
        {ModuleOption::kPower, true}, {ModuleOption::kBuzzer, true}, {ModuleOption::kLan, false}};
};

// The simulated line with one fault armed before a request in twenty: the reply to it is
// dropped, corrupted, mis-echoed, preceded by noise, or comes too late for its read.
class NoisyLine final : public SerialPort {
public:
    enum Fault { kDrop, kBadChecksum, kWrongEcho, kStray, kStrayFf, kSlow, kFaultKinds };

    NoisyLine(sim::SimPort& port, sim::SimDevice& device, double rate, unsigned seed)
        : m_port(port), m_device(device), m_rate(rate), m_random(seed) {}

    int Open(int port, int speed) override { return m_port.Open(port, speed); }
    int Close() override { return m_port.Close(); }
    int Read(std::uint8_t* buffer, int count) override { return m_port.Read(buffer, count); }
    void DiscardInput() override { m_port.DiscardInput(); }
    bool IsOpen() const override { return m_port.IsOpen(); }
    bool DeviceLost() const override { return m_port.DeviceLost(); }
    PortError LastOpenError() const override { return m_port.LastOpenError(); }

    int Write(const std::uint8_t* buffer, int count) override {
        sim::FaultInjector& faults = m_device.Faults();
        const bool fault = std::bernoulli_distribution(m_rate)(m_random);
        const auto kind =
            static_cast<Fault>(std::uniform_int_distribution(0, kFaultKinds - 1)(m_random));
        if (fault) {
            ++injected[kind];
            switch (kind) {
                case kDrop:
                    faults.dropNext = 1;
                    break;
                case kBadChecksum:
                    faults.badChecksumNext = 1;
                    break;
                case kWrongEcho:
                    faults.wrongEchoNext = 1;
                    break;
                case kStray:
                    faults.strayNext = 1;
                    faults.strayCount = 3;
                    break;
                case kStrayFf:
                    faults.strayFfNext = 1;
                    break;
                case kSlow:
                    faults.slow = std::chrono::milliseconds(150);
                    break;
                case kFaultKinds:
                    break;
            }
        }
        const int written = m_port.Write(buffer, count);
        // A counted fault not used by this request (it had no reply) must not hit another.
        faults.Clear();
        return written;
    }

    std::array<int, kFaultKinds> injected{};

private:
    sim::SimPort& m_port;
    sim::SimDevice& m_device;
    double m_rate;
    std::mt19937 m_random;
};

// What one run showed, each item with the cycle it appeared in.
struct StoryRun {
    std::vector<std::pair<int, std::string>> events;    // log lines
    std::vector<std::pair<int, std::string>> balloons;  // notices
    std::vector<std::pair<int, std::string>> tray;      // tooltip changes
    int shutdownCycle = -1;                             // the cycle that ended the loop
    int optionCommands = 0;
    int clicks = 0;
    bool buzzerEnabled = false;
    bool lanEnabled = false;
    std::array<int, NoisyLine::kFaultKinds> faults{};
    int exchanges = 0;
};

StoryRun RunStory(double faultRate, unsigned seed) {
    VirtualClock clock;
    VirtualClock alarmClock;
    sim::SimDevice device(clock.Now(), sim::Scenario{});
    device.Module().chargeRate = 0.0;
    device.Module().drainRate = 0.0;
    sim::SimPort simPort(device, clock);
    NoisyLine line(simPort, device, faultRate, seed);
    test::ControllerRig rig(line);
    EventLoop alarmLoop(alarmClock);
    test::RecordingTray tray;
    AlarmRules alarms(alarmLoop, tray, tray, rig.log);
    CPellamDlg* controller = nullptr;
    OptionIgnoreWindows ignoreWindows(alarmLoop, [&](ModuleOption option, bool ignore) {
        controller->OnIgnoreMessage(option, ignore);
    });
    ModuleControls controls(
        {.ignoreWindows = ignoreWindows,
         .storeThreshold = [](std::int32_t) {},
         .storePolicy = [](PowerOffRule, int) { return Failure{}; },
         .runOnMonitor = [&](std::function<void()> work) { controller->Post(std::move(work)); },
         .port = &line,
         .note = [](const std::string&) {},
         .startOverPack = {}});
    ClickedOptions options(controls);
    CPellamDlg dlg(rig.Parts(line, clock, {.alarms = &alarms, .controls = &controls}));
    controller = &dlg;
    dlg.ThreadStart();
    alarms.Start();

    StoryRun run;
    std::size_t logSeen = 0;
    std::size_t trayCallsSeen = 0;
    std::string tooltip;
    const Step* next = std::begin(kStory);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (; next != std::end(kStory) && next->cycle == cycle; ++next) {
            const std::string command = next->command;
            if (command == "click buzzer") {
                options.Click(ModuleOption::kBuzzer);
            } else if (command == "click lan") {
                options.Click(ModuleOption::kLan);
            } else {
                EXPECT_EQ(device.Execute(command, clock.Now()), "ok") << command;
            }
        }
        const auto start = clock.Now();
        const bool goesOn = dlg.RunCycle();
        // The alarm rules run beside the loop on their own timers, as on the window thread.
        alarmLoop.RunFor(clock.Now() - start);

        const auto history = rig.log.History();
        for (; logSeen < history.size(); ++logSeen) {
            const std::string& line = history[logSeen].line;
            std::string text = line.substr(line.find('\n') + 4);
            // A cut's summary ("DC Input On after 4 min 45 s; A 100 % → 97 %") is timed by the
            // cycles that saw it begin and end, which a noisy line may delay: its figures may
            // differ by a cycle's worth, what it says may not.
            if (text.rfind("DC Input On after ", 0) == 0) {
                text = "DC Input On after a cut";
            }
            run.events.emplace_back(cycle, text);
        }
        for (; trayCallsSeen < tray.calls.size(); ++trayCallsSeen) {
            const test::TrayCall& call = tray.calls[trayCallsSeen];
            if (call.kind == "balloon") {
                run.balloons.emplace_back(cycle, call.text);
            } else if (call.kind == "icon" && call.text != tooltip) {
                tooltip = call.text;
                run.tray.emplace_back(cycle, call.text);
            }
        }
        if (!goesOn) {
            run.shutdownCycle = cycle;
            break;
        }
    }
    for (const auto& request : device.Requests()) {
        const std::uint8_t code = request[0];
        run.optionCommands += code == command::kBuzzerOn || code == command::kBuzzerOff ||
                              code == command::kLanOn || code == command::kLanOff;
    }
    run.exchanges = static_cast<int>(simPort.Writes().size());
    run.clicks = options.clicks;
    run.buzzerEnabled = device.Module().buzzerEnabled;
    run.lanEnabled = device.Module().lanEnabled;
    run.faults = line.injected;
    return run;
}

// The noisy run must show each item (an event line, a notice, a tooltip) exactly as often
// as the clean one, the k-th time no earlier and at most kAllowedLag cycles later. Items
// of different packs may change places: they are read by separate polls. Returns the
// largest lag in cycles.
int CompareOccurrences(const char* what, const std::vector<std::pair<int, std::string>>& clean,
                       const std::vector<std::pair<int, std::string>>& noisy) {
    std::map<std::string, std::vector<int>> cleanCycles;
    std::map<std::string, std::vector<int>> noisyCycles;
    for (const auto& [cycle, text] : clean) {
        cleanCycles[text].push_back(cycle);
    }
    for (const auto& [cycle, text] : noisy) {
        noisyCycles[text].push_back(cycle);
    }
    int worst = 0;
    for (const auto& [text, cycles] : cleanCycles) {
        const std::vector<int>& seen = noisyCycles[text];
        EXPECT_EQ(seen.size(), cycles.size()) << what << " \"" << text << "\"";
        for (std::size_t k = 0; k < std::min(seen.size(), cycles.size()); ++k) {
            const int lag = seen[k] - cycles[k];
            EXPECT_GE(lag, 0) << what << " \"" << text << "\" came early";
            EXPECT_LE(lag, kAllowedLag) << what << " \"" << text << "\" at cycle " << cycles[k];
            worst = std::max(worst, lag);
        }
    }
    for (const auto& [text, cycles] : noisyCycles) {
        EXPECT_TRUE(cleanCycles.contains(text)) << what << " \"" << text << "\" is unjustified";
    }
    return worst;
}

TEST(FaultSoak, NoisyLineTellsTheSameStoryAsACleanOne) {
    const StoryRun clean = RunStory(0.0, 1);
    ASSERT_EQ(clean.shutdownCycle >= kShutdownCycle, true) << "the story ends in a shutdown";
    ASSERT_GE(clean.events.size(), 20u);

    const StoryRun noisy = RunStory(kFaultRate, 20261216);
    const int eventLag = CompareOccurrences("event", clean.events, noisy.events);
    const int balloonLag = CompareOccurrences("notice", clean.balloons, noisy.balloons);
    const int trayLag = CompareOccurrences("tray", clean.tray, noisy.tray);

    EXPECT_GE(noisy.shutdownCycle, kShutdownCycle) << "no shutdown before the module asks";
    EXPECT_LE(noisy.shutdownCycle, clean.shutdownCycle + kAllowedLag);
    EXPECT_EQ(noisy.optionCommands, noisy.clicks) << "every click reached the module, once";
    EXPECT_EQ(noisy.buzzerEnabled, clean.buzzerEnabled);
    EXPECT_EQ(noisy.lanEnabled, clean.lanEnabled);

    int faults = 0;
    for (int count : noisy.faults) {
        faults += count;
    }
    EXPECT_GT(faults, noisy.exchanges / 40) << "the line was really noisy";
    std::printf(
        "fault soak: %d cycles, %d exchanges, %d faults (drop %d, bad checksum %d, wrong echo "
        "%d, stray %d, stray 0xFF %d, slow %d); %zu events, %zu notices, %zu tray changes, "
        "%d option clicks; largest lag in cycles: events %d, notices %d, tray %d; shutdown at "
        "cycle %d (clean line: %d)\n",
        noisy.shutdownCycle + 1, noisy.exchanges, faults, noisy.faults[NoisyLine::kDrop],
        noisy.faults[NoisyLine::kBadChecksum], noisy.faults[NoisyLine::kWrongEcho],
        noisy.faults[NoisyLine::kStray], noisy.faults[NoisyLine::kStrayFf],
        noisy.faults[NoisyLine::kSlow], noisy.events.size(), noisy.balloons.size(),
        noisy.tray.size(), noisy.clicks, eventLag, balloonLag, trayLag, noisy.shutdownCycle,
        clean.shutdownCycle);
}

}  // namespace
}  // namespace korvel
