// The default unzip-to folder and the double-byte separator check.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base/abort.h"
#include "base/state.h"
#include "tests/ui/ui_world.h"
#include "ui/deffolder.h"

namespace {

// SetUp prepares the program state and TearDown releases it. The table tests also prepare and
// release per row, so no row sees another row's folders.
class DefaultFolder : public ::testing::Test {
protected:
    void SetUp() override { PrepareProgram(); }
    void TearDown() override { ReleaseProgram(); }
};

// UNSET removes a variable; "" sets it to an empty text. The rows test both cases.
const char *const UNSET = nullptr;

TEST_F(DefaultFolder, CandidatesInOrder)
{
    // The two lengths bracket the limit: 3 + 257 = 260 characters is accepted, and 3 + 258 = 261
    // is skipped.
    std::string long260 = "C:\\" + std::string(257, 'a');  // 260 characters: fits
    std::string long261 = "C:\\" + std::string(258, 'b');  // 261: does not fit with its NUL
    struct Case {
        const char *what;
        UINT acp;
        const char *tmp, *temp;
        const char *windowsTemp;  // "folder", "file" or nullptr (nothing there yet)
        BOOL found;
        std::string folder;
    } cases[] = {
        {"TMP with a trailing backslash", 1252, "C:\\TEMP\\", "C:\\other", nullptr, TRUE, "C:\\TEMP"},
        {"TMP first", 1252, "C:\\tmp", "C:\\temp", nullptr, TRUE, "C:\\tmp"},
        {"TEMP at a drive root", 1252, UNSET, "D:\\", nullptr, TRUE, "D:\\"},
        {"two trailing backslashes stay", 1252, "C:\\x\\\\", UNSET, nullptr, TRUE, "C:\\x\\\\"},
        {"empty TMP is skipped", 1252, "", "C:\\t2", nullptr, TRUE, "C:\\t2"},
        {"DBCS TMP skipped under 932", 932, "C:\\\x83\x5C" "dir", "C:\\ok", nullptr, TRUE, "C:\\ok"},
        {"same bytes fine under 1252", 1252, "C:\\\x83\x5C" "dir", "C:\\ok", nullptr, TRUE, "C:\\\x83\\dir"},
        {"260 characters fit", 1252, long260.c_str(), "C:\\ok", nullptr, TRUE, long260},
        {"261 characters are skipped", 1252, long261.c_str(), "C:\\ok", nullptr, TRUE, "C:\\ok"},
        {"Windows TEMP is created", 1252, UNSET, UNSET, nullptr, TRUE, "C:\\WINDOWS\\TEMP"},
        {"Windows TEMP exists", 1252, UNSET, UNSET, "folder", TRUE, "C:\\WINDOWS\\TEMP"},
        {"a file named TEMP", 1252, UNSET, UNSET, "file", FALSE, "untouched"},
        {"empty variables and a file", 1252, "", "", "file", FALSE, "untouched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PrepareProgram();
        // Only the ANSI page decides whether the DBCS rows fire; the OEM page just follows it as
        // in the other tests.
        HostSetCodePages(c.acp, c.acp == 932 ? 932 : 437);
        HostSetEnv("TMP", c.tmp);
        HostSetEnv("TEMP", c.temp);
        // windowsTemp decides what stands at C:\WINDOWS\TEMP before the call: a folder, a file, or
        // nothing.
        bool folderThere = c.windowsTemp && !strcmp(c.windowsTemp, "folder");
        bool fileThere = c.windowsTemp && !strcmp(c.windowsTemp, "file");
        if (folderThere) {
            ASSERT_TRUE(CreateDirectoryA("C:\\WINDOWS\\TEMP", NULL));
        }
        if (fileThere) WriteNativeFile("C:\\WINDOWS\\TEMP", "x");
        // The target starts as "untouched", so a failing row proves that FindDefaultFolder wrote
        // nothing at all.
        char target[PATH_BUFFER_SIZE] = "untouched";
        EXPECT_EQ(FindDefaultFolder(target), c.found);
        EXPECT_EQ(std::string(target), c.folder);
        // Whenever the Windows TEMP folder is chosen, it must exist afterwards, whether it was
        // already there or was created by the call.
        if (c.folder == "C:\\WINDOWS\\TEMP") {
            EXPECT_TRUE(NativeIsFolder("C:\\WINDOWS\\TEMP"));
        }
        if (fileThere) {
            // A failed search must leave the file named TEMP as a file; the search never deletes
            // or replaces it.
            EXPECT_TRUE(NativeIsFile("C:\\WINDOWS\\TEMP")) << "a file is never replaced";
        }
        ReleaseProgram();
    }
}

// TMP names a drive that does not exist, yet it is returned as is.
TEST_F(DefaultFolder, VariablesAreNotCheckedForExistence)
{
    HostSetEnv("TMP", "Q:\\nowhere");
    char target[PATH_BUFFER_SIZE] = "";
    EXPECT_TRUE(FindDefaultFolder(target));
    EXPECT_STREQ(target, "Q:\\nowhere");
    // No Windows TEMP folder was made, which shows the search stopped at the first usable
    // variable.
    EXPECT_FALSE(NativeIsFolder("C:\\WINDOWS\\TEMP")) << "later candidates are not looked at";
}

// The folder is the Windows directory plus "\TEMP", with no separator dropped after a trailing
// slash. 3 + 246 = 249 characters plus 5 gives 254, which fits; 250 does not.
TEST_F(DefaultFolder, WindowsDirectoryForms)
{
    struct Case {
        const char *what;
        std::string windows;
        BOOL found;
        std::string folder;
    } cases[] = {
        {"drive root", "C:\\", TRUE, "C:\\TEMP"},
        {"trailing slash", "C:\\WINDOWS/", TRUE, "C:\\WINDOWS/TEMP"},
        {"249 characters", "C:\\" + std::string(246, 'w'), TRUE, "C:\\" + std::string(246, 'w') + "\\TEMP"},
        {"250 characters do not fit", "C:\\" + std::string(247, 'w'), FALSE, "untouched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PrepareProgram();
        HostSetEnv("TMP", UNSET);
        HostSetEnv("TEMP", UNSET);
        HostSetWindowsDirectory(c.windows.c_str());
        // The Windows directory is made natively so that TEMP can be created inside it. The result
        // is not checked, because a drive root already exists.
        CreateDirectoryA(c.windows.c_str(), NULL);
        char target[PATH_BUFFER_SIZE] = "untouched";
        EXPECT_EQ(FindDefaultFolder(target), c.found);
        EXPECT_EQ(std::string(target), c.folder);
        if (c.found) {
            EXPECT_TRUE(NativeIsFolder(c.folder));
        }
        ReleaseProgram();
    }
}

// The Windows directory ends in a double-byte character whose trail byte is a backslash. TEMP is
// still created inside it, but the separator check refuses the result.
TEST_F(DefaultFolder, WindowsTempWithABadCharacterIsMadeButRefused)
{
    HostSetCodePages(932, 932);
    HostSetEnv("TMP", UNSET);
    HostSetEnv("TEMP", UNSET);
    HostSetWindowsDirectory("C:\\W\x83\x5C");
    ASSERT_TRUE(CreateDirectoryA("C:\\W\x83\x5C", NULL));
    char target[PATH_BUFFER_SIZE] = "untouched";
    EXPECT_FALSE(FindDefaultFolder(target));
    EXPECT_STREQ(target, "untouched");
    EXPECT_TRUE(NativeIsFolder("C:\\W\x83\x5C\\TEMP"));
}

TEST_F(DefaultFolder, SeparatorBytesInsideDoubleByteCharacters)
{
    struct Case {
        UINT acp;
        const char *text;
        BOOL bad;
    } cases[] = {
        {1252, "", FALSE},
        {1252, "C:\\dir/sub\\\\x", FALSE},
        {1252, "C:\\\x83\x5C", FALSE},  // single-byte code page: never fires
        {932, "C:\\dir/sub\\", FALSE},   // single-byte separators are ordinary
        {932, "C:\\\x83\x5C", TRUE},     // trail byte is a backslash
        {932, "C:\\\x83\x2F" "x", TRUE}, // trail byte is a slash
        {932, "C:\\\x82\xA0\\x", FALSE},  // a double-byte character without separator bytes
        {932, "C:\\\x83", FALSE},         // a lone lead byte at the end
        {932, "\x81\x5C\x81\x5C", TRUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.acp << " " << c.text);
        HostSetCodePages(c.acp, c.acp == 932 ? 932 : 437);
        EXPECT_EQ(FolderHasBadDbcs(c.text), c.bad);
    }
    // A null folder counts as having no bad character.
    EXPECT_FALSE(FolderHasBadDbcs(NULL));
}

// Turns a terminated wide path into UTF-8. Four bytes per wide unit is more than UTF-8 needs for
// any unit.
std::string Utf8Of(const WCHAR *wide)
{
    char text[4 * PATH_BUFFER_SIZE];
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, NULL, NULL);
    return text;
}

TEST_F(DefaultFolder, VariablesInTheFolderAreExpandedOrNamed)
{
    // long250 is 3 + 247 = 250 characters, and LONG's value adds 10 more, making 260. With
    // "\more\and\more" after it, the expansion no longer fits.
    std::string long250 = "C:\\" + std::string(247, 'v');
    struct Case {
        const char *what, *folder;  // UTF-8
        BOOL expanded;
        const char *result;  // the folder after (UTF-8), or the name the message must hold
    } cases[] = {
        {"one variable", "%LOCALAPPDATA%\\Zebra", TRUE, "C:\\Users\\ann\\AppData\\Local\\Zebra"},
        {"two and text between", "%HOMEDRIVE%\\x\\%ZEBRA%", TRUE, "C:\\x\\Zebra Tools"},
        {"no variable", "C:\\plain\\folder", TRUE, "C:\\plain\\folder"},
        {"a lone percent stays", "C:\\100% sure", TRUE, "C:\\100% sure"},
        {"a missing variable is named", "%NOT_SET%\\Zebra", FALSE, "%NOT_SET%"},
        {"an empty name is no variable", "C:\\%%\\x", FALSE, "%%"},
        {"a value that does not fit", "%LONG%\\more\\and\\more", FALSE, "%LONG%"},
        // Values and text beyond the ANSI code page come through whole.
        {"a value the code page lacks", "%USERPROFILE%\\\xE3\x82\xBC\xE3\x83\x96\xE3\x83\xA9", TRUE,
         "C:\\Users\\\xE5\xB1\xB1\xE7\x94\xB0\\\xE3\x82\xBC\xE3\x83\x96\xE3\x83\xA9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every variable is set again each row, so no row depends on one before it.
        HostSetEnv("LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local");
        HostSetEnv("HOMEDRIVE", "C:");
        HostSetEnv("ZEBRA", "Zebra Tools");
        HostSetEnv("NOT_SET", nullptr);
        HostSetEnv("LONG", (long250 + std::string(10, 'w')).c_str());
        HostSetEnv("USERPROFILE", "C:\\Users\\\xE5\xB1\xB1\xE7\x94\xB0");  // 山田, as the host keeps it
        WCHAR folder[PATH_BUFFER_SIZE];
        // The folder is turned from UTF-8 into wide text, so the expansion works on wide units and
        // text outside the ANSI page survives it.
        MultiByteToWideChar(CP_UTF8, 0, c.folder, -1, folder, PATH_BUFFER_SIZE);
        EXPECT_EQ(ExpandVariables(folder), c.expanded);
        if (c.expanded) {
            EXPECT_EQ(Utf8Of(folder), c.result);
        } else {
            // Never a literal folder: the path is left as it was, the message names the variable.
            EXPECT_EQ(Utf8Of(folder), c.folder);
            // On failure the message is left in FormatBuffer, and it must contain the variable's
            // name as written, percent signs included.
            EXPECT_NE(std::string(FormatBuffer).find(c.result), std::string::npos) << FormatBuffer;
        }
    }
}

}  // namespace
