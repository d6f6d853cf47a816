/*
 * Each refusal is appended to one string, which becomes the final reason whether a later way
 * accepts or none does; with no ways, the preset refusal stands.
 */
#include "platform/power_off_chain.h"

namespace korvel {

PowerOffAnswer PowerOffChain::Request() {
    PowerOffAnswer answer = PowerOffAnswer::Refused("", "no way to power off");
    std::string refusals;
    for (PowerOff* way : m_ways) {
        answer = way->Request();
        if (answer.accepted) {
            answer.reason = refusals;
            return answer;
        }
        refusals += (refusals.empty() ? "" : "; ") + answer.way + ": " + answer.reason;
    }
    answer.reason = refusals.empty() ? answer.reason : refusals;
    return answer;
}

}  // namespace korvel
