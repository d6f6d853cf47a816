#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

// The command line common to the fronts: --port-dir, --simulate, --scenario,
// --dry-run-poweroff, --debug, --help and --version, plus --port (korvel-status) and
// --headless (korvel-monitor) where the front takes them.
struct FrontOptions {
    struct Accepts {
        bool port = false;
        bool headless = false;
        bool network = false;  // the NUT server's options
    };

    bool headless = false;
    bool simulate = false;
    bool dryRun = false;
    bool debug = false;
    bool help = false;
    bool version = false;
    std::optional<int> port;
    std::string scenario = "default";
    std::optional<std::string> portDir;
    std::vector<std::string> nutListen;  // where the NUT server listens; empty: no server
    std::optional<std::string> nutUsers;
    int hostSyncSeconds = 15;

    // Nothing, with `error` set to a one-line reason, for a bad option or value.
    static std::optional<FrontOptions> Parse(int argc, char** argv, Accepts accepts,
                                             std::string* error);

    // What every front does first: a bad option gets one line on stderr and status 2,
    // --help the usage and --version "PROGRAM VERSION" with status 0, --debug the traces on
    // stderr. The options, or the exit status when the front is done.
    static std::variant<FrontOptions, int> Start(int argc, char** argv, Accepts accepts,
                                                 const char* program, const char* usage);
};

}  // namespace korvel
