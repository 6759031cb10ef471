// Help, About and Run Kestro.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base/abort.h"
#include "base/state.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "tests/ui/ui_world.h"
#include "ui/handoff.h"
#include "ui/maindlg.h"

namespace {

// Each test runs on freshly prepared program state and releases it afterwards.
class Handoff : public ::testing::Test {
protected:
    void SetUp() override { PrepareProgram(); }
    void TearDown() override { ReleaseProgram(); }
};

// Builds the expected help text by putting the name where the catalogue text's first "%s" stands,
// assuming the text has one.
std::string HelpFor(const std::string &name)
{
    std::string help = Catalogue(MSG_HELP);
    return help.replace(help.find("%s"), 2, name);
}

TEST_F(Handoff, HelpNamesTheWholeFileName)
{
    std::string name30 = "a-rather-long-setup-name30.exe";
    struct Case {
        std::string path, name;
    } cases[] = {
        {"C:\\kits\\sample.exe", "sample.exe"},
        {"C:\\kits\\" + name30, name30},  // longer than the intro text allows, shown in full
        {"C:/kits/slashed.exe", "slashed.exe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // ShowHelp takes the name from ExePath, after the last backslash or slash, as the slashed
        // row shows.
        lstrcpyA(ExePath, c.path.c_str());
        // The count is taken first so that each row checks for exactly one new box.
        size_t before = TranscriptLines("box ").size();
        ShowHelp();
        auto boxes = TranscriptLines("box ");
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(Field(boxes.back(), "text"), HelpFor(c.name));
        EXPECT_EQ(Field(boxes.back(), "caption"), "Kestro Self-Extractor");
        EXPECT_EQ(BoxType(boxes.back()), MB_OK) << boxes.back();
    }
    // The text quotes the button and field names as they stand.
    EXPECT_NE(HelpFor("x").find("press the \"Unzip\" button."), std::string::npos);
}

// A 250-character name makes the help text longer than its buffer, so the name is cut to leave
// FORMAT_BUFFER_SIZE - 1 characters in all.
TEST_F(Handoff, HelpCutsANameTooLongForItsBuffer)
{
    std::string name(250, 'n');
    lstrcpyA(ExePath, ("C:\\" + name).c_str());
    ShowHelp();
    std::string shown = BoxTexts().back();
    std::string fixed = HelpFor("");
    ASSERT_EQ(shown.size(), (size_t)FORMAT_BUFFER_SIZE - 1);
    // HelpFor("") is the fixed text with "%s" removed, so kept is the room left over for the name.
    size_t kept = FORMAT_BUFFER_SIZE - 1 - fixed.size();
    EXPECT_EQ(shown, HelpFor(name.substr(0, kept)));
}

// FormatWithName writes at most size bytes including the NUL, cuts only the name and returns the
// length written. At size 16, "Unzipping " (10) leaves 5 characters: "repor".
TEST_F(Handoff, FormatWithNameNeverWritesPastItsBuffer)
{
    struct Case {
        int size;
        const char *format, *name, *expected;
    } cases[] = {
        {32, "Unzipping %s", "report.txt", "Unzipping report.txt"},
        {16, "Unzipping %s", "report.txt", "Unzipping repor"},
        {11, "Unzipping %s", "report.txt", "Unzipping "},
        {12, "[%s]", "abcdefghijkl", "[abcdefghi]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        char buffer[64];
        // Filling with '#' lets the loop below find any byte written at or beyond size.
        memset(buffer, '#', sizeof buffer);
        int length = FormatWithName(buffer, c.size, c.format, c.name);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(length, (int)strlen(c.expected));
        for (int i = c.size; i < (int)sizeof buffer; i++) ASSERT_EQ(buffer[i], '#') << "byte " << i;
    }
    // A double-byte character is never split by the cut.
    HostSetCodePages(932, 932);
    char buffer[8];
    FormatWithName(buffer, 8, "<%s>", "ab\x82\xA0" "cd");
    EXPECT_STREQ(buffer, "<ab\x82\xA0" "c>");
    FormatWithName(buffer, 7, "<%s>", "ab\x82\xA0" "cd");
    EXPECT_STREQ(buffer, "<ab\x82\xA0>");
    FormatWithName(buffer, 6, "<%s>", "ab\x82\xA0" "cd");
    EXPECT_STREQ(buffer, "<ab>");
}

TEST_F(Handoff, AboutShowsTheNoticeAsItStands)
{
    std::string notice = Catalogue(MSG_ABOUT);
    // The notice is shown through a format call without arguments, so a '%' in it would be read as
    // a conversion.
    EXPECT_EQ(notice.find('%'), std::string::npos) << "used as a format without arguments";
    EXPECT_LT(notice.size(), 512u);
    // 66 is the length of the expected opening, including its newline.
    EXPECT_EQ(notice.compare(0, 66, "This self-extracting Zip file was created by\nKestro Self-Extractor"), 0);
    ShowAbout(NULL);
    auto boxes = TranscriptLines("box ");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Field(boxes[0], "text"), notice);
    EXPECT_EQ(Field(boxes[0], "caption"), "Kestro Self-Extractor");
    EXPECT_EQ(BoxType(boxes[0]), MB_OK) << boxes[0];
}

const char *const ABSENT = nullptr;

// The registry command is kept up to its program path, which is quoted or ends at the first blank.
// Any arguments are dropped, and the quoted path of the stub is added.
TEST_F(Handoff, RunArchiverCommands)
{
    // 3 + 257 = 260 characters has no blank, so the whole value is the program path.
    std::string value260 = "C:\\" + std::string(257, 'k');  // fits 261 bytes with its NUL
    std::string value261 = "C:\\" + std::string(258, 'k');
    struct Case {
        const char *what;
        bool shift;
        const char *value;
        DWORD flags;
        UINT execResult;
        BOOL started;
        std::string command;  // empty: nothing run, the not-found box instead
    } cases[] = {
        {"path and argument", false, "C:\\Kestro\\kestro.exe \"%1\"", 0, 33, TRUE,
         "C:\\Kestro\\kestro.exe \"C:\\kits\\sample.exe\""},
        {"several arguments", false, "C:\\Kestro\\kestro.exe /open %1 /x", 0, 33, TRUE,
         "C:\\Kestro\\kestro.exe \"C:\\kits\\sample.exe\""},
        {"no argument at all", false, "C:\\Kestro\\kestro.exe", 0, 33, TRUE,
         "C:\\Kestro\\kestro.exe \"C:\\kits\\sample.exe\""},
        {"quoted path with a blank", false, "\"C:\\Program Files\\Kestro\\kestro.exe\" \"%1\"", 0, 33, TRUE,
         "\"C:\\Program Files\\Kestro\\kestro.exe\" \"C:\\kits\\sample.exe\""},
        {"quoted path, no argument", false, "\"C:\\Program Files\\Kestro\\kestro.exe\"", 0, 33, TRUE,
         "\"C:\\Program Files\\Kestro\\kestro.exe\" \"C:\\kits\\sample.exe\""},
        {"spanned, last disk holds the zip", false, "C:\\K\\k.exe %1", SFX_SPANNED, 33, TRUE,
         "C:\\K\\k.exe \"C:\\kits\\sample.zip\""},
        {"spanned, last disk holds the exe", false, "C:\\K\\k.exe %1", SFX_SPANNED | SFX_LAST_DISK_EXE, 33, TRUE,
         "C:\\K\\k.exe \"C:\\kits\\sample.exe\""},
        {"last-disk flag alone changes nothing", false, "C:\\K\\k.exe %1", SFX_LAST_DISK_EXE, 33, TRUE,
         "C:\\K\\k.exe \"C:\\kits\\sample.exe\""},
        {"value of 260 characters", false, value260.c_str(), 0, 33, TRUE, value260 + " \"C:\\kits\\sample.exe\""},
        {"start fails", false, "C:\\K\\k.exe %1", 0, 2, FALSE, "C:\\K\\k.exe \"C:\\kits\\sample.exe\""},
        {"31 is a failure", false, "C:\\K\\k.exe %1", 0, 31, FALSE, "C:\\K\\k.exe \"C:\\kits\\sample.exe\""},
        {"32 is a start", false, "C:\\K\\k.exe %1", 0, 32, TRUE, "C:\\K\\k.exe \"C:\\kits\\sample.exe\""},
        {"Shift held", true, "C:\\K\\k.exe %1", 0, 33, FALSE, ""},
        {"no archiver registered", false, ABSENT, 0, 33, FALSE, ""},
        {"value too long for 261 bytes", false, value261.c_str(), 0, 33, FALSE, ""},
        // A key without a default value reads as an empty text. With no program path in front
        // of the quoted stub path, the command would start this very file again.
        {"empty value", false, "", 0, 33, FALSE, ""},
        {"no program path before the blank", false, " \"%1\"", 0, 33, FALSE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PrepareProgram();
        HostSetShiftDown(c.shift);
        // A null value stands for no registered archiver; "" stands for a key whose default value
        // is empty.
        HostSetRegistryValue(ARCHIVER_COMMAND_KEY, c.value);
        HostSetWinExecResult(c.execResult);
        // A spanned set without the last-disk flag names the .zip next to the stub; with the flag,
        // or without spanning, it names the .exe.
        TheStubRecord.Flags = c.flags;
        // A result of 32 or more counts as started; 31 and below count as failures, as the rows
        // show.
        EXPECT_EQ(RunArchiver(), c.started);
        auto execs = TranscriptLines("exec ");
        auto boxes = BoxTexts();
        // An empty expected command means nothing may be run and the not-found box must appear
        // instead.
        if (c.command.empty()) {
            EXPECT_TRUE(execs.empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], Catalogue(MSG_ARCHIVER_MISSING));
            EXPECT_EQ(boxes[0].compare(0, 34, "Kestro not found on your system.\n\n"), 0);
        } else {
            ASSERT_EQ(execs.size(), 1u);
            EXPECT_EQ(Field(execs[0], "command"), c.command);
            // show=1 is the show state the host logged for the exec call.
            EXPECT_NE(execs[0].find("show=1"), std::string::npos) << execs[0];
            EXPECT_TRUE(boxes.empty()) << "a failed start is not reported";
        }
        ReleaseProgram();
    }
}

TEST_F(Handoff, LongestCommandFitsItsBuffer)
{
    // Both parts at their longest: a 260-character value without a blank and a 260-character
    // program path.
    std::string value(260, 'v');
    // 3 + 253 + 4 = 260 characters. With SFX_SPANNED, ".exe" becomes ".zip" without changing the
    // length.
    std::string exe = "C:\\" + std::string(253, 'e') + ".exe";
    ASSERT_EQ(exe.size(), 260u);
    lstrcpyA(ExePath, exe.c_str());
    HostSetRegistryValue(ARCHIVER_COMMAND_KEY, value.c_str());
    TheStubRecord.Flags = SFX_SPANNED;
    EXPECT_TRUE(RunArchiver());
    auto execs = TranscriptLines("exec ");
    ASSERT_EQ(execs.size(), 1u);
    // The command is 260 + 2 + 260 + 1 = 523 characters: the value, a blank and a quote, the path,
    // and the closing quote.
    EXPECT_EQ(Field(execs[0], "command"), value + " \"C:\\" + std::string(253, 'e') + ".zip\"");
}

}  // namespace
