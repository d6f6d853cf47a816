// The controller against a module and a platform that do random things at random moments:
// notices (removal, arrival, suspend, resume, the SETTING page's Open and Close) and module
// changes (DC input, packs pulled and put back in the middle of a poll, silence, a cable
// moved to another port) land inside the controller's own waits, on the virtual clock.
// Whatever the interleaving, the log says only what the module reported, and once the
// world is quiet again the monitor finds, identifies and polls the module and has logged
// its true state.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <random>

#include "monitor/pellam_dlg.h"
#include "platform/port_map.h"
#include "platform/virtual_clock.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "tests/support/controller_rig.h"

namespace korvel {
namespace {

constexpr int kRuns = 1000;
constexpr int kCyclesEach = 25;

// What the module was since the log last spoke of it: a line may only say what the module
// was at some moment since the previous line of its kind.
struct Witness {
    bool now = true;
    bool wasOn = true;
    bool wasOff = false;

    void Set(bool value) {
        now = value;
        (value ? wasOn : wasOff) = true;
    }
    // The log says `value`: the module must have been so; then only what follows counts.
    bool Said(bool value) {
        const bool seen = value ? wasOn : wasOff;
        wasOn = now;
        wasOff = !now;
        return seen;
    }
};

// Calls `step` in the controller's waits: the moments other threads land their notices.
class ChaosClock final : public Clock {
public:
    explicit ChaosClock(VirtualClock& clock) : m_clock(clock) {}
    time_point Now() const override { return m_clock.Now(); }
    void SleepFor(duration d) override {
        if (step) {
            step();
        }
        m_clock.SleepFor(d);
    }
    std::function<void()> step;

private:
    VirtualClock& m_clock;
};

// One run of kCyclesEach random cycles and the quiet that follows; its faults are named
// with the seed that replays them.
void RunSeed(int seed, int* changes) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    const auto chance = [&random](double p) { return std::bernoulli_distribution(p)(random); };
    const auto pick = [&random](int first, int last) {
        return std::uniform_int_distribution<int>(first, last)(random);
    };

    VirtualClock virtualClock;
    ChaosClock clock(virtualClock);
    sim::SimDevice device(virtualClock.Now(), sim::Scenario{});
    device.Module().chargeRate = 0.0;
    device.Module().drainRate = 0.0;
    int modulePort = pick(1, 4);
    sim::SimPort port(device, virtualClock, modulePort);
    test::ControllerRig rig(port);
    rig.candidates.ports = {1, 2, 3, 4};
    CPellamDlg dlg(rig.Parts(port, clock));
    const auto sim = [&](const std::string& line) {
        ASSERT_EQ(device.Execute(line, virtualClock.Now()).rfind("ok", 0), 0u) << line;
    };

    Witness dc;
    std::array<Witness, 2> packs;
    std::optional<bool> lastDc;
    std::array<std::optional<bool>, 2> lastPack;
    std::vector<std::string> faults;
    rig.log.AddListener([&](const LogEvent& e) {
        switch (e.kind) {
            case EventKind::kDcOn:
            case EventKind::kDcOff:
                lastDc = e.kind == EventKind::kDcOn;
                if (!dc.Said(*lastDc)) {
                    faults.push_back(e.text);
                }
                break;
            case EventKind::kPackOn:
            case EventKind::kPackOff:
                lastPack[*e.pack] = e.kind == EventKind::kPackOn;
                if (!packs[*e.pack].Said(*lastPack[*e.pack])) {
                    faults.push_back(e.text);
                }
                break;
            case EventKind::kPackLow:
                faults.push_back(e.text + ": every pack is full");
                break;
            default:
                break;
        }
    });

    bool silent = false;
    // A silence that begins or ends between the select and the registers of a poll gives
    // the other pack's registers: the select has no reply, so nothing can tell. It changes
    // between cycles here.
    bool toggleSilence = false;
    bool suspended = false;
    bool userClosed = false;
    clock.step = [&] {
        if (!chance(0.04)) {
            return;
        }
        ++*changes;
        switch (pick(0, 9)) {
            case 0:
                dc.Set(!dc.now);
                sim(dc.now ? "dc on" : "dc off");
                break;
            case 1:
            case 2: {  // a pack pulled or put back, often in the middle of a poll
                const int pack = pick(0, 1);
                packs[pack].Set(!packs[pack].now);
                sim(std::string("pack ") + (pack == 0 ? "A" : "B") +
                    (packs[pack].now ? " in" : " out"));
                break;
            }
            case 3:  // the module falls silent or talks again, from the next cycle on
                toggleSilence = true;
                break;
            case 4: {  // the cable moves: the platform says so
                const int from = modulePort;
                modulePort = pick(1, 4);
                port.MoveTo(modulePort);
                dlg.OnDeviceRemoval(PortMap::PortName(from));
                if (chance(0.5)) {
                    dlg.OnDeviceArrival(PortMap::PortName(modulePort));
                }
                break;
            }
            case 5:
                dlg.OnDeviceArrival(PortMap::PortName(pick(1, 4)));
                break;
            case 6:
                suspended = !suspended;
                if (suspended) {
                    dlg.OnSuspendQuery();
                } else {
                    dlg.OnResume();
                }
                break;
            case 7:  // Close on the SETTING page, and later Open of the port it shows
                dlg.Post([&] {
                    port.Close();
                    userClosed = true;
                });
                break;
            case 8:
                dlg.Post([&] {
                    const auto current = dlg.CurrentPort();
                    if (userClosed && current && port.Open(*current, kModuleSpeed)) {
                        userClosed = false;
                    }
                });
                break;
            default:
                dlg.OnDeviceRemoval(PortMap::PortName(pick(1, 4)));
                break;
        }
    };

    dlg.ThreadStart();
    for (int cycle = 0; cycle < kCyclesEach; ++cycle) {
        if (!dlg.RunCycle()) {
            // The packs ran low, or fell silent, during a cut: the power-off is right only
            // after a cut the module reported.
            EXPECT_EQ(lastDc, false) << "a power-off without a reported cut";
            EXPECT_TRUE(faults.empty()) << "the module never said: " << faults.front();
            return;
        }
        if (std::exchange(toggleSilence, false)) {
            silent = !silent;
            sim(silent ? "fault silence on" : "fault silence off");
        }
    }

    // The world goes quiet: DC and both packs back, the module talking, the machine awake,
    // and a port closed by hand opened by hand again, as a person would.
    clock.step = nullptr;
    if (!dc.now) {
        dc.Set(true);
        sim("dc on");
    }
    for (int pack = 0; pack < 2; ++pack) {
        if (!packs[pack].now) {
            packs[pack].Set(true);
            sim(pack == 0 ? "pack A in" : "pack B in");
        }
    }
    sim("fault silence off");
    if (suspended) {
        dlg.OnResume();
    }
    // A person who closed the port by hand chooses the module's port on the SETTING page,
    // which closes the port and opens that one; after whatever was posted before.
    dlg.Post([&] {
        if (userClosed) {
            port.Close();
            port.Open(modulePort, kModuleSpeed);
            userClosed = false;
        }
    });

    // Three tries of the stored port and a round of four, then a cycle for each pack to
    // come alive and for DC input's two readings.
    int cycles = 0;
    const auto settled = [&] {
        const BatterySnapshot& s = dlg.Snapshot();
        return dlg.Identified() && port.IsOpen() && s.dcInput && s.present[0] && s.present[1];
    };
    while (cycles < 16 && !settled()) {
        ASSERT_TRUE(dlg.RunCycle());
        ++cycles;
    }
    dlg.RunCycle();
    EXPECT_TRUE(settled()) << "not back on port " << modulePort << " after " << cycles
                           << " quiet cycles"
                           << " DBG ident=" << dlg.Identified() << " open=" << port.IsOpen()
                           << " cur=" << dlg.CurrentPort().value_or(0)
                           << " found=" << dlg.PortFound() << " dc=" << dlg.Snapshot().dcInput
                           << " pA=" << dlg.Snapshot().present[0]
                           << " pB=" << dlg.Snapshot().present[1];
    EXPECT_TRUE(faults.empty()) << "the module never said: " << faults.front();
    // What the log said last of DC input and each pack is the module's state now.
    EXPECT_EQ(lastDc, true);
    EXPECT_EQ(lastPack[0], true);
    EXPECT_EQ(lastPack[1], true);
}

TEST(ControllerProperty, LogsOnlyWhatTheModuleSaidAndFindsItOnceTheWorldIsQuiet) {
    int changes = 0;
    for (int seed = 1; seed <= kRuns && !testing::Test::HasFailure(); ++seed) {
        RunSeed(seed, &changes);
    }
    std::printf(
        "%d runs of %d cycles: %d notices and module changes inside the controller's "
        "waits\n",
        kRuns, kCyclesEach, changes);
}

}  // namespace
}  // namespace korvel
