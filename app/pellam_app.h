#pragma once

#include <signal.h>

#include <QApplication>
#include <memory>

#include "app/front_options.h"
#include "platform/single_instance.h"

namespace korvel {

class CPellamSheet;
namespace bus {
class BusConnection;
}
class MonitorRuntime;

// The tray program: one per user. A second start asks the first to bring its window to the
// front and ends. The first shows the system service's monitor where it runs, else runs the
// hidden controller itself, with the sheet as its window, until the tray menu's Exit, a
// termination signal, or a dry run's power-off ends it.
class CPellamApp : public QApplication {
    Q_OBJECT

public:
    CPellamApp(int& argc, char** argv);
    ~CPellamApp() override;

    // false when another instance took over (nothing is shown then).
    bool InitInstance();
    // A viewer of the system service when it runs (and no simulator was asked for); the
    // monitor of the module itself else.
    int Run(const FrontOptions& options, sigset_t stopSignals);

    static constexpr const char* kStandaloneMode = "Watching the module itself";

private:
    int RunStandalone(const FrontOptions& options, sigset_t stopSignals);
    int RunViewer(std::unique_ptr<bus::BusConnection> connection, sigset_t stopSignals);
    // What both roads do around the sheet: a second start's show request and the
    // termination signals end or raise it; runs until the program ends.
    int RunSheet(CPellamSheet& sheet, sigset_t stopSignals);
    void ShowMessageBox(const QString& text, const QString& caption);
    // The controller's loop ended (shutdown): end once no message box is left open.
    void OnMonitorEnded();
    void End();

    SingleInstance m_instance;
    int m_openMessageBoxes = 0;
    bool m_endWhenBoxesClosed = false;
};

}  // namespace korvel
