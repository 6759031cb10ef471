// The command line: cutting the tail off the program name, "-info", AUTO and NOAUTO.
#include "harness.h"
#include "app/startup.h"

#include "app/options.h"

namespace {

struct TailCase {
    const char *line;
    const char *tail;
};

const TailCase kTailCases[] = {
    {"\"C:\\Program Files\\setup.exe\" -info", " -info"},  // blank after the quote stays
    {"\"C:\\setup.exe\"", ""},
    {"\"C:\\setup.exe\"-auto", "-auto"},
    {"setup.exe -auto C:\\out", "-auto C:\\out"},
    {"setup.exe  two blanks", " two blanks"},  // only the delimiter itself is skipped
    {"setup.exe", ""},
    {"", ""},
    {"\"unterminated name", ""},
    {"x", ""},
    {"\"", ""},
    {"setup.exe \"quoted folder\"", "\"quoted folder\""},
};

TEST(CutCommandTail, CutsTheProgramNameAsTheDelimiterRules)
{
    for (const TailCase &c : kTailCases) {
        std::string line = c.line;
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back(0);
        LPSTR tail = CutCommandTail(buffer.data());
        EXPECT_STREQ(tail, c.tail) << "command line: " << c.line;
        // The tail is the same memory, unchanged: options are changed in place later.
        EXPECT_GE(tail, buffer.data());
        EXPECT_LE(tail, buffer.data() + line.size());
    }
}

struct InfoCase {
    const char *tail;
    bool found;
};

const InfoCase kInfoCases[] = {
    {" -info", true},
    {"-info", true},
    {"x-infoy", true},  // no word boundaries
    {"-auto C:\\out -info", true},
    {" -INFO", false},  // case matters
    {" -Info", false},
    {"", false},
    {"-inf", false},
    {"/info", false},
    {"- info", false},
    {"--info", true},
};

TEST(HasInfoOption, LooksForTheFiveBytesAnywhereWithCase)
{
    for (const InfoCase &c : kInfoCases) {
        EXPECT_EQ(HasInfoOption(c.tail) != FALSE, c.found) << "tail: \"" << c.tail << "\"";
    }
}

struct OptionCase {
    const char *tail;
    DWORD autoBefore;
    DWORD autoAfter;
    const char *folderAfter;  // TargetFolder starts as "C:\default"
    const char *tailAfter;    // the tail as ParseOptions leaves it
};

const OptionCase kOptionCases[] = {
    // No switch at all: AutoMode is what the builder chose, the folder stays.
    {"", 1, 1, "C:\\default", ""},
    {"no switch here", 0, 0, "C:\\default", "no switch here"},
    // auto in any case, after '-' or '/'.
    {"-auto", 0, 1, "C:\\default", "-AUTO"},
    {"/Auto", 0, 1, "C:\\default", "/AUTO"},
    {"-AUTO", 0, 1, "C:\\default", "-AUTO"},
    // noauto switches off what the builder switched on.
    {"-noauto", 1, 0, "C:\\default", "-NOAUTO"},
    {"/NOAUTO", 1, 0, "C:\\default", "/NOAUTO"},
    {"-NoAutoMatic", 1, 0, "C:\\default", "-NOAUTOMATIC"},
    // Fewer than four characters after the switch change nothing, not even the case.
    {"-aut", 0, 0, "C:\\default", "-aut"},
    {"/no", 1, 1, "C:\\default", "/no"},
    // A longer word counts as AUTO; the rest of the word, in capitals, is the folder.
    {"-automatic", 0, 1, "MATIC", "-AUTOMATIC"},
    // Only the word up to the first blank is changed: the folder keeps its case.
    {"-auto C:\\Out", 0, 1, "C:\\Out", "-AUTO C:\\Out"},
    {"-auto    C:\\Out", 0, 1, "C:\\Out", "-AUTO    C:\\Out"},
    // A folder glued to the word has bit 5 of every byte cleared: ':' becomes 0x1A.
    {"-autoc:\\out", 0, 1, "C\x1A\\OUT", "-AUTOC\x1A\\OUT"},
    // Quoted folders with blanks; text after the closing quote is dropped.
    {"-auto \"C:\\My Files\" extra", 0, 1, "C:\\My Files", "-AUTO \"C:\\My Files\" extra"},
    {"-auto \"C:\\My Files", 0, 1, "C:\\My Files", "-AUTO \"C:\\My Files"},
    // Unquoted, the whole rest of the tail is the folder, blanks included.
    {"-auto C:\\My Files x", 0, 1, "C:\\My Files x", "-AUTO C:\\My Files x"},
    // An empty quoted folder leaves the folder empty (the dialog fills it later).
    {"-auto \"\"", 0, 1, "", "-AUTO \"\""},
    // AUTO followed by blanks only keeps the folder.
    {"-auto   ", 0, 1, "C:\\default", "-AUTO   "},
    // Only the first switch counts.
    {"-x -auto", 0, 0, "C:\\default", "-X -auto"},
    {"-x -noauto", 1, 1, "C:\\default", "-X -noauto"},
    {"-info -auto", 0, 0, "C:\\default", "-INFO -auto"},
    {"setup/path -auto", 0, 0, "C:\\default", "setup/PATH -auto"},
    // Text before the switch is not looked at.
    {"junk -auto D:\\x", 0, 1, "D:\\x", "junk -AUTO D:\\x"},
};

class ParseOptionsTest : public StubTest {};

TEST_F(ParseOptionsTest, SetsAutoModeAndFolderAsTheFirstSwitchSays)
{
    for (const OptionCase &c : kOptionCases) {
        std::string tail = c.tail;
        std::vector<char> buffer(tail.begin(), tail.end());
        buffer.push_back(0);
        AutoMode = c.autoBefore;
        lstrcpyA(TargetFolder, "C:\\default");
        ParseOptions(buffer.data());
        EXPECT_EQ(AutoMode, c.autoAfter) << "tail: \"" << c.tail << "\"";
        EXPECT_STREQ(TargetFolder, c.folderAfter) << "tail: \"" << c.tail << "\"";
        EXPECT_STREQ(buffer.data(), c.tailAfter) << "tail: \"" << c.tail << "\"";
    }
}

TEST_F(ParseOptionsTest, AFolderLongerThanTheBufferIsCutAt260Characters)
{
    for (size_t length : {259u, 260u, 261u, 300u, 2000u}) {
        std::string folder(length, 'f');
        for (bool quoted : {false, true}) {
            std::string tail = quoted ? "-auto \"" + folder + "\"" : "-auto " + folder;
            std::vector<char> buffer(tail.begin(), tail.end());
            buffer.push_back(0);
            TargetFolder[0] = 0;
            ParseOptions(buffer.data());
            EXPECT_EQ(strlen(TargetFolder), std::min<size_t>(length, 260))
                << "length " << length << (quoted ? " quoted" : "");
            EXPECT_EQ(std::string(TargetFolder), folder.substr(0, 260));
        }
    }
}

}  // namespace
