#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace korvel::nut {

// The users of the network server, from a file in the format of NUT's upsd.users, read as
// upsd reads it (keys and roles in any case, "key = value" or "key=value"):
//
//   [name]
//       password = secret
//       upsmon primary          (or secondary; "master" and "slave" are the older words)
//       actions = SET FSD       (further actions)
//       instcmds = beeper.disable   (instant commands the user may run, or "all")
//
// "upsmon secondary" lets a user log in; "upsmon primary" also take the primary role and
// set forced shutdown (FSD). "actions = SET" lets a user change writable variables.
class NutUsers {
public:
    // The users, or why not, naming the line or the reason: a file that cannot be read,
    // that others may read (it holds passwords; its group may, when that is root's group or
    // the service's own), or that is malformed. `warnings` gets what upsd would ignore.
    static Expected<NutUsers> Load(const std::filesystem::path& file,
                                   std::vector<std::string>* warnings = nullptr);
    static Expected<NutUsers> Parse(std::string_view text,
                                    std::vector<std::string>* warnings = nullptr);

    // Whether `user` with `password` may do `action` (LOGIN, PRIMARY, FSD, SET). The
    // password is compared in constant time for its length.
    bool Allows(std::string_view user, std::string_view password, std::string_view action) const;
    // Whether `user` with `password` may run the instant command `command`.
    bool AllowsCommand(std::string_view user, std::string_view password,
                       std::string_view command) const;
    // Whether `user` is a user with the password `password`, whatever its rights.
    bool Knows(std::string_view user, std::string_view password) const {
        return Authenticated(user, password) != nullptr;
    }
    std::size_t Count() const { return m_users.size(); }

private:
    struct User {
        std::string password;
        std::set<std::string, std::less<>> actions;   // upper case
        std::set<std::string, std::less<>> commands;  // lower case; "all" for every one
    };
    const User* Authenticated(std::string_view user, std::string_view password) const;

    std::map<std::string, User, std::less<>> m_users;
};

}  // namespace korvel::nut
