// Feeds arbitrary request lines to one NUT session (and the users-file reader), and checks
// that every reply is a well-formed protocol line and that quoting reads back as itself.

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
        std::string error;
        users = NutUsers::Parse("[admin]\npassword = pw\nupsmon primary\n", &error);
        status.answering = true;
        status.snapshot.present = {true, true};
    }
    ModuleStatus Status() const override { return status; }
    const NutUsers* Users() const override { return &*users; }
    void SetForcedShutdown(const std::string&) override {}
    int Logins() const override { return 0; }
    std::vector<std::string> LoggedInPeers() const override { return {"::1"}; }

    ModuleStatus status;
    std::optional<NutUsers> users;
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
        for (const std::string& reply : session.Handle(line).lines) {
            // One line each: a newline inside a reply would be read as another reply.
            if (reply.empty() || reply.find('\n') != std::string::npos) {
                __builtin_trap();
            }
            if (!SplitWords(reply)) {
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

    std::string error;
    [[maybe_unused]] const auto users = NutUsers::Parse(input, &error);
    return 0;
}
