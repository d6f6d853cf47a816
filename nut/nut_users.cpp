#include "nut/nut_users.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "nut/nut_words.h"

namespace korvel::nut {
namespace {

constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

bool SameInConstantTime(std::string_view a, std::string_view b) {
    // Every byte of the stored password is looked at whatever the guess, so the time taken
    // tells nothing of how much of it was right.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char guess = i < b.size() ? b[i] : '\0';
        difference |= static_cast<unsigned char>(a[i] ^ guess);
    }
    return difference == 0;
}

}  // namespace

std::optional<NutUsers> NutUsers::Load(const std::filesystem::path& file, std::string* error) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = file.string() + ": no such file";
        return std::nullopt;
    }
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        *error = file.string() +
                 ": other users can read it, and it holds passwords (chmod 600, or 640 for a "
                 "group of the service's own)";
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) {
        *error = file.string() + ": larger than 1 MiB";
        return std::nullopt;
    }
    std::ifstream in(file);
    if (!in) {
        *error = file.string() + ": cannot be read";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    auto users = Parse(text.str(), &why);
    if (!users) {
        *error = file.string() + ": " + why;
    }
    return users;
}

std::optional<NutUsers> NutUsers::Parse(std::string_view text, std::string* error) {
    NutUsers users;
    User* current = nullptr;
    int lineNumber = 0;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        const auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
            return std::nullopt;
        };
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        const auto words = SplitWords(line);
        if (!words) {
            return fail("unbalanced quote");
        }
        if (words->empty()) {
            continue;
        }
        const std::string& first = (*words)[0];
        if (first.front() == '[') {
            if (words->size() != 1 || first.size() < 3 || first.back() != ']') {
                return fail("a section is [name]");
            }
            current = &users.m_users[first.substr(1, first.size() - 2)];
            continue;
        }
        if (current == nullptr) {
            return fail("a setting before the first [user] section");
        }
        // "key = value" may also come as "key=value".
        std::vector<std::string> parts;
        for (const std::string& word : *words) {
            if (const auto eq = word.find('='); eq != std::string::npos && word != "=") {
                if (eq > 0) {
                    parts.push_back(word.substr(0, eq));
                }
                parts.emplace_back("=");
                if (eq + 1 < word.size()) {
                    parts.push_back(word.substr(eq + 1));
                }
            } else {
                parts.push_back(word);
            }
        }
        const std::string key = parts[0];
        if (key == "upsmon") {
            if (parts.size() != 2) {
                return fail("upsmon takes primary or secondary");
            }
            const std::string role = parts[1];
            current->actions.insert("LOGIN");
            if (role == "primary" || role == "master") {
                current->actions.insert("PRIMARY");
                current->actions.insert("FSD");
            } else if (role != "secondary" && role != "slave") {
                return fail("upsmon takes primary or secondary");
            }
            continue;
        }
        if (parts.size() < 3 || parts[1] != "=") {
            return fail("expected key = value");
        }
        if (key == "password") {
            if (parts.size() != 3) {
                return fail("a password with blanks must be in quotes");
            }
            current->password = parts[2];
        } else if (key == "actions") {
            for (std::size_t i = 2; i < parts.size(); ++i) {
                current->actions.insert(Upper(parts[i]));
            }
        } else if (key != "instcmds") {
            return fail("unknown setting " + key);
        }
    }
    return users;
}

bool NutUsers::Allows(std::string_view user, std::string_view password,
                      std::string_view action) const {
    const auto found = m_users.find(user);
    if (found == m_users.end() || found->second.password.empty()) {
        return false;
    }
    const bool passwordOk = SameInConstantTime(found->second.password, password);
    return passwordOk && found->second.actions.contains(action);
}

}  // namespace korvel::nut
