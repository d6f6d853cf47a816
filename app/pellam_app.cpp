/*
 * Runs the tray program on Qt's main thread: it settles which instance runs, picks a viewer of the
 * system service or a monitor of its own, and keeps the sheet up until something ends the event
 * loop. InitInstance comes before Run, and a false from it means there is nothing to run. Both
 * roads meet in RunSheet, whose exec() returns once End has been called. In standalone mode the
 * monitor's loop has a thread of its own; work for it is posted there, and what it sends this
 * object comes back as queued calls, so the message box count and its flag need no lock.
 */
#include "app/pellam_app.h"

#include <QMessageBox>
#include <QPointer>
#include <cstdio>
#include <thread>

#include "app/monitor_runtime.h"
#include "app/pellam_sheet.h"
#include "app/qt_loop_source.h"
#include "app/sheet_views.h"
#include "app/termination_signals.h"
#include "app/viewer_front.h"
#include "bus/bus_connection.h"
#include "bus/monitor_bus_viewer.h"
#include "monitor/local_steering.h"
#include "monitor/product.h"
#include "pages/battery_a_page.h"
#include "pages/battery_b_page.h"
#include "pages/info_page.h"
#include "pages/lan_setting_page.h"
#include "pages/setting_page.h"
#include "pages/status_page.h"
#include "platform/message_box.h"

namespace korvel {

namespace {

// The six pages by tab kind.
std::array<SheetPage*, kTabKinds> MakePages(CLANSettingPage* lan, CSettingPage* setting,
                                            CInfoPage* about) {
    // The order is the contract: the sheet takes the array index as the kind and as the bit number
    // in its tab masks, so lan at index 3 belongs to bit 0x08.
    return {new CStatusPage, new CBatteryAPage, new CBatteryBPage, lan, setting, about};
}

}  // namespace

// QApplication keeps references to argc and argv, so both must outlive this object.
CPellamApp::CPellamApp(int& argc, char** argv)
    : QApplication(argc, argv), m_instance(SingleInstance::DefaultDirectory()) {
    setApplicationName("korvel-monitor");
    // No display name: the desktop would add it to every window title, each of which
    // names the program already. Notices take the name from the desktop entry.
    setDesktopFileName("korvel-monitor");
    // The program lives in the tray: hiding its last window does not end it.
    setQuitOnLastWindowClosed(false);
}

CPellamApp::~CPellamApp() {
    // The presenter set in Run captures this object; left in place, a later message box would be
    // queued to an application that is gone.
    MessageBox::SetPresenter(nullptr);
}

// Only a hand-over to a running instance stops the start. Without a lock, or with the lock but
// another instance that could not be reached, the reason goes to standard error and the program
// runs on.
bool CPellamApp::InitInstance() {
    Failure unreachable;
    const Expected<SingleInstance::Result> acquired = m_instance.Acquire(&unreachable);
    if (!acquired) {
        std::fprintf(stderr, "korvel-monitor: no single-instance lock: %s\n",
                     acquired.Error().Describe().c_str());
    } else if (*acquired == SingleInstance::Result::kHandedOver) {
        return false;
    } else if (unreachable) {
        std::fprintf(stderr, "korvel-monitor: %s\n", unreachable.Describe().c_str());
    }
    return true;
}

void CPellamApp::ShowMessageBox(const QString& text, const QString& caption) {
    // exec() runs a nested event loop, so a second queued box can open inside the first. With two
    // open the count is 2; if the monitor ends then, closing one leaves 1 and the program stays,
    // and closing the last reaches 0 and ends it.
    ++m_openMessageBoxes;
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
    --m_openMessageBoxes;
    if (m_openMessageBoxes == 0 && m_endWhenBoxesClosed) {
        End();
    }
}

// Makes the exec() in RunSheet return 0; the teardown is left to the code after it, so nothing is
// destroyed here.
void CPellamApp::End() {
    // Not quit(): that asks every window to close first, and the sheet only hides.
    exit(0);
}

void CPellamApp::OnMonitorEnded() {
    if (m_openMessageBoxes > 0) {
        m_endWhenBoxesClosed = true;
    } else {
        End();
    }
}

int CPellamApp::Run(const FrontOptions& options, sigset_t stopSignals) {
    // Message boxes come from any thread and never hold it up.
    MessageBox::SetPresenter([this](const std::string& text, const std::string& caption) {
        // The caller does not wait, so the texts are converted to strings the queued call owns;
        // the caller's may be gone by the time the box opens.
        QMetaObject::invokeMethod(
            this,
            [this, text = QString::fromStdString(text), caption = QString::fromStdString(caption)] {
                ShowMessageBox(text, caption);
            },
            Qt::QueuedConnection);
    });
    if (!options.simulate) {
        // No bus and a bus without the service lead the same way, to standalone. The connection
        // that found the service is the one the viewer goes on using.
        if (bus::BusConnection::Opened connection = bus::BusConnection::OpenSystem();
            connection && bus::MonitorBusViewer::ServiceOwner((*connection)->Get())) {
            return RunViewer(std::move(*connection), stopSignals);
        }
    }
    return RunStandalone(options, stopSignals);
}

int CPellamApp::RunSheet(CPellamSheet& sheet, sigset_t stopSignals) {
    connect(&sheet, &CPellamSheet::exitRequested, this, &CPellamApp::End);
    // The callback stays in m_instance, which outlives the sheet; the QPointer turns null with the
    // sheet, so a late request does nothing.
    QPointer<CPellamSheet> shown(&sheet);
    m_instance.ListenForShowRequests([shown] {
        if (shown != nullptr) {
            shown->ShowFromTray();
        }
    });
    const QtLoopSource showRequests(m_instance);
    TerminationSignals signalWaiter(stopSignals, [this](int) {
        // Queued, so that End runs from the event loop: an exit() before exec() has started would
        // have no effect.
        QMetaObject::invokeMethod(this, &CPellamApp::End, Qt::QueuedConnection);
    });
    const QtLoopSource signalSource(signalWaiter);
    sheet.show();
    const int status = exec();
    // Takes the window away before the caller's teardown, which in standalone mode still waits for
    // the monitor's thread.
    sheet.hide();
    return status;
}

int CPellamApp::RunViewer(std::unique_ptr<bus::BusConnection> connection, sigset_t stopSignals) {
    ViewerFront front(std::move(connection));
    return RunSheet(front.Sheet(), stopSignals);
}

int CPellamApp::RunStandalone(const FrontOptions& options, sigset_t stopSignals) {
    Expected<std::unique_ptr<MonitorRuntime>> runtime = MonitorRuntime::Create(options);
    if (!runtime) {
        std::fprintf(stderr, "korvel-monitor: %s\n", runtime.Error().Describe().c_str());
        return 1;
    }
    MonitorRuntime& monitor = **runtime;
    // Plain pointers until the sheet's constructor gives the pages a parent; the failure return
    // above comes before any is made. These three are made here because they are needed by name
    // below.
    auto* setting = new CSettingPage;
    auto* lan = new CLANSettingPage;
    auto* about = new CInfoPage;
    about->ShowMode(kStandaloneMode);
    CPellamSheet sheet(monitor.Log(), MakePages(lan, setting, about), [&monitor] {
        // The sheet calls this on the Qt thread; the latch is cleared on the monitor's loop
        // instead.
        monitor.Loop().Post([&monitor] { monitor.Alarms().ClearPopupLatch(); });
    });
    SheetViews views(&sheet);
    sheet.SetHistoryFile(monitor.KeepsHistory() ? monitor.HistoryFile() : std::filesystem::path());
    sheet.OnInitDialog();

    monitor.Wire(FrontViews{.monitor = views,
                            .tray = views,
                            .sheet = views,
                            .note =
                                [](const std::string& text) {
                                    std::fprintf(stderr, "korvel-monitor: %s\n", text.c_str());
                                },
                            .options = &views});
    LocalSteering steering(
        {.controls = monitor.Controls(),
         .settings = monitor.Settings(),
         .link = monitor.Controller().Link(),
         .clock = monitor.MonitorClock(),
         .runOnMonitor =
             [&monitor](std::function<void()> work) { monitor.Controller().Post(std::move(work)); },
         .answer =
             [this](std::function<void()> answer) {
                 QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
             },
         .moduleAnswering = [&monitor] { return monitor.ModuleAnswering(); }});
    setting->Connect(steering);
    lan->Connect(steering);
    if (const auto threshold = steering.StartThreshold()) {
        setting->ShowThreshold(*threshold);
    }
    monitor.Start();
    // Started last, when the views and the steering it may reach are in place. The queued call
    // covers a loop that ends by itself, where the Qt side is still in exec() and has to be told.
    std::thread loop([this, &monitor] {
        monitor.RunLoop();
        QMetaObject::invokeMethod(
            this, [this] { OnMonitorEnded(); }, Qt::QueuedConnection);
    });
    const int status = RunSheet(sheet, stopSignals);
    // The loop ends before the monitor stops: what it serves goes with the monitor.
    monitor.Loop().Quit();
    loop.join();
    monitor.Stop();
    return monitor.ExitStatus(status);
}

}  // namespace korvel
