#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/front_options.h"

namespace korvel {

// One key of the daemon's configuration file: the command-line option it stands for (the
// file's value is read as that option's argument, so both take the same values and say the
// same about a bad one), where it lands in the options, and what the installed file says of
// it. The keys are the daemon's options that are not for development.
struct ConfigKey {
    using Field = std::variant<std::vector<std::string> FrontOptions::*,
                               std::optional<std::string> FrontOptions::*, int FrontOptions::*,
                               std::optional<int> FrontOptions::*, bool FrontOptions::*>;

    std::string_view name;    // in the file
    std::string_view option;  // on the command line, without "--"
    Field field;
    // A yes/no key for a flag that says no ("wall = no" is --no-wall).
    bool negated = false;
    // The state folder's settings key that users' changes are stored under, if any.
    std::string_view stateKey = {};
    std::string_view example;  // the commented-out value the installed file shows
    std::string_view help;     // its lines of explanation there

    // The value as the file writes it.
    std::string Show(const FrontOptions& options) const;
    // The command-line arguments the file's `value` stands for; nothing when it is no
    // value of this key (a yes/no key's other words).
    std::optional<std::vector<std::string>> Arguments(std::string_view value) const;
    void Copy(const FrontOptions& from, FrontOptions& to) const;
    // The key that stands for command-line option `option`, if any.
    static const ConfigKey* ForOption(std::string_view option);
    static const ConfigKey* Named(std::string_view name);
};

extern const std::array<ConfigKey, 15> kConfigKeys;

}  // namespace korvel
