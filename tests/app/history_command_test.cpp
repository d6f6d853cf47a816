#include "app/history_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

    const auto [missingStatus, missingText] = Events(dir.Path() / "history.db");
    EXPECT_EQ(missingStatus, 1);
    EXPECT_NE(missingText.find("no history at"), std::string::npos) << missingText;

    const auto folder = dir.Path() / "folder.db";
    std::filesystem::create_directory(folder);
    const auto [folderStatus, folderText] = Events(folder);
    EXPECT_EQ(folderStatus, 1);
    EXPECT_NE(folderText.find("cannot read the history at " + folder.string()), std::string::npos)
        << folderText;
}

}  // namespace
}  // namespace korvel
