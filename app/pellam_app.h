#pragma once

#include <signal.h>

#include <QApplication>
#include <memory>

#include "app/front_options.h"
#include "platform/single_instance.h"

namespace korvel {

class CPellamSheet;
class MonitorRuntime;

// The tray program: one per user. A second start asks the first to bring its window to the
// front and ends. The first runs the hidden controller with the sheet as its window until
// the tray menu's Exit, a termination signal, or the shutdown's close request ends it.
class CPellamApp : public QApplication {
    Q_OBJECT

public:
    CPellamApp(int& argc, char** argv);
    ~CPellamApp() override;

    // false when another instance took over (nothing is shown then).
    bool InitInstance();
    int Run(const FrontOptions& options, sigset_t stopSignals);

private:
    void ShowMessageBox(const QString& text, const QString& caption);
    // The controller's loop ended (shutdown): end once no message box is left open.
    void OnMonitorEnded();
    void End();

    SingleInstance m_instance;
    int m_openMessageBoxes = 0;
    bool m_endWhenBoxesClosed = false;
};

}  // namespace korvel
