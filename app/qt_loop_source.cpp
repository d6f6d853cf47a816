/*
 * Runs a poll()-style source inside a Qt event loop. Rearm asks the source for its descriptors and
 * wait, and sets notifiers and timer to match; when one fires, Dispatch hands the source a
 * poll()-like result and rearms. Rearm also runs just before the loop blocks.
 */
#include "app/qt_loop_source.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <algorithm>
#include <chrono>

namespace korvel {
namespace {

// A notifier may be replaced from within its own signal: it goes once that has returned.
void Later(QSocketNotifier* notifier) {
    // Disabled at once because deletion waits for the event loop, and until then it could still
    // fire.
    notifier->setEnabled(false);
    notifier->deleteLater();
}

}  // namespace

QtLoopSource::QtLoopSource(LoopSource& source, QObject* parent)
    : QObject(parent), m_source(source) {
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { Dispatch(-1, 0); });
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock,
            this, &QtLoopSource::Rearm);
    Rearm();
}

QtLoopSource::~QtLoopSource() = default;

std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> QtLoopSource::Notifier(
    int fd, QSocketNotifier::Type type, short revents) {
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> notifier(nullptr, &Later);
    if (fd < 0) {
        return notifier;  // poll() would pass it over too
    }
    notifier.reset(new QSocketNotifier(fd, type));
    connect(notifier.get(), &QSocketNotifier::activated, this,
            [this, fd, revents] { Dispatch(fd, revents); });
    return notifier;
}

void QtLoopSource::Dispatch(int fd, short revents) {
    std::vector<pollfd> fds;
    for (const Watch& watch : m_watches) {
        pollfd reported = watch.fd;
        // Only the descriptor that fired carries events; a timeout passes -1 and 0, so no entry
        // reports any.
        reported.revents = watch.fd.fd == fd ? revents : 0;
        fds.push_back(reported);
    }
    m_source.Dispatch(fds);
    Rearm();
}

void QtLoopSource::Rearm() {
    std::vector<pollfd> fds;
    const auto wait = m_source.Prepare(fds);
    // Only descriptor numbers and their order count here; a change of events alone keeps the
    // notifiers and switches them below.
    const bool same =
        fds.size() == m_watches.size() &&
        std::equal(fds.begin(), fds.end(), m_watches.begin(),
                   [](const pollfd& fd, const Watch& watch) { return fd.fd == watch.fd.fd; });
    if (!same) {
        m_watches.clear();
        for (const pollfd& fd : fds) {
            m_watches.push_back({.fd = fd,
                                 .read = Notifier(fd.fd, QSocketNotifier::Read, POLLIN),
                                 .write = Notifier(fd.fd, QSocketNotifier::Write, POLLOUT)});
        }
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        Watch& watch = m_watches[i];
        watch.fd = fds[i];
        if (watch.read) {
            watch.read->setEnabled((fds[i].events & POLLIN) != 0);
            watch.write->setEnabled((fds[i].events & POLLOUT) != 0);
        }
    }
    if (wait < LoopSource::duration::zero()) {
        m_timeout.stop();
    } else {
        // Rounded up: 0.4 ms becomes 1 ms, where truncating to 0 would wake the loop early, again
        // and again.
        m_timeout.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
    }
}

}  // namespace korvel
