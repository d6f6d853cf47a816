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

int RunHeadless(const FrontOptions& options, sigset_t stopSignals) {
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
    std::string error;
    FrontOptions served = options;
    served.serveBus = true;
    std::unique_ptr<MonitorRuntime> runtime = MonitorRuntime::Create(served, &error);
    if (!runtime) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }
    SingleInstance instance(SingleInstance::DefaultDirectory());
    switch (instance.Acquire(&error)) {
        case SingleInstance::Result::kHandedOver:
            std::fprintf(stderr,
                         "%s: already running with the runtime folder %s; asked it to come to "
                         "the front\n",
                         program, SingleInstance::DefaultDirectory().c_str());
            return 1;
        case SingleInstance::Result::kError:
            views.Note("no single-instance lock: " + error);
            break;
        case SingleInstance::Result::kFirst:
            if (!error.empty()) {
                views.Note(error);
            }
            break;
    }
    runtime->Log().SetView(&views);
    instance.ListenForShowRequests(
        [&views] { views.Note("another start asked for the window; this monitor runs headless"); });
    TerminationSignals signalWaiter(stopSignals, [&runtime] { runtime->Loop().Quit(); });
    runtime->Loop().AddSource(&instance);
    runtime->Loop().AddSource(&signalWaiter);

    runtime->Wire(FrontViews{
        .monitor = views, .tray = views, .sheet = views, .note = [&views](const std::string& text) {
            views.Note(text);
        }});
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
