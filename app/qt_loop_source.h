#pragma once

#include <poll.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <vector>

#include "platform/loop_source.h"

namespace korvel {

// A loop source (a bus connection, the termination signals, the single-instance socket)
// served by the window's own event loop: its descriptors watched for what it asks, its
// timeout kept, and both looked at again each time the loop is about to wait, after
// whatever ran may have queued more for it to send.
class QtLoopSource final : public QObject {
    Q_OBJECT

public:
    explicit QtLoopSource(LoopSource& source, QObject* parent = nullptr);
    ~QtLoopSource() override;

private:
    struct Watch {
        pollfd fd;
        std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> read;
        std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> write;
    };

    // What one notifier saw, as poll() would have reported it.
    void Dispatch(int fd, short revents);
    void Rearm();
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> Notifier(
        int fd, QSocketNotifier::Type type, short revents);

    LoopSource& m_source;
    std::vector<Watch> m_watches;
    QTimer m_timeout;
};

}  // namespace korvel
