#include "app/headless_front.h"

#include <unistd.h>

#include <cstdio>

#include "app/monitor_runtime.h"
#include "app/termination_signals.h"
#include "app/text_views.h"
#include "platform/journal.h"
#include "platform/message_box.h"
#include "platform/service_manager.h"
#include "platform/single_instance.h"

namespace korvel {

int RunHeadless(const FrontOptions& options, sigset_t stopSignals,
                std::vector<std::string> startProblems, std::function<Configuration()> reread) {
    const char* program = options.program.c_str();
    // What the journal gets as structured entries is not written to its streams again.
    const bool journal = Journal::Enabled();
    TextViews views(stdout, stderr, options.program,
                    {.out = journal && Journal::IsStream(STDOUT_FILENO),
                     .err = journal && Journal::IsStream(STDERR_FILENO)});
    MessageBox::SetPresenter([&views](const std::string& text, const std::string& caption) {
        views.MessageBox(text, caption);
    });

    // The state folder's lock comes first: a second monitor says who runs and ends with a
    // failure, so that systemd does not take a hand-started one for its service.
    FrontOptions served = options;
    served.serveBus = true;
    Expected<std::unique_ptr<MonitorRuntime>> created = MonitorRuntime::Create(served);
    if (!created) {
        std::fprintf(stderr, "%s: %s\n", program, created.Error().Describe().c_str());
        return 1;
    }
    std::unique_ptr<MonitorRuntime> runtime = std::move(*created);
    SingleInstance instance(SingleInstance::DefaultDirectory());
    Failure unreachable;
    const Expected<SingleInstance::Result> acquired = instance.Acquire(&unreachable);
    if (!acquired) {
        views.Note("no single-instance lock: " + acquired.Error().Describe());
    } else if (*acquired == SingleInstance::Result::kHandedOver) {
        std::fprintf(stderr,
                     "%s: already running with the runtime folder %s; asked it to come to the "
                     "front\n",
                     program, SingleInstance::DefaultDirectory().c_str());
        return 1;
    } else if (unreachable) {
        views.Note(unreachable.Describe());
    }
    runtime->Log().SetView(&views);
    instance.ListenForShowRequests(
        [&views] { views.Note("another start asked for the window; this monitor runs headless"); });
    TerminationSignals signalWaiter(stopSignals, [&runtime, &reread](int signal) {
        if (signal != SIGHUP || !reread) {
            runtime->Loop().Quit();
            return;
        }
        // The reading and checks are the loop's for a moment; the poll has its own thread.
        Configuration next = reread();
        if (next.problems.empty()) {
            runtime->Reconfigure(next.options);
        } else {
            runtime->RefuseConfiguration(next.problems);
        }
    });
    runtime->Loop().AddSource(&instance);
    runtime->Loop().AddSource(&signalWaiter);

    runtime->Wire(FrontViews{
        .monitor = views, .tray = views, .sheet = views, .note = [&views](const std::string& text) {
            views.Note(text);
        }});
    runtime->SetStartProblems(std::move(startProblems));
    runtime->Start();
    // Up: on the bus if it could be, and protecting either way.
    ServiceManager::NotifyReady();
    runtime->RunLoop();
    // No signal nor second start reaches a runtime being torn down.
    runtime->Loop().RemoveSource(&signalWaiter);
    runtime->Loop().RemoveSource(&instance);
    runtime->Stop();
    runtime->Log().SetView(nullptr);
    return runtime->ExitStatus(0);
}

}  // namespace korvel
