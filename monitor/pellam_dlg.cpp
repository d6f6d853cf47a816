/*
 * Runs the monitor's cycle on its own thread: find the module's port, identify the module, poll
 * both packs, then display, log, decide on a power-off and publish. A posted task runs between
 * cycles, at RunNotices, so port, snapshot and gauge are handled by one thread; the atomics and a
 * mutex carry what others may read or set. The order inside RunCycle matters, since later steps
 * read flags and figures that earlier ones leave behind. When a power-off is taken the port is
 * closed and the cycle pauses; if the machine is still up after the grace time, the port is
 * reopened and watching goes on.
 */
#include "monitor/pellam_dlg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "link/command_set.h"
#include "monitor/colours.h"
#include "monitor/display_builder.h"
#include "monitor/display_texts.h"
#include "monitor/product.h"
#include "monitor/settings_keys.h"
#include "platform/debug_trace.h"
#include "platform/port_map.h"

namespace korvel {
namespace {

using std::chrono::milliseconds;

// The value prints in lower-case hex without leading zeros: Hex("type", 26) gives "type = 1a". A
// label too long for the 32 bytes is cut, not overrun.
std::string Hex(const char* label, unsigned value) {
    char text[32];
    std::snprintf(text, sizeof text, "%s = %x", label, value);
    return text;
}

// With the port closed every pack shows as empty and the DC input as off. over45 keeps
// its value here, unlike a pack that stopped answering.
void ResetForClosedPort(BatterySnapshot& s) {
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        // Read before ResetPack and written back after it, so the flag survives whatever ResetPack
        // does to it.
        const bool over45 = s.over45[i];
        s.ResetPack(i);
        s.over45[i] = over45;
        s.voltageLow[i] = false;
    }
    s.dcInput = false;
}

}  // namespace

// After the first initialiser the parameter is moved from, so everything below reads m_parts,
// never parts. The body then restores what earlier runs left: event memories, shutdown rules and
// pack records. A setting that is not stored leaves its rule as it was built.
CPellamDlg::CPellamDlg(MonitorParts parts)
    : m_parts(std::move(parts)),
      m_port(m_parts.port),
      m_clock(m_parts.clock),
      m_link(&m_port, m_clock),
      m_discovery(m_port, m_link, m_clock, m_parts.devices, &m_parts.view),
      m_search(m_discovery, m_parts.candidates, m_parts.settings),
      m_poller(m_link, m_clock, m_snapshot, m_parts.controls, m_comok, m_shutdown),
      m_events(m_parts.log, m_clock),
      m_request({.powerOff = m_parts.powerOff,
                 .log = m_parts.log,
                 .view = m_parts.view,
                 .clock = m_clock}),
      m_reachability(m_clock.Now()) {
    m_events.SetCutNotice([this](const std::string& text, bool off) {
        m_parts.view.ShowNotice(text, off ? Notice::kDcOff : Notice::kDcOn);
    });
    // A restart in the same boot: what the log said before is no news now.
    if (m_parts.memories != nullptr) {
        if (const std::optional<EventMemories> before = m_parts.memories->Load()) {
            m_events.Restore(*before);
            // Kept as the last saved state too, so the first cycle does not write the same
            // memories back unchanged.
            m_savedMemories = *before;
        }
    }
    if (const auto threshold = m_parts.settings.Read(settings_key::kLowCapacity)) {
        if (*threshold < LowCapacityRule::kMinimumThreshold) {
            // A hand-edited value would switch the low-capacity shutdown off unseen.
            const std::string minimum = std::to_string(LowCapacityRule::kMinimumThreshold) + "%";
            m_parts.log.WriteLine("The stored shutdown threshold " +
                                      std::string(settings_key::kLowCapacity) + "=" +
                                      std::to_string(*threshold) + " is below " + minimum + "; " +
                                      minimum + " is used",
                                  CSysLog::kWarning);
        }
        // The stored number goes in as it is, because SetShutdownThreshold itself raises it to the
        // minimum; the warning above only tells the user about it.
        SetShutdownThreshold(*threshold);
    }
    // The first pair spells out its type, and the bare braces of the second take theirs from it.
    // Each value passes CheckPolicy before its setter is called; one that fails is logged and the
    // rule is left alone.
    for (const auto& [key, set] :
         {std::pair<const char*, void (CPellamDlg::*)(int)>{settings_key::kOnBatteryMinutes,
                                                            &CPellamDlg::SetOnBatteryMinutes},
          {settings_key::kRuntimeMinutes, &CPellamDlg::SetRuntimeMinutes}}) {
        if (const auto minutes = m_parts.settings.Read(key)) {
            if (const Failure problem = ModuleControls::CheckPolicy(*minutes)) {
                m_parts.log.WriteLine("The stored " + std::string(key) + "=" +
                                          std::to_string(*minutes) +
                                          " is not used: " + problem.Describe(),
                                      CSysLog::kWarning);
            } else {
                (this->*set)(*minutes);
            }
        }
    }
    RestoreGaugeRecords();
}

// Loads each pack's counted record from the settings into the gauge. The first four values are
// required together; the first day and the typical current may be absent and then count as 0.
void CPellamDlg::RestoreGaugeRecords() {
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        const auto first = m_parts.settings.Read(settings_key::kPackFirstMah[i]);
        const auto full = m_parts.settings.Read(settings_key::kPackFullMah[i]);
        const auto cycles = m_parts.settings.Read(settings_key::kPackCycles[i]);
        const auto spans = m_parts.settings.Read(settings_key::kPackSpans[i]);
        // A record is kept whole or not at all; a hand-edited one that makes no sense
        // starts over rather than skewing the pack's health. No span: none (a new pack).
        if (!first || !full || !cycles || !spans || *spans == 0) {
            // No span is tested before the sense check: StartOverPack stores such a record on
            // purpose, and its other figures must not raise the warning below.
            continue;
        }
        if (*first <= 0 || *full <= 0 || *cycles < 0 || *spans <= 0) {
            m_parts.log.WriteLine(std::string("The stored record of pack ") + (i == 0 ? "A" : "B") +
                                      " makes no sense; its charge is counted anew",
                                  CSysLog::kWarning);
            continue;
        }
        BatteryGauge::Record record;
        record.firstMah = *first;
        record.fullMah = *full;
        // Cycles are stored as whole hundredths, the reverse of SaveGaugeRecord: 1234 in the
        // settings is 12.34 cycles.
        record.cycles = *cycles / 100.0;
        record.spans = *spans;
        record.firstDay = m_parts.settings.Read(settings_key::kPackFirstDay[i]).value_or(0);
        record.typicalMa =
            std::max(0, m_parts.settings.Read(settings_key::kPackTypicalMa[i]).value_or(0));
        m_gauge.Restore(i, record);
        // UpdateGauge compares against this copy. Without it a restored record would look newly
        // counted, and be logged and written again in the first cycle.
        m_savedRecords[i] = record;
    }
}

// Gives the replacement advice once, when it first becomes due, with m_replaceSaid as the latch. A
// verdict of kNo re-arms it; a cycle without a health figure leaves it untouched, so a pack that
// goes silent and returns still worn is not announced again.
void CPellamDlg::AdviseReplacement(int pack, const PackFigures& figures) {
    if (!figures.health) {
        return;  // away, or not counted yet: nothing new to say
    }
    if (figures.replace == PackFigures::Replace::kNo) {
        m_replaceSaid[pack] = false;
        return;
    }
    if (std::exchange(m_replaceSaid[pack], true)) {
        return;
    }
    const BatteryGauge::Record& record = m_gauge.RecordOf(pack);
    char text[200];
    if (figures.replace == PackFigures::Replace::kWorn) {
        std::snprintf(text, sizeof text,
                      "Battery %s needs replacing: it holds %.0f %% of the charge first counted "
                      "(%.2f Ah of %.2f Ah)",
                      pack == 0 ? "A" : "B", *figures.health, record.fullMah / 1000.0,
                      record.firstMah / 1000.0);
    } else {
        // The foreseen time is rounded up to whole minutes: 570 s is 9.5 min and reads "under 10
        // min". A typical current of 2340 mA prints as 2.3 A.
        std::snprintf(text, sizeof text,
                      "Battery %s needs replacing: full, at its usual %.1f A, it will last under "
                      "%.0f min within %d days",
                      pack == 0 ? "A" : "B", record.typicalMa / 1000.0,
                      std::ceil(figures.foreseenRuntimeS.value_or(0) / 60.0),
                      BatteryGauge::kForesightDays);
    }
    m_parts.log.Write({.kind = EventKind::kPackHealth,
                       .text = text,
                       .mark = CSysLog::kWarning,
                       .readings = EventReadings::Of(m_snapshot, true),
                       .pack = pack});
    m_parts.view.ShowNotice(text, Notice::kPackHealth);
}

// Besides the gauge's count, the latches tied to the old pack are cleared: advice may be given
// afresh, and WatchReturn no longer holds a record of the old pack to compare with.
void CPellamDlg::StartOverPack(int pack) {
    KORVEL_CHECK_OWNER(m_monitorThread);
    m_gauge.StartOver(pack);
    m_replaceSaid[pack] = false;
    m_returned[pack].reset();
    // Stored as a record of no span: the next start counts the pack anew too.
    SaveGaugeRecord(pack);
}

// Writes the record as six whole numbers and notes it in m_savedRecords, which is what UpdateGauge
// measures progress against. Charges are rounded to whole mAh and cycles to hundredths.
void CPellamDlg::SaveGaugeRecord(int pack) {
    const BatteryGauge::Record& record = m_gauge.RecordOf(pack);
    bool written = true;
    for (const auto& [key, value] :
         {std::pair{settings_key::kPackFirstMah[pack], std::lround(record.firstMah)},
          std::pair{settings_key::kPackFullMah[pack], std::lround(record.fullMah)},
          std::pair{settings_key::kPackCycles[pack], std::lround(record.cycles * 100)},
          std::pair{settings_key::kPackSpans[pack], long{record.spans}},
          std::pair{settings_key::kPackFirstDay[pack], static_cast<long>(record.firstDay)},
          std::pair{settings_key::kPackTypicalMa[pack], std::lround(record.typicalMa)}}) {
        // Write stands left of && so that it runs for every key even after one has failed; the
        // other way round, the first failure would skip the rest.
        written = m_parts.settings.Write(key, static_cast<std::int32_t>(value)) && written;
    }
    // Tried once: a settings file that cannot be written is said once, not each cycle.
    m_savedRecords[pack] = record;
    if (!written && !std::exchange(m_recordsUnwritten, true)) {
        m_parts.log.WriteLine("The packs' records cannot be written to " +
                                  m_parts.settings.FilePath().string() +
                                  ": they are counted anew at the next start",
                              CSysLog::kWarning);
    }
}

// Logs the pack's new count together with the span that led to it. With a first count of 5000 mAh
// and a full charge of 4500 mAh it says 4.50 Ah and 90 %.
void CPellamDlg::SayCount(int pack) {
    const BatteryGauge::Record& record = m_gauge.RecordOf(pack);
    const ChargeCounter::Span span = m_gauge.LastSpan(pack).value_or(ChargeCounter::Span{});
    char text[200];
    std::snprintf(text, sizeof text,
                  "Battery %s holds %.2f Ah full (%.0f %% of its first count), %.1f cycles; this "
                  "%s measured %.2f Ah over %d points",
                  pack == 0 ? "A" : "B", record.fullMah / 1000.0,
                  record.fullMah / record.firstMah * 100.0, record.cycles,
                  span.charging ? "charge" : "discharge", span.fullChargeMah / 1000.0, span.points);
    m_parts.log.Write({.kind = EventKind::kNote,
                       .text = text,
                       .mark = CSysLog::kNotice,
                       .readings = EventReadings::Of(m_snapshot, true),
                       .pack = pack});
}

// Spots a pack that may have been swapped. An absence sets m_away; on return the record is copied
// to m_returned; when the span count next changes, that one span is compared with the copy.
// UpdateGauge calls this on answered cycles only, so a silent module is not taken for a removed
// pack.
void CPellamDlg::WatchReturn(int pack) {
    const BatteryGauge::Record& record = m_gauge.RecordOf(pack);
    if (!m_snapshot.present[pack]) {
        m_away[pack] = true;
        return;
    }
    // exchange clears the mark on the first cycle the pack is back, so the copy is taken once per
    // return. A pack with no counted span has nothing to compare with and is passed over.
    if (std::exchange(m_away[pack], false) && record.spans > 0) {
        m_returned[pack] = record;  // what the pack that left had counted
    }
    const std::optional<BatteryGauge::Record>& before = m_returned[pack];
    if (!before || record.spans == before->spans) {
        return;
    }
    // The first span counted since the pack came back: its own figure, against the record.
    const double measured = m_gauge.LastSpan(pack).value_or(ChargeCounter::Span{}).fullChargeMah;
    // The tolerance grows with the record and holds both ways: for a record of 4000 mAh the
    // measured charge may differ by 4000 * kOtherPackShare mAh, up or down, before the note is
    // written.
    if (std::abs(measured - before->fullMah) > kOtherPackShare * before->fullMah) {
        char text[220];
        std::snprintf(
            text, sizeof text,
            "Battery %s holds %.2f Ah where its record says %.2f Ah: if it is a new pack, "
            "say so (korvel-status --new-pack %s) and its charge is counted anew",
            pack == 0 ? "A" : "B", measured / 1000.0, before->fullMah / 1000.0,
            pack == 0 ? "A" : "B");
        m_parts.log.Write({.kind = EventKind::kNote,
                           .text = text,
                           .mark = CSysLog::kNotice,
                           .readings = EventReadings::Of(m_snapshot, true),
                           .pack = pack});
    }
    // Dropped whether or not a note was written: each return is judged by its first span alone.
    m_returned[pack].reset();
}

// Feeds the cycle's snapshot to the gauge, then stores, announces and hands on what came out. It
// runs before DecidePowerOff, so the run-time rule decides on this cycle's estimate.
void CPellamDlg::UpdateGauge(bool answered) {
    // The margin the run time of a full pack must keep: the run-time policy's, at least
    // ten minutes.
    m_gauge.SetMargin(std::max<Clock::duration>(
        std::chrono::minutes(10), std::chrono::minutes(m_decision.Runtime().Minutes())));
    m_figures = m_gauge.Update(m_clock.Now(), std::time(nullptr), m_snapshot, answered);
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        const BatteryGauge::Record& record = m_gauge.RecordOf(i);
        // A reference, not a copy: SaveGaugeRecord below overwrites what it refers to, so both
        // comparisons with it have to come before that call.
        const BatteryGauge::Record& saved = m_savedRecords[i];
        // A span counted, or a twentieth of a cycle more: rare enough to write each time.
        if (record.spans == saved.spans && record.cycles - saved.cycles < 0.05) {
            continue;
        }
        if (record.spans > saved.spans) {
            SayCount(i);
        }
        SaveGaugeRecord(i);
    }
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        AdviseReplacement(i, m_figures.packs[i]);
        if (answered) {
            WatchReturn(i);
        }
    }
    // Stays empty when the gauge has no run time, and is passed on empty, so the rule does not
    // keep an older figure. Seconds are cut to whole minutes: 599 s counts as 9, which errs
    // towards the shorter time.
    std::optional<int> estimate;
    if (m_figures.runtimeS) {
        estimate = static_cast<int>(*m_figures.runtimeS / 60.0);
    }
    m_decision.Runtime().SetEstimate(estimate);
}

// In m_currentPort 0 stands for no port yet; here it becomes an empty optional.
std::optional<int> CPellamDlg::CurrentPort() const {
    const int port = m_currentPort.load();
    return port == 0 ? std::nullopt : std::optional<int>(port);
}

bool CPellamDlg::WriteStoredPort() {
    return m_parts.settings.Write(settings_key::kStoredPort, m_currentPort.load());
}

// Anything below the minimum is raised to it, so neither a stored nor a newly set value can push
// the rule lower.
void CPellamDlg::SetShutdownThreshold(std::int32_t percent) {
    m_decision.LowCapacity().SetThreshold(std::max(percent, LowCapacityRule::kMinimumThreshold));
}

void CPellamDlg::OnIgnoreMessage(ModuleOption option, bool ignore) {
    m_poller.OnIgnoreMessage(option, ignore);
}

// RunCycle returns false once a power-off has been taken. AwaitPowerOff then waits for it, and if
// the machine is still running the loop carries on with ordinary cycles.
void CPellamDlg::MonitorThread() {
    ThreadStart();
    while (!m_stop.load()) {
        if (!RunCycle() && !m_stop.load()) {
            AwaitPowerOff();
        }
    }
}

void CPellamDlg::ThreadStart() {
    // Has to come first: the owner checks in the methods below compare with the thread bound here.
    m_monitorThread.Bind();
    m_comok.store(false);
    m_snapshot.ResetPack(0);
    m_snapshot.ResetPack(1);
}

void CPellamDlg::RunNotices() {
    KORVEL_CHECK_OWNER(m_monitorThread);
    m_inbox.RunPending();
}

// One pass, returning false only when a power-off was taken. With the port open the fixed pauses
// add up to 1.5 s, with it closed to 3.5 s, plus whatever the search and the replies take.
bool CPellamDlg::RunCycle() {
    // Before the pause and after it: a suspend waits at most a poll for its closed port.
    RunNotices();
    m_clock.SleepFor(milliseconds(1000));
    RunNotices();
    if (!m_portFound.load()) {
        FindPort();
    }
    if (m_portFound.load() && !m_identified.load()) {
        Identify();
    }

    // Noted before the poll because PollModule may close the port when the device is lost.
    // UpdateIndicators uses this flag, so alarm words received in this cycle still count, while
    // later steps ask the port itself.
    m_polled = m_port.IsOpen();
    if (m_polled) {
        PollModule();
    } else {
        m_clock.SleepFor(milliseconds(2000));
        ShowClosedPort();
    }
    DebugTrace::Emit("poll cycle");
    DisplayModel display = UpdateDisplay();
    const bool answered = AnsweredThisCycle();
    // Comes after UpdateDisplay on purpose: this call clears m_silent when the module is back, and
    // UpdateIndicators must still see it set to log the replayed state under the cause
    // kModuleBack.
    TrackReachability(answered);
    UpdateGauge(answered);
    const bool powerOff = DecidePowerOff(answered);
    // Published before the power-off is requested, so the status already shows the decision while
    // RequestPowerOff waits on its hook and closes the port.
    Publish(answered, std::move(display));
    if (powerOff) {
        return RequestPowerOff();
    }
    m_clock.SleepFor(milliseconds(500));
    return true;
}

// Takes one search step per cycle. The number is stored before the flag, so that whoever sees
// m_portFound set also finds the new port in m_currentPort.
void CPellamDlg::FindPort() {
    if (const auto found = m_search.Step()) {
        m_currentPort.store(found->port);
        m_portFound.store(true);
        m_portFromStore = found->fromStore;
    }
}

// Runs once for a found port, until SearchAgain clears m_identified. It asks for the alarm word
// and then the module type, and derives the page layout from both; without an alarm reply the
// layout stays as it was, and the module still counts as identified.
void CPellamDlg::Identify() {
    KORVEL_CHECK_OWNER(m_monitorThread);
    DebugTrace::Emit("B");
    // A port that came from the settings is already stored there; only one found by searching is
    // written.
    if (!m_portFromStore) {
        WriteStoredPort();
    }
    m_search.Identified();
    m_comok.store(true);

    DebugTrace::Emit("C");
    const std::uint8_t alarmRequest = command::kAlarm;
    m_link.Send(&alarmRequest, 1);
    m_clock.SleepFor(milliseconds(100));
    std::uint8_t alarm[2] = {0, 0};
    const bool alarmOk = m_link.Receive(alarm, 2, command::kAlarm);
    DebugTrace::Emit(Hex("status", alarm[0]));
    if (!alarmOk) {
        DebugTrace::Emit("Read command 0x40 from MCU error");
    } else {
        const std::uint8_t typeRequest = command::kModuleType;
        m_link.Send(&typeRequest, 1);
        m_clock.SleepFor(milliseconds(100));
        std::uint8_t type = 1;
        if (!m_link.Receive(&type, 1, command::kModuleType)) {
            DebugTrace::Emit("can't get battery type, use default type (all functions open)");
            // Set again because Receive was given the address of type and may have changed it
            // before failing.
            type = 1;
        }
        DebugTrace::Emit(Hex("type", type));
        DebugTrace::Emit("D");

        // The alarm word arrives high byte first: bytes 0x12 and 0x34 make 0x1234.
        const SheetLayout layout =
            LayoutForModule(static_cast<std::uint16_t>(alarm[0] << 8 | alarm[1]), type);
        DebugTrace::Emit("E");
        m_layout = layout;
        m_decision.LowCapacity().SetReportedPacks(layout.showBatteryGroup);
        m_parts.view.ApplyLayout(layout);
    }

    const int current = m_currentPort.load();
    std::string bridge;
    // On the port that discovery names as the bridge there is nothing to choose, so the port
    // selection is hidden. On any other port it is shown, with the connection status beside it.
    if (m_discovery.FindBridgePort(bridge) && bridge == PortMap::PortName(current)) {
        m_parts.view.ShowPortSelection(false);
        m_parts.view.SetPortIndicatorPicture(MonitorView::kBridgePicture);
    } else {
        m_parts.view.ShowPortSelection(true);
        m_parts.view.SetPortStatus(DisplayTexts::PortStatus(current, "Connected"),
                                   colours::kValueText);
    }
    m_identified.store(true);
}

// Both packs are polled before either is decoded, and the device check between covers both polls.
// If it closes the port, the loop still runs: a pack that replied is decoded and a silent one is
// emptied, so no old readings stay in the snapshot.
void CPellamDlg::PollModule() {
    m_poller.PollBattery(0);
    m_poller.PollBattery(1);
    if (m_port.DeviceLost()) {
        OnDeviceLost();
    }
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        if (m_poller.Alive(i)) {
            m_poller.DecodeBattery(i);
        } else {
            m_snapshot.ResetPack(i);
        }
    }
}

void CPellamDlg::ShowClosedPort() {
    ResetForClosedPort(m_snapshot);
}

// Takes the same path as a removal notice from the system. Whichever comes second finds the port
// closed and does nothing.
void CPellamDlg::OnDeviceLost() {
    DebugTrace::Emit("port device lost");
    RemoveDevice(PortMap::PortName(m_currentPort.load()));
}

// m_currentPort keeps the lost number, so it does not prove that a module is there; m_portFound
// does, and readers test that first.
void CPellamDlg::SearchAgain(int lost) {
    m_search.Lost(lost);
    m_identified.store(false);
    m_portFound.store(false);
}

// One pack's reply is enough. The port is asked again here because it may have been closed since
// the poll.
bool CPellamDlg::AnsweredThisCycle() const {
    return m_port.IsOpen() && m_identified.load() && (m_poller.Answered(0) || m_poller.Answered(1));
}

// Picks the most basic cause first: no port found, then port closed, then no reply. With no port
// found, the probe outcomes are given if there are any, otherwise the reason why there was no
// candidate to probe.
std::string CPellamDlg::UnreachableReason() const {
    if (!m_portFound.load()) {
        std::string text = "no module found";
        if (const int lost = m_search.LostPort(); lost != 0) {
            text = "the device of " + PortMap::PortName(lost) + " went away; " + text;
        }
        if (!m_discovery.HasOutcomes()) {
            return text + ": " + m_parts.candidates.WhyNone();
        }
        return text + " (" + m_discovery.DescribeOutcomes() + ")";
    }
    const std::string port = PortMap::PortName(m_currentPort.load());
    if (!m_port.IsOpen()) {
        return port + " is closed";
    }
    return "no reply on " + port;
}

// Logs and shows only the changes; while the state stays the same, Update returns kNone and
// nothing is said.
void CPellamDlg::TrackReachability(bool answered) {
    switch (m_reachability.Update(m_clock.Now(), answered)) {
        case ModuleReachability::Change::kLost: {
            m_silent = true;
            const std::string text =
                "Korvel module not answering for a minute: " + UnreachableReason();
            m_parts.log.Write(
                {.kind = EventKind::kModuleLost, .text = text, .mark = CSysLog::kWarning});
            m_parts.view.ShowNotice(text, Notice::kModuleLost);
            break;
        }
        case ModuleReachability::Change::kBack: {
            const std::string text =
                "Korvel module answering again on " + PortMap::PortName(m_currentPort.load());
            m_parts.log.Write({.kind = EventKind::kModuleBack,
                               .text = text,
                               .mark = CSysLog::kNotice,
                               .readings = EventReadings::Of(m_snapshot, answered),
                               .cause = EventCause::kModuleBack});
            m_silent = false;
            m_parts.view.ShowNotice(text, Notice::kModuleBack);
            break;
        }
        case ModuleReachability::Change::kNone:
            break;
    }
}

bool CPellamDlg::DecidePowerOff(bool answered) {
    // Answered, the module withdraws its request before the power-off goes ahead; it may
    // hold it for a few cycles, each answered again: that wait is said, once.
    if (m_poller.ShutdownRequestAnswered() && !m_shutdown.load() &&
        !std::exchange(m_moduleAskingSaid, true)) {
        m_parts.log.WriteLine(
            "The module asks for the power-off: answered; the computer powers off once the "
            "module has taken the answer",
            CSysLog::kWarning);
    }
    const PowerOffDecision::Step step =
        m_decision.Apply(m_clock.Now(), m_snapshot, answered, m_shutdown.load());
    SayPowerOffStep(step, answered);
    // Taken from Pending and not from the step: a decision stays open over later cycles whose step
    // is kHolds, and each of them has to ask for the power-off again.
    const bool decided = m_decision.Pending().has_value();
    if (!decided) {
        // With no decision left, the latch and the request are cleared, so a later decision runs
        // the beforePowerOff hook again.
        m_powerOffAnnounced = false;
        m_request.Forget();
    }
    m_powerOffOutstanding.store(decided);
    return decided;
}

// Turns a step into a log entry, a notice and, where available, a message to logged-in users.
// kNone and kHolds say nothing, so a decision held for many cycles is not repeated.
void CPellamDlg::SayPowerOffStep(const PowerOffDecision::Step& step, bool answered) {
    using Kind = PowerOffDecision::Step::Kind;
    if (step.kind == Kind::kNone || step.kind == Kind::kHolds) {
        return;
    }
    LogEvent event{.text = step.text,
                   .mark = step.kind == Kind::kCancelled ? CSysLog::kNotice : CSysLog::kWarning,
                   .readings = EventReadings::Of(m_snapshot, answered),
                   .rule = std::string(RuleName(step.rule))};
    // Stays 0 for a power-off that is due now; only a warning announces a minute.
    std::chrono::seconds in{0};
    switch (step.kind) {
        case Kind::kWarn:
            event.kind = EventKind::kPowerOffWarning;
            in = std::chrono::minutes(1);
            break;
        case Kind::kCancelled:
            event.kind = EventKind::kPowerOffCancelled;
            break;
        // Every remaining kind is a power-off falling due, and its event kind follows from the
        // rule; a rule not named in the chain is logged as kOnBattery.
        default:
            event.kind = step.rule == PowerOffRule::kModuleRequest ? EventKind::kModuleRequest
                         : step.rule == PowerOffRule::kLowCapacity ? EventKind::kLowCapacity
                         : step.rule == PowerOffRule::kRuntime     ? EventKind::kRuntimeLow
                                                                   : EventKind::kOnBattery;
            break;
    }
    // The event is moved away here, so the lines below use step.text, of which the event held a
    // copy.
    m_parts.log.Write(std::move(event));
    m_parts.view.ShowNotice(step.text, Notice::kPowerOff);
    if (m_parts.usersWarning == nullptr) {
        return;
    }
    if (step.kind == Kind::kCancelled) {
        m_parts.usersWarning->Cancel();
    } else if (const Failure problem =
                   m_parts.usersWarning->Warn(std::string(kAppTitle) + ": " + step.text, in)) {
        m_parts.log.WriteLine("No wall message for the logged-in users: " + problem.Describe(),
                              CSysLog::kWarning);
    }
}

Expected<PowerOffDrill::Start> CPellamDlg::BeginDrill() {
    KORVEL_CHECK_OWNER(m_monitorThread);
    // A drill uses the same usersWarning as a real decision, and its Cancel at the end would also
    // reach a real warning. m_decision is only read here, so a drill leaves no power-off pending.
    if (m_decision.Pending() || m_decision.Warned() || m_shutdown.load()) {
        return Failure{.reason = "a power-off is decided or warned of: no drill beside it"};
    }
    const std::int32_t threshold = m_decision.LowCapacity().Threshold();
    const bool answered = AnsweredThisCycle();
    PowerOffDrill::Start start{
        .readings = EventReadings::Of(m_snapshot, answered),
        .runTimeAboveThreshold =
            answered ? PowerOffDrill::RunTimeAbove(m_snapshot, threshold) : std::nullopt};
    const std::string text = "Drill: a power-off decided as if the capacity had fallen to " +
                             std::to_string(threshold) + "%; nothing is powered off";
    m_parts.log.Write({.kind = EventKind::kLowCapacity,
                       .text = text,
                       .mark = CSysLog::kWarning,
                       .readings = start.readings,
                       .rule = std::string(RuleName(PowerOffRule::kLowCapacity)),
                       .drill = true});
    if (m_parts.usersWarning != nullptr) {
        // Told at once and called off at once: nothing is scheduled, no login is held back.
        if (const Failure problem = m_parts.usersWarning->Warn(std::string(kAppTitle) + ": " + text,
                                                               std::chrono::minutes(10))) {
            m_parts.log.WriteLine("No wall message for the drill: " + problem.Describe(),
                                  CSysLog::kWarning);
        }
        m_parts.usersWarning->Cancel();
    }
    return start;
}

// Needs a pending decision; RunCycle calls it only after DecidePowerOff returned true. It returns
// false when the power-off was taken, and true when cycles should go on, either because of a stop
// or because the request was refused.
bool CPellamDlg::RequestPowerOff() {
    const PowerOffRule rule = *m_decision.Pending();
    // The hook runs once per decision, however many cycles the request is refused and made again.
    if (!std::exchange(m_powerOffAnnounced, true) && m_parts.beforePowerOff) {
        m_parts.beforePowerOff(rule);
    }
    // Stopped while the clients and the hook were waited for: a stop is no power-off, and
    // the front's exit status says that one is still outstanding.
    if (m_stop.load()) {
        return true;
    }
    const auto port = CurrentPort();
    // The port is closed first, so the power-off never races the line.
    m_port.Close();
    if (!m_request.Ask(rule, EventReadings::Of(m_snapshot, AnsweredThisCycle()))) {
        // Refused: the port is opened again so the module stays watched, and the next cycle asks
        // anew if the decision still stands.
        ReopenPort(port);
        return true;
    }
    m_powerOffOutstanding.store(false);
    if (m_parts.postClose) {
        m_parts.postClose();
    }
    return false;
}

// Reached only when the power-off was taken. If the machine is still up after the grace time, the
// request is forgotten so it can be made again, and the port that RequestPowerOff closed is
// reopened. m_powerOffAnnounced stays set, so the same decision does not run the hook twice.
void CPellamDlg::AwaitPowerOff() {
    m_clock.SleepFor(kPowerOffGrace);
    if (m_stop.load()) {
        return;
    }
    m_parts.log.WriteLine("The power-off taken " + std::to_string(kPowerOffGrace.count()) +
                              " s ago has not come: watching the module again",
                          CSysLog::kWarning);
    m_powerOffOutstanding.store(m_decision.Pending().has_value());
    m_request.Forget();
    ReopenPort(CurrentPort());
}

// Does nothing without a known port or when it is already open. If opening fails, the port counts
// as lost and the search starts over.
void CPellamDlg::ReopenPort(std::optional<int> port) {
    KORVEL_CHECK_OWNER(m_monitorThread);
    if (port && !m_port.IsOpen() && !m_port.Open(*port, kModuleSpeed)) {
        SearchAgain(*port);
    }
}

DisplayModel CPellamDlg::UpdateDisplay() {
    KORVEL_CHECK_OWNER(m_monitorThread);
    const bool portOpen = m_port.IsOpen();
    // Once true it stays true: the firmware number goes on being shown through later cycles in
    // which pack A does not answer.
    m_firmwareKnown = m_firmwareKnown ||
                      (portOpen && m_poller.Alive(0) && m_poller.Registers(0).ok[reg::kFirmware]);
    // C++ does not fix which of the two arguments is evaluated first, so UpdateIndicators must not
    // change the snapshot, layout or poller state that the first one reads.
    return DisplayBuilder::Build(
        {.snapshot = m_snapshot,
         .layout = m_layout,
         .portOpen = portOpen,
         .answering = portOpen && m_identified.load() && (m_poller.Alive(0) || m_poller.Alive(1)),
         .firmwareRead = m_firmwareKnown,
         .temperatureRead = {m_poller.Registers(0).ok[reg::kTemperature],
                             m_poller.Registers(1).ok[reg::kTemperature]}},
        UpdateIndicators(portOpen));
}

StatusPageModel CPellamDlg::UpdateIndicators(bool portOpen) {
    const BatterySnapshot& s = m_snapshot;
    // Only this cycle's alarm words speak for DC input and the packs; a closed port's or a
    // silent pack's placeholders in the snapshot do not.
    EventLogger::Reported reported;
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        reported.packs[i] = m_polled && m_poller.PresenceTold(i);
    }
    reported.dcInput = m_polled && (m_poller.AlarmDecoded(0) || m_poller.AlarmDecoded(1));
    // The first report after the start or after a silence replays the state; only later
    // ones are changes.
    m_events.SetCause(!m_everReported ? EventCause::kStart
                      : m_silent      ? EventCause::kModuleBack
                                      : EventCause::kModule);
    // Turns true once an alarm word has told the DC input at all, whether it said on or off.
    m_everReported = m_everReported || reported.dcInput;
    m_indicators.BeginUpdate();
    m_indicators.UpdateDc(s.dcInput);
    for (int i = 0; i < BatterySnapshot::kPacks; ++i) {
        m_indicators.UpdateBattery(i, s, portOpen);
        m_events.LogStateChanges(i, s, reported);
    }
    RememberEvents();
    return m_indicators.Model(DisplayTexts::TotalTime(s));
}

// Called every cycle, but saves only when the memories differ from those last saved, so a quiet
// cycle writes nothing.
void CPellamDlg::RememberEvents() {
    if (m_parts.memories == nullptr) {
        return;
    }
    if (EventMemories now = m_events.Memories(); now != m_savedMemories) {
        m_parts.memories->Save(now);
        m_savedMemories = std::move(now);
    }
}

// The port is closed on the monitor thread, between cycles. portClosed runs even if the port was
// closed already, so whoever waits for it is released in either case.
void CPellamDlg::OnSuspendQuery(std::function<void()> portClosed) {
    Post([this, portClosed = std::move(portClosed)] {
        if (m_port.IsOpen()) {
            m_port.Close();
        }
        if (portClosed) {
            portClosed();
        }
    });
}

void CPellamDlg::OnResume() {
    // A bridge that went away during the sleep (or came back under another name) is
    // searched for, as after a removal; a port that stays closed would protect nothing.
    Post([this] { ReopenPort(CurrentPort()); });
}

// Accepts "COM" followed by a number and nothing else: "COM12" gives 12, while "COM", "COM12x", a
// number too large for an int and one outside PortMap's range are ignored.
void CPellamDlg::OnDeviceArrival(const std::string& portName) {
    if (portName.rfind("COM", 0) != 0) {
        return;
    }
    int port = 0;
    const char* digits = portName.c_str() + 3;
    const char* end = portName.c_str() + portName.size();
    if (const auto [last, error] = std::from_chars(digits, end, port);
        error != std::errc() || last != end || port < PortMap::kFirstPort ||
        port > PortMap::kLastPort) {
        return;
    }
    // m_portFound is tested when the task runs, not when the notice arrives, since the search may
    // have ended in between.
    Post([this, port] {
        // Only a search wants to hear of a new port; it probes it next.
        if (!m_portFound.load()) {
            m_parts.view.SetPortIndicatorPicture(MonitorView::kBridgePicture);
            m_search.Arrived(port);
        }
    });
}

void CPellamDlg::OnDeviceRemoval(const std::string& portName) {
    // The name is captured by value, as the caller's string may be gone by the time the task runs.
    Post([this, portName] { RemoveDevice(portName); });
}

void CPellamDlg::RemoveDevice(const std::string& portName) {
    KORVEL_CHECK_OWNER(m_monitorThread);
    const auto port = CurrentPort();
    // Ignores another device's removal and a port already closed, so two reports of the same loss
    // start one search.
    if (!port || portName != PortMap::PortName(*port) || !m_port.IsOpen()) {
        return;
    }
    m_parts.view.SetPortIndicatorPicture(MonitorView::kBridgePicture);
    // Closed before the search begins, because discovery probes through this same port object.
    m_port.Close();
    SearchAgain(*port);
}

// The report is moved away, so from there on only the published one is used; the alarm inputs and
// the view therefore get the same data as the report's readers. Without a report store it lives
// just for this call.
void CPellamDlg::Publish(bool answered, DisplayModel display) {
    CycleReport report{.status = StatusOf(answered), .display = std::move(display)};
    const CycleReportPtr published = m_parts.reports != nullptr
                                         ? m_parts.reports->Publish(std::move(report))
                                         : std::make_shared<const CycleReport>(std::move(report));
    if (m_parts.alarms != nullptr) {
        m_parts.alarms->SetAlarmInputs(published->display.alarmInputs);
    }
    m_parts.view.ApplyDisplay(published->display);
}

// Gives readers a status with answering false and an empty display until a cycle has finished. It
// reads the snapshot without a lock, so it belongs before the monitor thread starts.
void CPellamDlg::PublishBeforeTheFirstCycle() {
    if (m_parts.reports != nullptr) {
        m_parts.reports->Publish(CycleReport{.status = StatusOf(false), .display = {}});
    }
}

void CPellamDlg::SetConfigurationProblem(std::string problem) {
    std::lock_guard lock(m_configurationMutex);
    m_configurationProblem = std::move(problem);
}

// Copies the state into one status. Fields that would mislead are left at their defaults: gauge
// figures unless this cycle was answered, the port unless one is found, the layout unless a module
// is identified.
ModuleStatus CPellamDlg::StatusOf(bool answered) const {
    ModuleStatus status;
    status.answering = answered;
    {
        std::lock_guard lock(m_configurationMutex);
        status.configuration = m_configurationProblem;
    }
    status.snapshot = m_snapshot;
    // True as soon as the low-capacity rule has started counting, before it decides on a
    // power-off.
    status.lowBattery = m_decision.LowCapacity().Count() > 0;
    // From the module's first asking: NUT's clients see FSD while it waits for the answer.
    status.shuttingDown = m_decision.Pending().has_value() || m_poller.ShutdownRequestAnswered();
    status.lowThreshold = m_decision.LowCapacity().Threshold();
    status.onBatteryMinutes = m_decision.OnBattery().Minutes();
    status.runtimeMinutes = m_decision.Runtime().Minutes();
    if (answered) {
        status.gauge = m_figures;
    }
    if (const auto rule = m_decision.Pending()) {
        status.powerOffRule = RuleName(*rule);
    }
    if (m_firmwareKnown) {
        status.firmware = DisplayTexts::FirmwareNumber(m_snapshot.values[0].firmwareVersion);
    }
    if (m_portFound.load()) {
        status.port = PortMap::PortName(m_currentPort.load());
    }
    status.portOpen = m_port.IsOpen();
    if (!answered) {
        status.unreachable = UnreachableReason();
    }
    // m_layout still holds the previous module's layout while a new search runs, hence the test.
    if (m_identified.load()) {
        status.moduleType = m_layout.moduleType;
        status.pages = m_layout.pages;
        status.lanOption = m_layout.showLanOption;
        status.powerOption = m_layout.showPowerOption;
    }
    if (m_parts.controls != nullptr) {
        for (const ModuleOption option :
             {ModuleOption::kPower, ModuleOption::kBuzzer, ModuleOption::kLan}) {
            // The options' enum values serve as indexes, so a new option needs room in this array
            // as well as a place in the list above.
            status.options[static_cast<std::size_t>(option)] =
                m_parts.controls->OptionState(option);
        }
    }
    return status;
}

}  // namespace korvel
