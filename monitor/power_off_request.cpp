/*
 * Each call makes one request and logs what came of it; a refusal first passes a repeat filter,
 * whose last reason and time are kept between calls.
 */
#include "monitor/power_off_request.h"

namespace korvel {

bool PowerOffRequest::Ask(PowerOffRule rule, const EventReadings& readings) {
    const PowerOffAnswer answer = m_parts.powerOff.Request();
    if (!answer.accepted) {
        SayRefusal(rule, answer, readings);
        return false;
    }
    std::string text =
        "The power-off (" + std::string(RuleName(rule)) + ") was taken by " + answer.way;
    // An accepted answer can still carry a reason, which joins the text and raises the mark below
    // from notice to warning.
    if (!answer.reason.empty()) {
        text += " after " + answer.reason;
    }
    m_parts.log.Write({.kind = EventKind::kNote,
                       .text = text,
                       .mark = answer.reason.empty() ? CSysLog::kNotice : CSysLog::kWarning,
                       .rule = std::string(RuleName(rule))});
    return true;
}

void PowerOffRequest::SayRefusal(PowerOffRule rule, const PowerOffAnswer& answer,
                                 const EventReadings& readings) {
    const auto now = m_parts.clock.Now();
    // The same reason 59 s after the last written line is dropped and at 60 s is written again; a
    // different one is written at once. Dropped refusals leave the time alone, or steady asking
    // would put the repeat off forever.
    if (answer.reason == m_lastRefusal && now - m_lastRefusalAt < kRefusalRepeat) {
        return;
    }
    m_lastRefusal = answer.reason;
    m_lastRefusalAt = now;
    const std::string name(RuleName(rule));
    const std::string text = "The power-off (" + name +
                             ") was refused every way: " + answer.reason +
                             "; asking again every cycle while it is called for";
    m_parts.log.Write({.kind = EventKind::kPowerOffFailed,
                       .text = text,
                       .mark = CSysLog::kWarning,
                       .readings = readings,
                       .rule = name});
    m_parts.view.ShowNotice(text, Notice::kPowerOff);
}

}  // namespace korvel
