#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvel::nut {

// The users of the network server, from a file in the format of NUT's upsd.users:
//
//   [name]
//       password = secret
//       upsmon primary          (or secondary; "master" and "slave" are the older words)
//       actions = FSD           (further actions)
//
// "upsmon secondary" lets a user log in; "upsmon primary" also take the primary role and
// set forced shutdown (FSD).
class NutUsers {
public:
    // Nothing, with `error` naming the line or the reason, for a file that cannot be read,
    // that group or other users may read (it holds passwords), or that is malformed.
    static std::optional<NutUsers> Load(const std::filesystem::path& file, std::string* error);
    static std::optional<NutUsers> Parse(std::string_view text, std::string* error);

    // Whether `user` with `password` may do `action` (LOGIN, PRIMARY or FSD). The password
    // is compared in constant time for its length.
    bool Allows(std::string_view user, std::string_view password, std::string_view action) const;
    std::size_t Count() const { return m_users.size(); }

private:
    struct User {
        std::string password;
        std::set<std::string, std::less<>> actions;
    };
    std::map<std::string, User, std::less<>> m_users;
};

}  // namespace korvel::nut
