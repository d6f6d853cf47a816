#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/loop_source.h"

namespace korvel {

// A loop source (a bus connection) served by the window's own event loop: its descriptor
// watched for what it asks, its timeout kept, and both looked at again each time the loop
// is about to wait, after whatever ran may have queued more for it to send.
class QtLoopSource final : public QObject {
    Q_OBJECT

public:
    explicit QtLoopSource(LoopSource& source, QObject* parent = nullptr);
    ~QtLoopSource() override;

private:
    void Dispatch(short revents);
    void Rearm();

    LoopSource& m_source;
    QSocketNotifier m_read;
    QSocketNotifier m_write;
    QTimer m_timeout;
};

}  // namespace korvel
