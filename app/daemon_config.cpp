/*
 * Works out the daemon's settings from the configuration file and the command line, and remembers
 * where each one was set. Load gathers the good lines of the file in one set of options, then lays
 * the command line over them key by key; `setBy` records the origin, and a key absent from it is
 * at its default. Checking and printing work from that result. What users chose at run time is not
 * merged in here: the printout looks it up, and only for keys that neither source set.
 */
#include "app/daemon_config.h"

#include <cstdlib>

#include "app/config_keys.h"
#include "hooks/event_hooks.h"
#include "nut/nut_users.h"
#include "platform/listen_address.h"
#include "platform/port_map.h"

namespace korvel {
namespace {

// The same words that FrontOptions::Parse stores in `setBy`; Where compares against them, so the
// two must change together.
constexpr std::string_view kCommandLine = "on the command line";

// The option parser's reason, in the file's words: the key, not the option.
std::string AsKey(std::string reason) {
    // "--history-days takes days ..." becomes "history-days takes days ..."; dashes further on in
    // the reason stay.
    if (reason.rfind("--", 0) == 0) {
        reason.erase(0, 2);
    }
    return reason;
}

}  // namespace

std::filesystem::path DaemonConfig::FileFor(const FrontOptions& commandLine) {
    if (commandLine.config) {
        return *commandLine.config;
    }
    // A variable set to nothing counts as unset.
    const char* environment = std::getenv("KORVEL_CONFIG");
    return environment != nullptr && *environment != '\0' ? environment : kDefaultFile;
}

DaemonConfig DaemonConfig::Load(const FrontOptions& commandLine) {
    DaemonConfig config;
    config.m_file = ConfigFile::Read(FileFor(commandLine));
    config.m_problems = config.m_file.Problems();
    // Only a file named with --config has to exist. One named by $KORVEL_CONFIG may be absent,
    // like the default one.
    if (config.m_file.Missing() && commandLine.config) {
        config.m_problems.push_back(config.File().string() + ": no such file");
    }
    FrontOptions fromFile;
    for (const ConfigFile::Entry& entry : config.m_file.Entries()) {
        const std::string where = config.m_file.Where(entry.line);
        const ConfigKey* key = ConfigKey::Named(entry.key);
        if (key == nullptr) {
            config.m_problems.push_back(where + ": unknown key \"" + entry.key + "\"");
            continue;
        }
        if (const auto first = config.m_lines.find(entry.key); first != config.m_lines.end()) {
            config.m_problems.push_back(where + ": " + entry.key + " is set again (first at line " +
                                        std::to_string(first->second) + ")");
            continue;
        }
        const auto arguments = key->Arguments(entry.value);
        if (!arguments) {
            config.m_problems.push_back(where + ": " + entry.key + " takes yes or no, not \"" +
                                        entry.value + "\"");
            continue;
        }
        // The first word stands in for the program's name, which the parser skips. All words must
        // be in place before their addresses are taken, as a growing vector would move the strings
        // and leave argv dangling.
        std::vector<std::string> words{"korvel-monitord"};
        words.insert(words.end(), arguments->begin(), arguments->end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const Expected<FrontOptions> parsed =
            FrontOptions::Parse(static_cast<int>(words.size()), argv.data(), {.network = true});
        if (!parsed) {
            config.m_problems.push_back(where + ": " + AsKey(parsed.Error().reason));
            continue;
        }
        // Only this key's member is taken: the rest of `parsed` is defaults, which would undo the
        // lines read before.
        key->Copy(*parsed, fromFile);
        config.m_lines.emplace(entry.key, entry.line);
    }
    // Over the file, the command line: its own settings, and every key it gave.
    config.m_options = commandLine;
    for (const ConfigKey& key : kConfigKeys) {
        // A key given on the command line replaces the file's value whole, lists included:
        // --nut-listen does not add to the file's addresses. For a key in neither place, the copy
        // brings the default and no origin is noted.
        if (!commandLine.setBy.contains(key.name)) {
            key.Copy(fromFile, config.m_options);
            if (const auto line = config.m_lines.find(key.name); line != config.m_lines.end()) {
                config.m_options.setBy[std::string(key.name)] =
                    "in " + config.m_file.Where(line->second);
            }
        }
    }
    return config;
}

std::string DaemonConfig::Where(std::string_view key) const {
    const auto set = m_options.setBy.find(key);
    if (set == m_options.setBy.end()) {
        return {};
    }
    // Load stores "in FILE:LINE"; dropping the three characters of "in " leaves "FILE:LINE".
    return set->second == kCommandLine ? "the command line" : set->second.substr(3);
}

std::vector<std::string> DaemonConfig::Check() const {
    std::vector<std::string> problems = m_problems;
    const FrontOptions& o = m_options;
    const auto problem = [&](std::string_view key, const std::string& reason) {
        problems.push_back(Where(key) + ": " + std::string(key) + " " + reason);
    };
    for (const auto& [key, addresses, port] :
         {std::tuple{"nut-listen", &o.nutListen, 3493}, {"http-listen", &o.httpListen, 9750}}) {
        for (const std::string& address : *addresses) {
            if (!ListenAddress::Parse(address, port)) {
                problem(key, address + ": expected ADDRESS[:PORT] or [IPV6]:PORT");
            }
        }
    }
    // The users are loaded only to hear what is wrong with the file, and then dropped. Warnings
    // are reported whether or not the load succeeds.
    if (o.nutUsers) {
        std::vector<std::string> warnings;
        if (const auto users = nut::NutUsers::Load(*o.nutUsers, &warnings); !users) {
            problem("nut-users", users.Error().Describe());
        }
        for (const std::string& warning : warnings) {
            problem("nut-users", warning);
        }
    }
    if (o.onEvent) {
        if (const auto program = hooks::EventHooks::ResolveProgram(*o.onEvent); !program) {
            problem("on-event", program.Error().Describe());
        }
    }
    return problems;
}

std::string DaemonConfig::Print(const SettingsStore& state) const {
    std::string text = "# korvel-monitord's settings: " + std::string(kPrecedence) + ".\n";
    for (const ConfigKey& key : kConfigKeys) {
        std::string value = key.Show(m_options);
        std::string origin = Where(key.name);
        // An origin means the administrator set the key, so the stored choice is asked for only
        // without one.
        if (origin.empty() && !key.stateKey.empty()) {
            if (const auto stored = state.Read(std::string(key.stateKey))) {
                value = std::to_string(*stored);
                origin = "state folder (" + state.FilePath().string() + ")";
            }
        }
        if (origin.empty()) {
            origin = "default";
            // This default depends on the environment, so the folder in effect is shown in place
            // of an empty value.
            if (key.name == "port-dir") {
                value = PortMap::ResolveDirectory(std::nullopt).string();
            } else if (value.empty() && !key.stateKey.empty()) {
                value = "0";
            }
        }
        // Gives "history-days = 30  # FILE:7", or "nut-users =  # default" for an empty value. The
        // '#' follows a blank, so ConfigFile would read the origin as a comment.
        text += std::string(key.name) + " =" + (value.empty() ? "" : " " + value) + "  # " +
                origin + "\n";
    }
    return text;
}

std::string DaemonConfig::Template() {
    std::string text =
        "# korvel-monitord's configuration (korvel-monitord.conf(5)). Each setting is one\n"
        "# \"key = value\" line; a '#' begins a comment. Every key is shown below, commented\n"
        "# out, with its default.\n"
        "#\n"
        "# The command line wins over this file, this file over what users chose at run\n"
        "# time (kept in the state folder), and that over the defaults.\n"
        "#\n"
        "# After a change: korvel-monitord --check-config, then\n"
        "# systemctl reload korvel-monitord.\n";
    for (const ConfigKey& key : kConfigKeys) {
        text += "\n";
        std::string_view help = key.help;
        while (!help.empty()) {
            const std::size_t end = help.find('\n');
            text += "# " + std::string(help.substr(0, end)) + "\n";
            help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
        }
        const std::string byDefault = key.Show(FrontOptions{});
        if (key.example != byDefault) {
            text += "# For instance: " + std::string(key.name) + " = " + std::string(key.example) +
                    "\n";
        }
        // No blank after the '#', unlike the lines of explanation: taking away that one character
        // leaves a setting ConfigFile can read.
        text +=
            "#" + std::string(key.name) + " =" + (byDefault.empty() ? "" : " " + byDefault) + "\n";
    }
    return text;
}

}  // namespace korvel
