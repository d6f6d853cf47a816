#include "app/qt_loop_source.h"

#include <poll.h>

#include <QAbstractEventDispatcher>
#include <QThread>
#include <chrono>

namespace korvel {

QtLoopSource::QtLoopSource(LoopSource& source, QObject* parent)
    : QObject(parent),
      m_source(source),
      m_read(source.Fd(), QSocketNotifier::Read),
      m_write(source.Fd(), QSocketNotifier::Write) {
    m_timeout.setSingleShot(true);
    connect(&m_read, &QSocketNotifier::activated, this, [this] { Dispatch(POLLIN); });
    connect(&m_write, &QSocketNotifier::activated, this, [this] { Dispatch(POLLOUT); });
    connect(&m_timeout, &QTimer::timeout, this, [this] { Dispatch(0); });
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock,
            this, &QtLoopSource::Rearm);
    Rearm();
}

QtLoopSource::~QtLoopSource() = default;

void QtLoopSource::Dispatch(short revents) {
    m_source.Dispatch(revents);
    Rearm();
}

void QtLoopSource::Rearm() {
    const short events = m_source.Events();
    m_read.setEnabled((events & POLLIN) != 0);
    m_write.setEnabled((events & POLLOUT) != 0);
    const auto wait = m_source.Timeout();
    if (wait < LoopSource::duration::zero()) {
        m_timeout.stop();
    } else {
        m_timeout.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
    }
}

}  // namespace korvel
