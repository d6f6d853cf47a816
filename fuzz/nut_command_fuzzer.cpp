// Feeds arbitrary request lines to one NUT session (and the users-file reader), and checks
// that every reply is a well-formed protocol line, that quoting reads back as itself, and
// that a change reaches the module only with an OK, with a threshold in its range.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nut/nut_session.h"
#include "nut/nut_words.h"

namespace {

using namespace korvel;
using namespace korvel::nut;

class Host final : public SessionHost {
public:
    Host() {
        users = *NutUsers::Parse(
            "[admin]\npassword = pw\nupsmon primary\nactions = SET\ninstcmds = beeper.disable "
            "korvel.lan.enable beeper.toggle\n");
        status.answering = true;
        status.snapshot.present = {true, true};
        status.lanOption = true;
        status.options[1] = true;
    }
    ModuleStatus Status() const override { return status; }
    const NutUsers* Users() const override { return &*users; }
    void SetForcedShutdown(const std::string&) override {}
    int Logins() const override { return 0; }
    std::vector<std::string> LoggedInPeers() const override { return {"::1"}; }
    bool CanChange() const override { return true; }
    std::uint64_t SwitchOption(ModuleOption, bool, const std::string&) override {
        ++changes;
        return changes;
    }
    Failure SetThreshold(std::int32_t percent, const std::string&) override {
        if (percent < 5 || percent > 100) {
            __builtin_trap();
        }
        ++changes;
        return {};
    }
    std::string Track(std::uint64_t ticket) override { return std::to_string(ticket); }
    std::string TrackingAnswer(std::string_view) const override { return "PENDING"; }

    ModuleStatus status;
    std::optional<NutUsers> users;
    int changes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Host host;
    NutSession session(host, "fuzz");
    std::size_t start = 0;
    while (start <= input.size()) {
        const auto end = std::min(input.find('\n', start), input.size());
        const std::string_view line = input.substr(start, end - start);
        const int changesBefore = host.changes;
        const NutSession::Reply reply = session.Handle(line);
        if (host.changes != changesBefore &&
            (host.changes != changesBefore + 1 || reply.lines.size() != 1 ||
             reply.lines[0].rfind("OK", 0) != 0)) {
            __builtin_trap();  // a change without its OK, or two for one request
        }
        for (const std::string& text : reply.lines) {
            // One line each: a newline inside a reply would be read as another reply.
            if (text.empty() || text.find('\n') != std::string::npos) {
                __builtin_trap();
            }
            if (!SplitWords(text)) {
                __builtin_trap();  // every reply reads back through the protocol's quoting
            }
        }
        start = end + 1;
    }

    // A quoted word reads back as itself.
    const std::string word(input.substr(0, std::min<std::size_t>(input.size(), 600)));
    const auto words = SplitWords(Quote(word));
    if (!words || words->size() != 1 || (*words)[0] != word) {
        __builtin_trap();
    }

    [[maybe_unused]] const auto users = NutUsers::Parse(input);
    return 0;
}
