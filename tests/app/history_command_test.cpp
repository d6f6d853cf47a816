#include "app/history_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

// Runs korvel-status --events on `database`; the exit status and what went to stderr.
std::pair<int, std::string> Events(const std::filesystem::path& database) {
    FrontOptions options;
    options.events = true;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = HistoryCommand::Run(options, database, 0, out, err);
    std::string text(4096, '\0');
    std::rewind(err);
    text.resize(std::fread(text.data(), 1, text.size(), err));
    std::fclose(out);
    std::fclose(err);
    return {status, text};
}

// A state folder the file system will not let it into, or a database it may not read,
// is a clear line and status 1, never an exception out of main.
TEST(HistoryCommand, FileSystemRefusalsAreALineAndStatusOne) {
    test::TempDir dir;
    std::filesystem::create_symlink(dir.Path() / "loop", dir.Path() / "loop");
    const auto looped = dir.Path() / "loop" / "history.db";
    EXPECT_EQ(Events(looped),
              (std::pair<int, std::string>{1, "korvel-status: cannot read the history at " +
                                                  looped.string() +
                                                  ": Too many levels of symbolic links\n"}));

    const auto missing = dir.Path() / "history.db";
    EXPECT_EQ(Events(missing).first, 1);
    EXPECT_NE(Events(missing).second.find("no history at"), std::string::npos);

    std::filesystem::create_directory(dir.Path() / "folder.db");
    const auto folder = dir.Path() / "folder.db";
    EXPECT_EQ(Events(folder).first, 1);
    EXPECT_NE(Events(folder).second.find("cannot read the history at " + folder.string()),
              std::string::npos)
        << Events(folder).second;
}

}  // namespace
}  // namespace korvel
