#include "app/front_options.h"

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/debug_trace.h"
#include "platform/port_map.h"

namespace korvel {
namespace {

enum : int {
    kHeadless = 1,
    kPort,
    kPortDir,
    kSimulate,
    kScenario,
    kDryRun,
    kDebug,
    kHelp,
    kVersion,
    kNutListen,
    kNutUsers,
    kHostSync
};

constexpr int kMaxHostSyncSeconds = 3600;

std::optional<int> ParsePort(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < PortMap::kFirstPort ||
        port > PortMap::kLastPort) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::variant<FrontOptions, int> FrontOptions::Start(int argc, char** argv, Accepts accepts,
                                                    const char* program, const char* usage) {
    std::string error;
    auto options = Parse(argc, argv, accepts, &error);
    if (!options) {
        std::fprintf(stderr, "%s: %s (see --help)\n", program, error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (options->version) {
        std::printf("%s %s\n", program, KORVEL_VERSION);
        return 0;
    }
    if (options->debug) {
        DebugTrace::ToStderr();
    }
    return *options;
}

std::optional<FrontOptions> FrontOptions::Parse(int argc, char** argv, Accepts accepts,
                                                std::string* error) {
    const option all[] = {
        {"headless", no_argument, nullptr, kHeadless},
        {"port", required_argument, nullptr, kPort},
        {"port-dir", required_argument, nullptr, kPortDir},
        {"simulate", no_argument, nullptr, kSimulate},
        {"scenario", required_argument, nullptr, kScenario},
        {"dry-run-poweroff", no_argument, nullptr, kDryRun},
        {"debug", no_argument, nullptr, kDebug},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"nut-listen", required_argument, nullptr, kNutListen},
        {"nut-users", required_argument, nullptr, kNutUsers},
        {"host-sync", required_argument, nullptr, kHostSync},
        {nullptr, 0, nullptr, 0},
    };
    FrontOptions o;
    opterr = 0;
    optind = 1;
    int opt;
    while ((opt = getopt_long(argc, argv, "", all, nullptr)) != -1) {
        const bool network = opt == kNutListen || opt == kNutUsers || opt == kHostSync;
        if ((opt == kHeadless && !accepts.headless) || (opt == kPort && !accepts.port) ||
            (network && !accepts.network)) {
            opt = '?';
        }
        switch (opt) {
            case kHeadless:
                o.headless = true;
                break;
            case kPort:
                o.port = ParsePort(optarg);
                if (!o.port) {
                    *error =
                        std::string("--port takes a number from 1 to 256, not \"") + optarg + "\"";
                    return std::nullopt;
                }
                break;
            case kPortDir:
                o.portDir = optarg;
                break;
            case kSimulate:
                o.simulate = true;
                break;
            case kScenario:
                o.scenario = optarg;
                break;
            case kDryRun:
                o.dryRun = true;
                break;
            case kDebug:
                o.debug = true;
                break;
            case kHelp:
                o.help = true;
                break;
            case kVersion:
                o.version = true;
                break;
            case kNutListen:
                o.nutListen.emplace_back(optarg);
                break;
            case kNutUsers:
                o.nutUsers = optarg;
                break;
            case kHostSync: {
                const std::string_view text(optarg);
                int seconds = -1;
                const auto [end, failed] =
                    std::from_chars(text.data(), text.data() + text.size(), seconds);
                if (failed != std::errc() || end != text.data() + text.size() || seconds < 0 ||
                    seconds > kMaxHostSyncSeconds) {
                    *error = std::string("--host-sync takes seconds from 0 to 3600, not \"") +
                             optarg + "\"";
                    return std::nullopt;
                }
                o.hostSyncSeconds = seconds;
                break;
            }
            default:
                *error = std::string("bad option: ") + argv[optind - 1];
                return std::nullopt;
        }
    }
    if (optind < argc) {
        *error = std::string("unexpected argument: ") + argv[optind];
        return std::nullopt;
    }
    return o;
}

}  // namespace korvel
