/*
 * Assembles the monitor from its parts, runs it and takes it down again. Create builds what needs
 * no views (settings, state lock, port search, history, hooks), Wire joins the front's views to
 * the controller, and Start brings up the bus, the servers and the poll thread; Stop undoes this,
 * joining the threads before the loop loses its sources. Reports flow from the controller through
 * m_reports to the history, the wake alarm and the bus, while events flow through m_log to its
 * listeners. A reload goes through Reconfigure on the loop's thread, so the values other threads
 * read meanwhile sit in atomics or behind m_setByMutex. Callers must keep the order Create, Wire,
 * Start, RunLoop, Stop.
 */
#include "app/monitor_runtime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <utility>

#include "app/config_keys.h"
#include "monitor/event_journal.h"
#include "monitor/settings_keys.h"
#include "platform/boot_clock.h"
#include "platform/machine_shutdown_time.h"
#include "platform/small_file.h"
#include "platform/thread_name.h"

namespace korvel {

// The later initialisers read m_options and not the parameter, which has been moved from by then,
// so m_options must stay declared before them in the class. The three copies exist apart from
// m_options because other threads read them while a reload may be rewriting the options.
MonitorRuntime::MonitorRuntime(FrontOptions options)
    : m_options(std::move(options)),
      m_hostSyncSeconds(m_options.hostSyncSeconds),
      m_wakeMinutes(m_options.wakeMinutes),
      m_setBy(m_options.setBy) {}

// An early return destroys a half-built runtime, whose destructor calls Stop; that is why Stop
// tests each optional part before touching it. Troubles that do not end the start are kept in
// members, since no view exists yet to say them, and Start says them later.
Expected<std::unique_ptr<MonitorRuntime>> MonitorRuntime::Create(FrontOptions options) {
    std::unique_ptr<MonitorRuntime> runtime(new MonitorRuntime(std::move(options)));
    FrontOptions& o = runtime->m_options;
    if (o.simulate) {
        // A simulated run replaces any port folder the user named with the simulator's own and
        // forces the dry run, so that no scenario can power off the real machine.
        auto simulator = sim::BuiltinSimulator::Start(o.scenario);
        if (!simulator) {
            return Failure{.reason = "cannot start the simulator: " + simulator.Error().Describe()};
        }
        runtime->m_simulator = std::move(*simulator);
        o.portDir = runtime->m_simulator->PortDirectory().string();
        o.dryRun = true;
        // A simulated module must not leave its port behind for the real one.
        if (std::getenv("KORVEL_STATE_DIR") == nullptr) {
            // Filling m_settings here makes the default below be skipped. With KORVEL_STATE_DIR
            // set, the simulated run goes on to the default directory like a real one.
            runtime->m_settings.emplace(runtime->m_simulator->PortDirectory() / "state");
        }
    }
    if (!runtime->m_settings) {
        runtime->m_settings.emplace(SettingsStore::DefaultDirectory());
    }
    // Before anything else is started: a second monitor must not touch the first one's
    // port, history or network port.
    runtime->m_stateLock.emplace(runtime->m_settings->FilePath().parent_path());
    // Another monitor holding the lock ends the start, but a lock that cannot be taken at all is
    // merely noted: the machine is better protected without the lock than not at all. The returned
    // problem is a reference into the runtime, copied into the result before the runtime is
    // destroyed.
    const StateLock::Result locked = runtime->m_stateLock->Acquire();
    const Failure& problem = runtime->m_stateLock->Problem();
    switch (locked) {
        case StateLock::Result::kHeld:
            return problem;
        case StateLock::Result::kError:
            runtime->m_stateLockProblem = "no lock on the state folder: " + problem.Describe() +
                                          "; a second monitor for it would not be stopped";
            break;
        case StateLock::Result::kAcquired:
            if (problem) {
                runtime->m_stateLockProblem = problem.Describe();
            }
            break;
    }
    runtime->m_portMap.emplace(PortMap::ResolveDirectory(o.portDir));
    // The default folder is there only where an administrator made it; one named is meant
    // to be, and its absence is said at once, not when the search finds nothing.
    if (runtime->m_portMap->Directory() != PortMap::kDefaultDirectory) {
        if (const std::string why = runtime->m_portMap->WhyNoFolder(); !why.empty()) {
            runtime->m_portFolderProblem =
                why +
                " (named by --port-dir, port-dir or KORVEL_PORT_DIR): only the "
                "module's own USB bridge is searched";
        }
    }
    runtime->m_port.emplace(*runtime->m_portMap);
    runtime->m_devices.emplace(*runtime->m_portMap);
    runtime->m_candidates.emplace(*runtime->m_portMap, *runtime->m_devices, SystemConsoles());
    runtime->StartLogListeners();
    // Both are there, or not, before the monitor thread that publishes starts.
    runtime->m_reports.SetListener([raw = runtime.get()](const CycleReportPtr& report) {
        if (raw->m_history) {
            raw->m_history->OnStatus(report->status);
        }
        raw->ForgetWakeAlarmOnDc(report->status);
        if (raw->m_busService) {
            raw->m_busService->OnReport(report);
        }
    });
    runtime->StartEventHooks();
    return runtime;
}

// Stop runs again here even if the front has called it; by then the threads are joined and no
// longer joinable, so the second pass does not wait for them.
MonitorRuntime::~MonitorRuntime() {
    Stop();
    // The service goes before the parts that may still write to the log as they go (the
    // hooks' runner, the network server).
    if (m_busListener) {
        m_log.RemoveListener(*m_busListener);
    }
}

// A decided power-off that has not happened turns the front's status into 1, so whoever started
// the monitor sees a failure instead of an orderly end. Without a controller the given status is
// returned as it is.
int MonitorRuntime::ExitStatus(int status) {
    if (m_controller && m_controller->PowerOffOutstanding()) {
        std::fprintf(stderr,
                     "%s: stopped with a power-off decided and not taken: the machine is still "
                     "up\n",
                     m_options.program.c_str());
        return 1;
    }
    return status;
}

// Called with null from Wire, where a policy the administrator did not set is left as the
// controller has it, and with the former options from Reconfigure. A policy unset both before and
// after a reload is not touched, so a user's choice made in between survives.
void MonitorRuntime::ApplyAdministratorPolicies(const FrontOptions* before) {
    for (const auto& [field, key, set] :
         {std::tuple{&FrontOptions::onBatteryMinutes, settings_key::kOnBatteryMinutes,
                     &CPellamDlg::SetOnBatteryMinutes},
          std::tuple{&FrontOptions::runtimeMinutes, settings_key::kRuntimeMinutes,
                     &CPellamDlg::SetRuntimeMinutes}}) {
        if (const std::optional<int>& minutes = m_options.*field) {
            ((*m_controller).*set)(*minutes);
        } else if (before != nullptr && before->*field) {
            // Given back to the users: what they last chose, as the start reads it.
            const std::optional<std::int32_t> chosen = m_settings->Read(key);
            ((*m_controller).*set)(chosen && !ModuleControls::CheckPolicy(*chosen) ? *chosen : 0);
        }
    }
}

// The text is copied out under the lock, because Reconfigure may replace the whole map as soon as
// the lock is released; a reference into it would not last.
std::optional<std::string> MonitorRuntime::AdministratorSet(std::string_view key) const {
    std::lock_guard lock(m_setByMutex);
    const auto found = m_setBy.find(key);
    return found == m_setBy.end() ? std::nullopt : std::optional(found->second);
}

// Expects options already read and checked without problems; RefuseConfiguration is the way for
// the others. The old options are copied first, as the comparisons further down need them after
// m_options has been overwritten.
void MonitorRuntime::Reconfigure(const FrontOptions& next) {
    const FrontOptions before = m_options;
    // Only what the configuration gives: the rest (the simulator's port folder, a dry run)
    // is this run's own.
    for (const ConfigKey& key : kConfigKeys) {
        // A simulated run keeps the simulator's port folder whatever the configuration says;
        // copying the key would point m_options at a folder the running parts do not use.
        if (!(key.name == "port-dir" && m_simulator)) {
            key.Copy(next, m_options);
        }
    }
    m_options.setBy = next.setBy;
    const FrontOptions& o = m_options;
    {
        std::lock_guard lock(m_setByMutex);
        m_setBy = o.setBy;
    }
    m_hostSyncSeconds.store(o.hostSyncSeconds);
    m_wakeMinutes.store(o.wakeMinutes);
    ApplyAdministratorPolicies(&before);
    // The users are replaced before the addresses, so that an address newly opened by Start does
    // not meet its first clients with the old list. LoadNutUsers reads m_options, which must hold
    // the new values by now.
    m_nutServer->SetUsers(LoadNutUsers());
    for (const std::string& problem : m_nutServer->Start(o.nutListen)) {
        Trouble(problem);
    }
    for (const std::string& problem : m_webServer->Start(o.httpListen)) {
        Trouble(problem);
    }
    m_webServer->SetAllowedHosts(web::AllowedHosts(o.httpHosts));
    if (const std::string problem = SetHookProgram(); !problem.empty()) {
        Trouble(problem);
    }
    // Bounds can change only where a writer was made at the start and history is still wanted.
    // Megabytes become bytes by the shift, 128 giving 134217728; the cast comes before the shift
    // because 2048 MB would already exceed a 32-bit int.
    if (m_historyWriter && o.historyDays != 0) {
        m_historyWriter->SetBounds(std::chrono::hours(24 * o.historyDays),
                                   static_cast<std::uint64_t>(o.historyMaxMb) << 20);
    }
    const bool historyKept = before.historyDays != 0;
    // These settings are read just once, while the parts are built: the port folder in Create, the
    // hook's delay in StartEventHooks, the wall message in Wire, the history's existence in
    // StartLogListeners. For the history only a switch between kept and not kept counts: going
    // from 365 to 30 days is handled by SetBounds above and is not listed.
    const struct {
        const char* key;
        bool changed;
    } waiting[] = {
        {"port-dir", before.portDir != o.portDir},
        {"wall", before.noWall != o.noWall},
        {"on-event-delay", before.onEventDelaySeconds != o.onEventDelaySeconds},
        {"history-days", historyKept != (o.historyDays != 0)},
    };
    for (const auto& key : waiting) {
        if (key.changed) {
            Trouble(std::string("Configuration: ") + key.key +
                    " changed, and takes effect at the next start (systemctl restart "
                    "korvel-monitord)");
        }
    }
    // Clears whatever an earlier refused reload, or a start with problems, left in the reports.
    m_controller->SetConfigurationProblem({});
    m_log.WriteLine("Configuration reloaded", CSysLog::kNotice);
}

// What the reports say of the configuration's problems: the first few, and how many more.
std::string MonitorRuntime::Summary(const std::vector<std::string>& problems) {
    constexpr std::size_t kShown = 3;
    std::string text;
    for (std::size_t i = 0; i < problems.size() && i < kShown; ++i) {
        text += (i == 0 ? "" : "; ") + problems[i];
    }
    // Five problems give the first three joined by semicolons and then "; and 2 more"; exactly
    // three give no such ending. The full list goes to the log through the callers' Trouble calls.
    if (problems.size() > kShown) {
        text += "; and " + std::to_string(problems.size() - kShown) + " more";
    }
    return text;
}

// Touches none of the running settings. Each problem is logged whole, and a shortened text stays
// in the reports until a later reload succeeds and Reconfigure clears it.
void MonitorRuntime::RefuseConfiguration(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) {
        Trouble(problem);
    }
    m_controller->SetConfigurationProblem("not reloaded, the running settings stay: " +
                                          Summary(problems));
    m_log.WriteLine("Configuration not reloaded: " + std::to_string(problems.size()) +
                        (problems.size() == 1 ? " problem" : " problems") +
                        " (korvel-monitord --check-config); the running settings stay",
                    CSysLog::kWarning);
}

// m_note is empty until Wire has run, and calling an empty std::function would throw, hence the
// test. A trouble found that early would reach the log alone, which is why Create keeps its own
// for Start to say.
void MonitorRuntime::Trouble(const std::string& text) {
    if (m_note) {
        m_note(text);
    }
    m_log.WriteLine(text, CSysLog::kWarning);
}

// The network server is for other hosts: nothing it lacks (a port taken, a users file that
// cannot be used) stops this host's own protection. Each trouble is said in the log, the
// journal and on standard error, and the server tries a listen address again each minute.
// It is there, listening nowhere, without addresses: a reload may give it some.
void MonitorRuntime::StartNetworkServer() {
    // Takes the address of m_controls, so Wire must have run. The server is created even without
    // addresses, which lets the reload and the power-off code use m_nutServer without testing for
    // null once Start has run.
    m_nutServer = std::make_unique<nut::NutServer>(
        m_reports, LoadNutUsers(), &*m_controls,
        [this](const std::string& text) { m_log.WriteLine(text, CSysLog::kWarning); });
    for (const std::string& problem : m_nutServer->Start(m_options.nutListen)) {
        Trouble(problem);
    }
    m_loop.AddSource(m_nutServer.get());
}

std::optional<nut::NutUsers> MonitorRuntime::LoadNutUsers() {
    const FrontOptions& o = m_options;
    // Without a listen address the file is not even read, so a broken users file raises no warning
    // on a machine that serves nobody. Once a reload adds an address, Reconfigure calls this again
    // and the file's problems are said then.
    if (!o.nutUsers || o.nutListen.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> warnings;
    Expected<nut::NutUsers> loaded = nut::NutUsers::Load(*o.nutUsers, &warnings);
    for (const std::string& warning : warnings) {
        Trouble("nut-users " + warning);
    }
    if (!loaded) {
        Trouble("nut-users " + loaded.Error().Describe() +
                ": nobody can log in to the NUT server until it is mended and the "
                "configuration reloaded");
        return std::nullopt;
    }
    return std::move(*loaded);
}

void MonitorRuntime::StartWebServer() {
    // The history path depends on the writer that exists, not on the option. As the routes are
    // made once, a reload that turns the history on gives the web server no path until the next
    // start.
    m_webServer = std::make_unique<web::WebServer>(
        web::WebRoutes(
            m_reports, m_historyWriter ? HistoryFile() : std::filesystem::path(),
            [] { return std::time(nullptr); }, web::AllowedHosts(m_options.httpHosts)),
        [this](const std::string& text) { m_log.WriteLine(text, CSysLog::kWarning); });
    for (const std::string& problem : m_webServer->Start(m_options.httpListen)) {
        Trouble(problem);
    }
    m_loop.AddSource(m_webServer.get());
}

void MonitorRuntime::StartLogListeners() {
    // Added before anything below can write a warning, so that the journal gets the one about the
    // boot's id. It is registered whether or not a history is kept.
    m_log.AddListener(&EventJournal::Send);
    if (m_options.historyDays == 0) {
        return;
    }
    const auto wallClock = [] { return std::time(nullptr); };
    const Expected<std::string> bootId = BootClock::Id();
    if (!bootId) {
        // A sandbox that hides /proc/sys (systemd's ProcSubset=pid) does this.
        m_log.WriteLine("The boot's id is unknown (" + bootId.Error().Describe() +
                            "): a restart of the monitor is taken for a new boot, and the "
                            "history tells a clock set back only by its newest time",
                        CSysLog::kWarning);
    }
    m_historyWriter = std::make_unique<history::HistoryWriter>(
        history::HistoryWriter::Options{
            .file = HistoryFile(),
            .retention = std::chrono::hours(24 * m_options.historyDays),
            .maxBytes = static_cast<std::uint64_t>(m_options.historyMaxMb) << 20,
            .boot = &BootClock::Now,
            .bootId = bootId ? *bootId : std::string()},
        // Said once per trouble, as a line of the log, which the history keeps when it can;
        // once the monitor stops, the log's listeners are going, and it goes to stderr.
        [this](const std::string& text) {
            if (m_stopping.load()) {
                std::fprintf(stderr, "%s: %s\n", m_options.program.c_str(), text.c_str());
            } else {
                m_log.WriteLine(text, CSysLog::kWarning);
            }
        },
        wallClock);
    // The recorder holds on to the writer made above, and the listener dereferences m_history
    // without a test, so the order writer, recorder, listener matters.
    m_history =
        std::make_unique<history::HistoryRecorder>(*m_historyWriter, wallClock, &BootClock::Now);
    m_log.AddListener([this](const LogEvent& event) { m_history->OnEvent(event); });
}

// The hook is always there, off without a usable program: a reload may give it one.
void MonitorRuntime::StartEventHooks() {
    // Starts with an empty program, which SetHookProgram fills in at the end, the same path a
    // reload takes. The delay is fixed here for the whole run, unlike the program and its time
    // limit.
    m_hooks = std::make_unique<hooks::EventHooks>(
        std::string(), hooks::HookRunner::Limits{}, m_log,
        hooks::HookDelivery{.sequenceFile = m_settings->FilePath().parent_path() / "event-sequence",
                            .delay = std::chrono::seconds(m_options.onEventDelaySeconds),
                            .loop = &m_loop,
                            .clock = &SystemClock::Instance()});
    m_loop.AddSource(&m_hooks->Runner());
    m_log.AddListener([this](const LogEvent& event) { m_hooks->OnEvent(event); });
    // Said once the views are there.
    m_hookProblem = SetHookProgram();
}

// A program that may not run is said, and the hook stays off until it is mended and the
// configuration reloaded: protection never waits for it.
std::string MonitorRuntime::SetHookProgram() {
    const FrontOptions& o = m_options;
    hooks::HookRunner::Limits limits;
    limits.timeLimit = std::chrono::seconds(o.onEventTimeoutSeconds);
    std::string program;
    std::string problem;
    if (o.onEvent) {
        if (const Expected<std::string> resolved = hooks::EventHooks::ResolveProgram(*o.onEvent)) {
            program = *resolved;
        } else {
            problem = "on-event " + resolved.Error().Describe() +
                      ": no event runs it until it is mended and the configuration reloaded";
        }
    }
    // Reached in all three cases: no program asked for, one resolved, one refused. An empty name
    // therefore also switches off the program that ran before, so a reload with a bad path does
    // not leave the old one running unnoticed.
    m_hooks->SetProgram(std::move(program), limits);
    return problem;
}

// Lies in the settings' folder, the one the state lock covers, so a second monitor kept out by the
// lock does not write to the same database.
std::filesystem::path MonitorRuntime::HistoryFile() const {
    return m_settings->FilePath().parent_path() / "history.db";
}

// The latest report is dereferenced untested, so this must not be called before one has been
// published; Start has the controller publish before it creates the poll thread.
EventReadings MonitorRuntime::LatestReadings() const {
    const CycleReportPtr report = m_reports.Latest();
    return EventReadings::Of(report->status.snapshot, report->status.answering);
}

// Built afresh for each power-off, so that it follows the wait and the listen addresses of the
// configuration in force at that moment. A step left as an empty function stands for a part this
// run does not have.
PowerOffSequence MonitorRuntime::MakePowerOffSequence() {
    PowerOffSequence::Parts parts{.log = m_log,
                                  .clock = m_clock,
                                  .hostSync = std::chrono::seconds(m_hostSyncSeconds.load()),
                                  .raiseForcedShutdown = {},
                                  .loggedInClients = {},
                                  .refusedClients = {},
                                  .waitForShutdownHook = {},
                                  .armWakeAlarm = {},
                                  .flushHistory = {},
                                  .readings = [this] { return LatestReadings(); },
                                  .stopping = [this] { return m_stopping.load(); }};
    // Both are there from the start, whether or not they listen or run anything; the NUT
    // clients are waited for when the configuration in force names addresses for them.
    if (!m_nutServer->Ports().empty()) {
        parts.raiseForcedShutdown = [this] { m_nutServer->RaiseForcedShutdown(); };
        parts.loggedInClients = [this] { return m_nutServer->LoggedInClients(); };
        parts.refusedClients = [this] { return m_nutServer->RefusedClients(); };
    }
    parts.waitForShutdownHook = [this] { return m_hooks->WaitForShutdownHook(); };
    if (m_wake) {
        parts.armWakeAlarm = [this] { ArmWakeAlarm(); };
    }
    if (m_history) {
        // The minute still being gathered is finished first, so that it is among what the flush
        // writes; the other way round the last readings before the power-off would stay in memory.
        // The flush is given two seconds.
        parts.flushHistory = [this] {
            m_history->FinishMinute();
            m_historyWriter->Flush(std::chrono::seconds(2));
        };
    }
    return PowerOffSequence(std::move(parts));
}

void MonitorRuntime::StartWakeSchedule() {
    m_wakeFile = m_settings->FilePath().parent_path() / "wake-alarm";
    WakeSchedule::Stored stored;
    long long armedFor = 0;
    int step = 0;
    // The file holds one line such as "1700000000 2", the alarm's time and its step. A missing
    // file, a line with one number, a time of zero or a negative step leaves `stored` at its
    // defaults, as if no alarm had been set.
    if (const Expected<std::string> line = SmallFile::FirstLine(m_wakeFile);
        line && std::sscanf(line->c_str(), "%lld %d", &armedFor, &step) == 2 && armedFor > 0 &&
        step >= 0) {
        stored = {.armedFor = static_cast<std::time_t>(armedFor), .step = step};
    }
    timespec booted{};
    ::clock_gettime(CLOCK_BOOTTIME, &booted);
    // The moment of this boot is the wall clock less the time since boot: at 1000000 with 40
    // seconds up it is 999960. CLOCK_BOOTTIME also counts time spent suspended, which
    // CLOCK_MONOTONIC would leave out, making the boot seem later than it was.
    m_wake.emplace(stored, std::time(nullptr) - booted.tv_sec);
    m_rtc.emplace();
    if (m_wake->StartedByAlarm()) {
        m_log.WriteLine(
            "Started by the wake alarm of the last power-off: if DC input is still "
            "off and the packs under the threshold, the machine powers off again "
            "with a longer alarm",
            CSysLog::kWarning);
    }
}

void MonitorRuntime::ForgetWakeAlarmOnDc(const ModuleStatus& status) {
    // The order of the tests matters: DcSeen is called last, so the schedule hears of DC input
    // only from a module that is answering and reports it. Its answer decides whether the file
    // goes; a removal that fails is passed over.
    if (m_wake && status.answering && status.snapshot.dcInput && m_wake->DcSeen()) {
        std::error_code ignored;
        std::filesystem::remove(m_wakeFile, ignored);
    }
}

void MonitorRuntime::ArmWakeAlarm() {
    const std::time_t now = std::time(nullptr);
    const int base = m_wakeMinutes.load();
    const std::optional<WakeSchedule::Stored> armed = m_wake->Arm(now, base);
    if (!armed) {
        return;
    }
    // Kept before the alarm is set: the boot it starts must know it for its own.
    const std::filesystem::path written = m_wakeFile.string() + ".new";
    std::error_code renamed;
    const std::string text =
        std::to_string(armed->armedFor) + ' ' + std::to_string(armed->step) + '\n';
    // Written beside the real file and renamed over it, so that a crash halfway leaves the former
    // line whole. The "e" in the mode keeps the descriptor from programs started meanwhile.
    std::FILE* out = std::fopen(written.c_str(), "we");
    bool kept = out != nullptr && std::fputs(text.c_str(), out) >= 0;
    // fclose stands before `kept` in the condition so that the stream is closed even after a
    // failed write. Its result counts too, since buffered text may reach the disk only here and a
    // full disk shows up now.
    kept = out != nullptr && std::fclose(out) == 0 && kept;
    if (!kept) {
        renamed = std::make_error_code(std::errc::io_error);
    } else {
        std::filesystem::rename(written, m_wakeFile, renamed);
    }
    const int minutes = WakeSchedule::Minutes(base, armed->step);
    std::tm local{};
    ::localtime_r(&armed->armedFor, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M", &local);
    const std::string when = std::string(clock) + " (in " + std::to_string(minutes) + " min)";
    // A time that could not be kept does not hold back the alarm: the machine should still be
    // started, though the next boot will lack the record that tells it why.
    if (renamed) {
        m_log.WriteLine("The wake alarm's time cannot be kept in " + m_wakeFile.string() + ": " +
                            renamed.message() + "; the next start will not know it for its own",
                        CSysLog::kWarning);
    }
    if (m_options.dryRun) {
        m_log.WriteLine(
            "Dry run: the wake alarm would start the machine at " + when + "; nothing was set",
            CSysLog::kNotice);
    } else if (const Failure failure = m_rtc->Set(armed->armedFor)) {
        m_log.WriteLine("No wake alarm: " + failure.Describe() +
                            "; the machine stays off until someone starts it, or its firmware "
                            "does when the power returns",
                        CSysLog::kWarning);
    } else {
        m_log.WriteLine("Wake alarm set: the machine starts at " + when +
                            " if it still has power then; with DC input still off it powers "
                            "off again",
                        CSysLog::kNotice);
    }
}

void MonitorRuntime::StartDrill(bool sendFsd, bus::MonitorBusService::Parts::DrillDone done) {
    // Assigning to a std::thread that is still joinable ends the whole process, so a finished
    // drill must be joined before its successor is stored. The drill has its own thread because it
    // waits for clients and the hook, which would hold up the loop.
    if (m_drillThread.joinable()) {
        m_drillThread.join();  // the last drill, done: its answer is what let this one ask
    }
    m_drillThread = std::thread([this, sendFsd, done = std::move(done)] {
        NameThisThread("korvel-drill");
        done(RunDrill(sendFsd));
    });
}

Expected<PowerOffDrill::Report> MonitorRuntime::RunDrill(bool sendFsd) {
    // The decision is the monitor thread's, taken at its next cycle's start.
    const auto begun = std::make_shared<std::promise<Expected<PowerOffDrill::Start>>>();
    std::future<Expected<PowerOffDrill::Start>> decided = begun->get_future();
    // The promise is shared because this function may give up waiting while the posted task is
    // still queued; the task then sets a value nobody reads instead of writing to a dead stack
    // frame.
    m_controller->Post([this, begun] { begun->set_value(m_controller->BeginDrill()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Waits in steps of 100 ms so that a stop is noticed promptly; otherwise Stop, which joins
    // this thread, could hang for up to the full minute. The steady clock keeps that minute from
    // changing when the wall clock is set.
    while (decided.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (m_stopping.load() || std::chrono::steady_clock::now() > until) {
            return Failure{.reason = "the monitor did not take the drill (it is stopping or busy)"};
        }
    }
    const Expected<PowerOffDrill::Start> start = decided.get();
    if (!start) {
        return start.Error();
    }
    PowerOffDrill::Parts parts{.log = m_log,
                               .clock = m_clock,
                               .hostSync = std::chrono::seconds(m_hostSyncSeconds.load()),
                               .sendFsd = sendFsd,
                               .readings = start->readings,
                               .loggedIn = {},
                               .refused = {},
                               .drillForcedShutdown = {},
                               .waitForShutdownHook =
                                   [this] {
                                       PowerOffDrill::HookRun run{
                                           .hooked = m_hooks->On(), .ended = {}, .failed = false};
                                       // An end is asked for only if a program is on and the wait
                                       // for it succeeded. Otherwise `ended` stays empty and
                                       // `failed` false, so a hook that did not finish is told by
                                       // its missing end, not by the failure flag.
                                       if (run.hooked && m_hooks->WaitForShutdownHook()) {
                                           if (const auto end = m_hooks->ShutdownHookEnd()) {
                                               run.ended = end->text;
                                               run.failed = end->failed;
                                           }
                                       }
                                       return run;
                                   },
                               .canPowerOff = [] { return LogindPowerOff::CanPowerOff(); },
                               .machineShutdown = [] { return MachineShutdownTime::FromJournal(); },
                               .runTimeAboveThreshold = start->runTimeAboveThreshold,
                               .stopping = [this] { return m_stopping.load(); }};
    if (!m_nutServer->Ports().empty()) {
        parts.loggedIn = [this] { return m_nutServer->LoggedInAddresses(); };
        parts.refused = [this] { return m_nutServer->RefusedClients(); };
        parts.drillForcedShutdown = [this](bool on) { m_nutServer->SetDrillForcedShutdown(on); };
    }
    return PowerOffDrill(std::move(parts)).Run();
}

// Several functions given away here dereference m_controller, which is created only near the end,
// so nothing may call them before then. The alarms, the controls and the event memories are made
// first because the controller is handed pointers to them.
void MonitorRuntime::Wire(const FrontViews& views) {
    m_note = views.note;
    m_trayView.emplace(views.tray);
    m_monitorView.emplace(views.monitor);
    m_alarms.emplace(m_loop, *m_trayView, views.sheet, m_log);
    m_ignoreWindows.emplace(m_loop, [this](ModuleOption option, bool ignore) {
        m_controller->OnIgnoreMessage(option, ignore);
    });
    m_controls.emplace(ModuleControls::Parts{
        .ignoreWindows = *m_ignoreWindows,
        .storeThreshold =
            [this](std::int32_t percent) {
                m_settings->Write(settings_key::kLowCapacity, percent);
                m_controller->SetShutdownThreshold(percent);
            },
        .storePolicy = [this](PowerOffRule rule, int minutes) -> Failure {
            const char* key =
                rule == PowerOffRule::kOnBattery ? "on-battery-minutes" : "runtime-minutes";
            // The key must be spelled as in the configuration, since setBy is looked up by it. A
            // refusal reads, for example, "The runtime-minutes policy is set by the administrator
            // on the command line", and neither the settings file nor the controller is changed.
            if (const auto setBy = AdministratorSet(key)) {
                return {.reason = std::string("The ") + key +
                                  " policy is set by the "
                                  "administrator " +
                                  *setBy};
            }
            if (rule == PowerOffRule::kOnBattery) {
                m_settings->Write(settings_key::kOnBatteryMinutes, minutes);
                m_controller->SetOnBatteryMinutes(minutes);
            } else {
                m_settings->Write(settings_key::kRuntimeMinutes, minutes);
                m_controller->SetRuntimeMinutes(minutes);
            }
            return {};
        },
        .runOnMonitor = [this](std::function<void()> work) { m_controller->Post(std::move(work)); },
        .port = &*m_port,
        .note = [this](const std::string& text) { m_log.WriteLine(text, CSysLog::kNotice); },
        .startOverPack = [this](int pack) { m_controller->StartOverPack(pack); }});
    m_powerOffWays.emplace(m_options.dryRun, m_options.noWall);
    // A service restarted in the same boot finds the state it left: no news, no second
    // dc-off for the hooks and the history. A simulated module starts afresh each run.
    if (const Expected<std::string> boot = BootClock::Id();
        boot && m_options.serveBus && !m_options.simulate) {
        m_eventMemories = std::make_unique<EventMemoryFile>(
            m_settings->FilePath().parent_path() / "event-memories", *boot,
            [this](const std::string& text) { m_log.WriteLine(text, CSysLog::kWarning); });
    }
    if (m_options.serveBus && !m_options.simulate) {
        StartWakeSchedule();
    }
    m_controller.emplace(MonitorParts{
        .port = *m_port,
        .clock = m_clock,
        .settings = *m_settings,
        .devices = *m_devices,
        .candidates = *m_candidates,
        .powerOff = m_powerOffWays->PowerOffWay(),
        .view = *m_monitorView,
        .log = m_log,
        .alarms = &*m_alarms,
        .controls = &*m_controls,
        // A dry run ends as the machine would; a real power-off that was taken ends the
        // monitor when the system stops it.
        .postClose =
            [this] {
                if (m_options.dryRun) {
                    m_controller->RequestStop();
                    m_loop.Post([this] { m_loop.Quit(); });
                }
            },
        .reports = &m_reports,
        .beforePowerOff = [this](PowerOffRule rule) { MakePowerOffSequence().Run(rule); },
        .usersWarning = m_powerOffWays->Warning(),
        .memories = m_eventMemories.get(),
    });
    // The bus service, if any, is there before the monitor thread that reports starts.
    m_controls->SetStateListener([this, options = views.options](ModuleOption option, bool on) {
        // A front may leave the options view out, as the headless one does. The pointer is copied
        // into the listener, so a view that is given must live as long as the controls may report
        // to it.
        if (options != nullptr) {
            options->ShowOptionState(option, on);
        }
        if (m_busService) {
            m_busService->OnOptionState(option, on);
        }
    });
    ApplyAdministratorPolicies(nullptr);
}

void MonitorRuntime::Start() {
    // m_note is called directly here, so Wire must have set it. What is said now was found in
    // Create, before there was a view.
    if (!m_stateLockProblem.empty()) {
        m_note(m_stateLockProblem);
    }
    if (const auto problem = m_settings->Problem()) {
        m_note("settings " + *problem + "; the defaults apply to what it does not give");
    }
    for (const std::string& problem : m_startProblems) {
        Trouble(problem);
    }
    if (!m_startProblems.empty()) {
        m_controller->SetConfigurationProblem("not applied whole at the start: " +
                                              Summary(m_startProblems));
    }
    if (!m_hookProblem.empty()) {
        Trouble(m_hookProblem);
    }
    if (!m_portFolderProblem.empty()) {
        Trouble(m_portFolderProblem);
    }
    // The bus comes first because the platform watch is handed its connection, or null without
    // one, and because the report listener looks at m_busService from the poll thread, which must
    // not see it being assigned.
    if (m_options.serveBus) {
        StartBusService();
    }
    m_platformWatch.emplace(PlatformWatch::Parts{
        .loop = m_loop, .controller = *m_controller, .portMap = *m_portMap, .note = m_note});
    m_platformWatch->Start(m_busService ? m_busService->Bus() : nullptr);
    StartNetworkServer();
    StartWebServer();
    m_alarms->Start();
    m_controller->PublishBeforeTheFirstCycle();
    // Started last: from here on reports, events and power-off steps may come from this thread and
    // use the servers, hooks and bus set up above.
    m_monitorThread = std::thread([this] {
        NameThisThread("korvel-poll");
        m_controller->MonitorThread();
    });
}

void MonitorRuntime::StartBusService() {
    auto service = bus::MonitorBusService::Start(
        {.loop = m_loop,
         .log = m_log,
         .controls = *m_controls,
         .history = m_historyWriter ? HistoryFile() : std::filesystem::path(),
         .link = m_controller->Link(),
         .runOnMonitor =
             [this](std::function<void()> task) { m_controller->Post(std::move(task)); },
         .clock = m_clock,
         .drill =
             [this](bool sendFsd, bus::MonitorBusService::Parts::DrillDone done) {
                 StartDrill(sendFsd, std::move(done));
             }});
    // Failing to get on the bus does not stop the monitor. m_busService stays null, and the
    // listeners that forward reports and option states test for that.
    if (!service) {
        m_note("not on the system bus (" + service.Error().Describe() +
               "): this monitor protects the machine, but no viewer, korvel-status or busctl "
               "can see or steer it");
        return;
    }
    m_busService = std::move(*service);
    m_trayView->SetSecond(m_busService.get());
    m_monitorView->SetSecond(m_busService.get());
    // Registered after m_busService is set, as the listener uses it untested. The handle is kept
    // so that the destructor can take the listener off the log before the service goes.
    m_busListener =
        m_log.AddListener([this](const LogEvent& event) { m_busService->OnLogEvent(event); });
}

void MonitorRuntime::RunLoop() {
    m_loop.Run();
}

void MonitorRuntime::Stop() {
    // Set before everything else, since a waiting drill, the power-off sequence and the history's
    // messages all look at it to learn that the monitor is ending.
    m_stopping.store(true);
    m_loop.Quit();
    // The monitor's thread is told before its sleep is cut short, so that it wakes to a
    // stop and not to a wait that seems over (a power-off that "has not come").
    if (m_controller) {
        m_controller->RequestStop();
    }
    m_clock.Stop();
    if (m_hooks) {
        // Comes before the joins, because the poll thread or a drill may be waiting for the
        // shutdown hook and would otherwise hold them up until the program ends or times out.
        m_hooks->Interrupt();
    }
    if (m_monitorThread.joinable()) {
        m_monitorThread.join();
    }
    if (m_drillThread.joinable()) {
        m_drillThread.join();
    }
    // The loop has ended: what it served leaves it.
    StopNetworkServer();
    StopWebServer();
    StopEventHooks();
    if (m_platformWatch) {
        m_platformWatch->Stop();
    }
}

// Each service leaves the loop on its own, on the loop's thread or once the loop has ended,
// so that one can be started again alone.
void MonitorRuntime::StopNetworkServer() {
    if (m_nutServer) {
        // The server leaves the loop but is not destroyed, so the pointer stays usable to whatever
        // still refers to it. Stop gets here after both joins, when no power-off or drill can be
        // calling into it.
        m_loop.RemoveSource(m_nutServer.get());
    }
}

void MonitorRuntime::StopWebServer() {
    if (m_webServer) {
        m_loop.RemoveSource(m_webServer.get());
    }
}

// The hooks' listener stays on the log, which outlives the loop: an event after the stop
// is queued and never run.
void MonitorRuntime::StopEventHooks() {
    if (m_hooks) {
        m_loop.RemoveSource(&m_hooks->Runner());
    }
}

}  // namespace korvel
