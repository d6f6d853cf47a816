/*
 * Checks which files are refused because other users could change them, directly or through a
 * folder on the way. The test builds folders and files with chosen modes, links them across each
 * other, and compares the text of each refusal. A last step, run only as root, changes a folder's
 * owner.
 */
#include "platform/trusted_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

// Files that grant rights are opened by their path each time: a link, and every folder on
// the way to it and to what it names, must be root's (or the service's) alone to change.
TEST(TrustedFile, RefusesAFileOrFolderOthersMayChange) {
    test::TempDir dir;
    const auto made = [&](const std::string& name, mode_t mode, bool folder = false) {
        const auto path = dir.Path() / name;
        if (folder) {
            std::filesystem::create_directory(path);
        } else {
            std::ofstream(path) << "x\n";
        }
        // The mode is set after creation because the umask would strip bits from one given at
        // creation, such as group or world write.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const auto good = made("good", 0644);
    const auto open = made("open", 0777, true);
    // In a sticky folder only the owner of an entry, the owner of the folder or root may rename or
    // delete it, so its file is accepted although every user can write to the folder.
    const auto sticky = made("sticky", 01777, true);
    const auto closed = made("closed", 0755, true);
    std::ofstream(closed / "file") << "x\n";
    std::ofstream(open / "file") << "x\n";
    // The target is accepted on its own, but anyone who can write to the folder holding the link
    // could point it elsewhere.
    std::filesystem::create_symlink(good, open / "link");
    // The reverse case: the link sits in a closed folder, but its target lies in an open one, and
    // that folder is the one named in the refusal.
    std::filesystem::create_symlink(open / "file", closed / "link");
    std::ofstream(sticky / "file") << "x\n";

    struct Case {
        std::filesystem::path file;
        std::string refusal;  // empty: trusted
    };
    const std::vector<Case> cases{
        {good, ""},
        {closed / "file", ""},
        {sticky / "file", ""},
        {made("group", 0664), "other users can change it (writable by its group)"},
        {made("world", 0646), "other users can change it (writable by every user)"},
        {open / "file",
         "other users can change the folder " + open.string() + " (writable by every user)"},
        {open / "link",
         "other users can change the folder " + open.string() + " (writable by every user)"},
        {closed / "link",
         "other users can change the folder " + open.string() + " (writable by every user)"},
        {dir.Path() / "missing", "cannot be found: No such file or directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrustedFile::Check(c.file).Describe(), c.refusal) << c.file;
    }
    if (::geteuid() == 0) {  // only root gives files away
        constexpr uid_t kNobody = 65534;
        // A group of -1 leaves the group unchanged, so the owner is the only difference from the
        // accepted case above. This has to follow the loop, which expects the same file to pass.
        ASSERT_EQ(::chown(closed.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(
            TrustedFile::Check(closed / "file").Describe(),
            "other users can change the folder " + closed.string() + " (owned by another user)");
    }
}

}  // namespace
}  // namespace korvel
