#include "app/text_views.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/journal.h"
#include "tests/support/file_text.h"

namespace korvel {
namespace {

using test::ReadAll;

// What a headless monitor writes for one event of each kind, on a terminal and where its
// streams are the journal: there every line has its priority, and what the journal has as
// an entry of its own, or no one at a server reads, is not written again.
TEST(TextViews, WhereTheStreamsAreTheJournalEachEventIsThereOnceWithItsPriority) {
    struct Case {
        JournalStreams journal;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{},
         "port: COM 1  is  Connected\n"
         "warning: Korvel module not answering\n"
         "log warning: 2026/12/16 10:13:02  DC Input Off\n"
         "tray: icon 208: DC Input: Off\n"
         "warning: Korvel: DC Input Off\n"
         "sheet: pops up (a pack is low or hot)\n",
         "korvel-monitord: no single-instance lock: denied\n"
         "korvel-monitord: Shutdown: Can't shut computer down\n"},
        {{.out = true, .err = true},
         "<6>port: COM 1  is  Connected\n"
         "<4>warning: Korvel module not answering\n",
         "<4>korvel-monitord: no single-instance lock: denied\n"},
    };
    for (const Case& c : cases) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        {
            TextViews views(out, err, "korvel-monitord", c.journal);
            views.SetPortStatus("COM 1  is  Connected", {});
            views.ShowNotice("Korvel module not answering", Notice::kModuleLost);
            views.AddLine("   2026/12/16   -  10:13:02\n   DC Input Off", CSysLog::kWarning);
            views.SetTrayIcon(208, "DC Input: Off");
            views.ShowBalloon("Korvel", "DC Input Off", TrayView::kWarning, 0);
            views.PopUp();
            views.Note("no single-instance lock: denied");
            views.MessageBox("Can't shut computer down", "Shutdown");
        }
        EXPECT_EQ(ReadAll(out), c.out);
        EXPECT_EQ(ReadAll(err), c.err);
    }
}

// The entries carry the program's own name, as systemd's lines of its standard streams do:
// `journalctl -t korvel-monitord` finds the service's events beside its other lines.
TEST(Journal, AnEntryCarriesTheProgramsOwnNameAsIdentifier) {
    EXPECT_EQ(Journal::Entry("DC Input Off", Journal::kWarning, {"KORVEL_EVENT=dc-off"}),
              (std::vector<std::string>{"MESSAGE=DC Input Off", "PRIORITY=4",
                                        "SYSLOG_IDENTIFIER=app_tests", "KORVEL_EVENT=dc-off"}));
}

// systemd names the journal's stream by device and inode; any other file is not it.
TEST(Journal, AStreamIsTheJournalsOnlyWhenJournalStreamNamesIt) {
    std::FILE* stream = std::tmpfile();
    std::FILE* other = std::tmpfile();
    struct stat info {};
    ASSERT_EQ(::fstat(fileno(stream), &info), 0);
    const std::string named = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    ::setenv("JOURNAL_STREAM", named.c_str(), 1);
    EXPECT_TRUE(Journal::IsStream(fileno(stream)));
    EXPECT_FALSE(Journal::IsStream(fileno(other)));
    ::setenv("JOURNAL_STREAM", "garbage", 1);
    EXPECT_FALSE(Journal::IsStream(fileno(stream)));
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(Journal::IsStream(fileno(stream)));
    std::fclose(stream);
    std::fclose(other);
}

}  // namespace
}  // namespace korvel
