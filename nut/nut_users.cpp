/*
 * Reads the user file into a table and answers who may do what. Load checks the file's kind,
 * ownership, permissions and size before reading it, and then Parse goes through the text line by
 * line, adding settings to the section it is in. A malformed line fails the whole file, while a
 * setting that can be skipped only adds a warning. Every later question goes through
 * Authenticated, so no right is looked up before the name and password match.
 */
#include "nut/nut_users.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "nut/nut_words.h"
#include "platform/small_file.h"
#include "platform/trusted_file.h"

namespace korvel::nut {
namespace {

// 1 << 20 is 1048576 bytes, the 1 MiB that the error message in Load names.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

std::string InCase(std::string text, int (*change)(int)) {
    for (char& c : text) {
        // The C case functions take only unsigned char values or EOF; a byte above 127 in a signed
        // char would be negative, which is undefined for them.
        c = static_cast<char>(change(static_cast<unsigned char>(c)));
    }
    return text;
}
std::string Upper(std::string text) {
    return InCase(std::move(text), &::toupper);
}
std::string Lower(std::string text) {
    return InCase(std::move(text), &::tolower);
}

bool SameInConstantTime(std::string_view a, std::string_view b) {
    // Every byte of the stored password is looked at whatever the guess, so the time taken
    // tells nothing of how much of it was right.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    // The loop runs over the first argument, so the stored password has to be that one. A shorter
    // guess is filled up with zero bytes. A longer one is caught by the length alone: for "abc"
    // against "abcd" the three bytes agree, and only the starting 1 makes the result false.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char guess = i < b.size() ? b[i] : '\0';
        difference |= static_cast<unsigned char>(a[i] ^ guess);
    }
    return difference == 0;
}

// The line up to its comment: a '#' outside quotes and not after a backslash.
std::string_view WithoutComment(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Skipping the next character keeps an escaped quote from opening or closing a quoted
        // part, and an escaped '#' from starting a comment.
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == '#' && !quoted) {
            return line.substr(0, i);
        }
    }
    return line;
}

// "key = value", "key=value", "key= value" and "key =value" as the same three words.
std::vector<std::string> SplitAssignment(const std::vector<std::string>& words) {
    std::vector<std::string> parts;
    bool assigned = false;  // a value after its '=' is kept as it stands: "a=b" is a password
    for (const std::string& word : words) {
        // Only the first '=' of the line splits. "password=a=b" becomes "password", "=", "a=b",
        // and "password = a=b" gives the same, because the flag is already set when the third word
        // comes. A line without '=', such as "upsmon primary", passes through unchanged.
        const auto eq = word.find('=');
        if (assigned || eq == std::string::npos || word == "=") {
            assigned = assigned || word == "=";
            parts.push_back(word);
            continue;
        }
        assigned = true;
        if (eq > 0) {
            parts.push_back(word.substr(0, eq));
        }
        parts.emplace_back("=");
        // "key=" adds no empty value, so the value may come as the next word; if none does, Parse
        // refuses the line.
        if (eq + 1 < word.size()) {
            parts.push_back(word.substr(eq + 1));
        }
    }
    return parts;
}

}  // namespace

Expected<NutUsers> NutUsers::Load(const std::filesystem::path& file,
                                  std::vector<std::string>* warnings) {
    const auto failure = [&file](const std::string& why) {
        return Failure{.reason = file.string() + ": " + why};
    };
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return failure(errno == ENOENT ? std::string("no such file")
                                       : Failure::OfErrno("cannot be looked at", errno).Describe());
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a plain file");
    }
    // It says who may power every host off: only root (or this service) may change it.
    if (Failure unsafe = TrustedFile::Check(file)) {
        return failure(unsafe.Describe());
    }
    // As NUT's own upsd.users (0640 root:nut): its group may read it when that group is
    // root's or the service's own, groups an administrator chose; never anyone else.
    const bool trustedGroup = info.st_gid == 0 || info.st_gid == ::getegid();
    // Only the read bits are looked at here. Mode 0640 passes with root's group and is refused
    // with an unrelated one; 0644 is refused whatever the group.
    if ((info.st_mode & S_IROTH) != 0 || ((info.st_mode & S_IRGRP) != 0 && !trustedGroup)) {
        return failure(
            std::string((info.st_mode & S_IROTH) != 0 ? "other users" : "the users of its group") +
            " can read it, and it holds passwords (chmod 600, or 640 with the group "
            "root or the service's own)");
    }
    // Checked before the read, so an oversized file is refused without being loaded.
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) {
        return failure("larger than 1 MiB");
    }
    const Expected<std::string> text = SmallFile::Read(file, kMaxFileBytes);
    if (!text) {
        return failure("cannot be read");
    }
    std::vector<std::string> ignored;
    Expected<NutUsers> users = Parse(*text, &ignored);
    if (warnings != nullptr) {
        for (const std::string& warning : ignored) {
            warnings->push_back(file.string() + ": " + warning);
        }
    }
    if (!users) {
        return failure(users.Error().reason);
    }
    return users;
}

Expected<NutUsers> NutUsers::Parse(std::string_view text, std::vector<std::string>* warnings) {
    NutUsers users;
    // Points at the section being filled, null before the first one. Elements of a std::map stay
    // where they are when others are added, so it remains valid as the table grows.
    User* current = nullptr;
    int lineNumber = 0;
    for (const std::string_view piece : SmallFile::Lines(text)) {
        const std::string line(piece);
        // Counted before blank and comment lines are skipped, so they count towards the number in
        // a message.
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        const auto fail = [&](const std::string& why) { return Failure{.reason = where + why}; };
        const auto ignore = [&](const std::string& why) {
            if (warnings != nullptr) {
                warnings->push_back(where + why);
            }
        };
        const auto words = SplitWords(WithoutComment(line));
        if (!words) {
            return fail("unbalanced quote");
        }
        if (words->empty()) {
            continue;
        }
        const std::string& first = (*words)[0];
        if (first.front() == '[') {
            // Three characters is the shortest section, one letter in brackets, so "[]" is
            // refused. A name with a blank is split into two words and refused as well.
            if (words->size() != 1 || first.size() < 3 || first.back() != ']') {
                return fail("a section is [name]");
            }
            // Creates the user or reopens an earlier one of the same name; a repeated section adds
            // to its actions and commands, and a later password replaces the first. A section
            // without a password still makes a user, but one that can never be authenticated.
            current = &users.m_users[first.substr(1, first.size() - 2)];
            continue;
        }
        if (current == nullptr) {
            return fail("a setting before the first [user] section");
        }
        std::vector<std::string> parts = SplitAssignment(*words);
        const std::string key = Lower(parts[0]);
        // "upsmon primary" is also written "upsmon = primary".
        if (parts.size() >= 2 && parts[1] == "=") {
            // With the '=' gone, the key is at 0 and its values start at 1 in both spellings,
            // which the branches below rely on. Only upsmon may leave the '=' out.
            parts.erase(parts.begin() + 1);
        } else if (key != "upsmon") {
            return fail("expected key = value");
        }
        if (parts.size() < 2) {
            return fail("expected key = value");
        }
        if (key == "upsmon") {
            const std::string role = Lower(parts[1]);
            // An unknown role or an extra word costs only this line: the user gets no right from
            // it, and the rest of the file still counts.
            if (parts.size() != 2 ||
                (role != "primary" && role != "master" && role != "secondary" && role != "slave")) {
                ignore("upsmon takes primary or secondary; ignored");
                continue;
            }
            // Either role brings LOGIN; only primary, or its older word, adds PRIMARY and FSD.
            current->actions.insert("LOGIN");
            if (role == "primary" || role == "master") {
                current->actions.insert("PRIMARY");
                current->actions.insert("FSD");
            }
        } else if (key == "password") {
            // An unquoted "my secret" arrives as two values. Refusing it keeps a password from
            // being cut at the blank without notice.
            if (parts.size() != 2) {
                return fail("a password with blanks must be in quotes");
            }
            current->password = parts[1];
        } else if (key == "actions") {
            for (std::size_t i = 1; i < parts.size(); ++i) {
                // Stored in upper case, since Allows compares exactly and the session asks in
                // upper case: "actions = set" grants SET.
                current->actions.insert(Upper(parts[i]));
            }
        } else if (key == "instcmds") {
            for (std::size_t i = 1; i < parts.size(); ++i) {
                current->commands.insert(Lower(parts[i]));
            }
        } else if (key == "allowfrom") {
            ignore("allowfrom is no longer used (a firewall decides who may connect); ignored");
        } else {
            ignore("unknown setting " + parts[0] + "; ignored");
        }
    }
    return users;
}

const NutUsers::User* NutUsers::Authenticated(std::string_view user,
                                              std::string_view password) const {
    const auto found = m_users.find(user);
    // An empty stored password matches nobody. Without this test, a user whose section sets none
    // would be let in with an empty password.
    if (found == m_users.end() || found->second.password.empty() ||
        !SameInConstantTime(found->second.password, password)) {
        return nullptr;
    }
    return &found->second;
}

bool NutUsers::Allows(std::string_view user, std::string_view password,
                      std::string_view action) const {
    const User* found = Authenticated(user, password);
    return found != nullptr && found->actions.contains(action);
}

bool NutUsers::AllowsCommand(std::string_view user, std::string_view password,
                             std::string_view command) const {
    const User* found = Authenticated(user, password);
    // Commands are stored in lower case, so the one asked for is lowered too. "all" stands for
    // every command but gives none of the actions.
    return found != nullptr && (found->commands.contains("all") ||
                                found->commands.contains(Lower(std::string(command))));
}

}  // namespace korvel::nut
