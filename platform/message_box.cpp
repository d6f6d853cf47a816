/*
 * Records each message in the journal, then gives it to the installed presenter or, without one,
 * to stderr.
 */
#include "platform/message_box.h"

#include "platform/journal.h"

#include <cstdio>
#include <mutex>

namespace korvel {
namespace {

std::mutex& PresenterMutex() {
    static std::mutex mutex;
    return mutex;
}

MessageBox::Presenter& CurrentPresenter() {
    static MessageBox::Presenter presenter;
    return presenter;
}

}  // namespace

void MessageBox::SetPresenter(Presenter presenter) {
    std::lock_guard lock(PresenterMutex());
    CurrentPresenter() = std::move(presenter);
}

void MessageBox::Show(const std::string& text, const std::string& caption) {
    Journal::Send(caption + ": " + text, Journal::kWarning, {"KORVEL_EVENT=message-box"});
    // Held while the presenter runs, so SetPresenter waits until the message has been shown. The
    // mutex is not recursive: a presenter must call neither Show nor SetPresenter.
    std::lock_guard lock(PresenterMutex());
    if (CurrentPresenter()) {
        CurrentPresenter()(text, caption);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace korvel
