#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "app/front_options.h"
#include "platform/settings_store.h"

// Which value a setting takes, as every program that shows one says it.
#define KORVEL_PRECEDENCE                                                                   \
    "the command line wins over the configuration file, the file over what users chose at " \
    "run time (kept in the state folder), and that over the defaults"

namespace korvel {

// korvel-monitord's settings as the administrator gives them. One rule decides which value
// a setting takes: the command line over the configuration file, the file over what users
// chose at run time (the SETTING page, the bus, upsrw; kept in the state folder), and that
// over the defaults. What the administrator set cannot be changed at run time.
class DaemonConfig {
public:
    static constexpr const char* kDefaultFile = "/etc/korvel-monitor/korvel-monitord.conf";
    static constexpr const char* kPrecedence = KORVEL_PRECEDENCE;

    // --config, else $KORVEL_CONFIG, else kDefaultFile.
    static std::filesystem::path FileFor(const FrontOptions& commandLine);
    // Reads the file (one named with --config must be there; the default one may not) and
    // puts `commandLine` over it. A line with a problem is passed over: its setting keeps
    // its default.
    static DaemonConfig Load(const FrontOptions& commandLine);

    const FrontOptions& Options() const { return m_options; }
    const std::filesystem::path& File() const { return m_file.File(); }
    // What reading the file found, each as "FILE:LINE: reason".
    const std::vector<std::string>& Problems() const { return m_problems; }
    // Problems() and what the files the settings name show: the listen addresses' form,
    // the NUT users file and the event program with their owners and modes.
    std::vector<std::string> Check() const;
    // The effective settings, one "key = value" line each, followed by where it came from;
    // `state` gives what users chose at run time.
    std::string Print(const SettingsStore& state) const;
    // The installed file's text: every key commented out, with its explanation.
    static std::string Template();

private:
    // "FILE:LINE" or "the command line" for a key set, "" for a default.
    std::string Where(std::string_view key) const;

    ConfigFile m_file;
    FrontOptions m_options;
    std::vector<std::string> m_problems;
    std::map<std::string, int, std::less<>> m_lines;  // the line that set each key
};

}  // namespace korvel
