// The main dialog, driven through the host's dialog manager with the real template.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/abort.h"
#include "base/state.h"
#include "codec/crc32.h"
#include "extract/entry.h"
#include "extract/paths.h"
#include "extract/plumbing.h"
#include "extract/run.h"
#include "extract/walker.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"
#include "tests/ui/ui_world.h"
#include "ui/deffolder.h"
#include "ui/handoff.h"
#include "ui/maindlg.h"
#include "ui/meter.h"
#include "ui/password.h"

namespace {

// Each test runs on freshly prepared program state, released afterwards.
class MainDialog : public ::testing::Test {
protected:
    void SetUp() override { PrepareProgram(); }
    void TearDown() override { ReleaseProgram(); }
};

// What the dialog looked like right after WM_INITDIALOG.
struct Opening {
    // seen stays false unless WM_INITDIALOG reached the probe, so a test can tell an init that
    // never ran from empty fields.
    bool seen = false;
    INT_PTR result = 0;
    std::string intro, caption, folder, status;
    bool browse = false, meterVisible = false, hiddenOptionVisible = false;
    // -1 is neither checked nor unchecked, so an unanswered BM_GETCHECK shows up in the
    // comparison.
    LRESULT overwriteCheck = -1;
    HWND mainWindow = NULL;
    RECT frame = {0, 0, 0, 0};
};

// Runs the dialog with no actions queued and records, in the WM_INITDIALOG probe, what
// initialisation left. The host then closes the dialog once it has no actions left.
Opening OpenAndClose()
{
    Opening seen;
    // The probe gets the procedure's result for the message, so the returned result is what
    // WM_INITDIALOG gave.
    RunMainDialog([&](HWND dialog, UINT message, WPARAM, LPARAM, INT_PTR result) {
        if (message != WM_INITDIALOG) return;
        seen.seen = true;
        seen.result = result;
        seen.intro = ItemText(dialog, IDC_INTRO);
        seen.caption = WindowText(dialog);
        seen.folder = ItemText(dialog, IDC_FOLDER);
        seen.status = ItemText(dialog, IDC_STATUS);
        seen.browse = GetDlgItem(dialog, IDC_BROWSE) != NULL;
        seen.meterVisible = ItemVisible(dialog, IDC_METER);
        seen.hiddenOptionVisible = ItemVisible(dialog, IDC_HIDDEN_OPTION);
        seen.overwriteCheck = SendDlgItemMessageA(dialog, IDC_OVERWRITE, BM_GETCHECK, 0, 0);
        // MainWindow is read during init, so a non-null value shows the dialog stored its own
        // handle by then.
        seen.mainWindow = MainWindow;
        GetWindowRect(dialog, &seen.frame);
    });
    return seen;
}

std::string Intro(const std::string &name)
{
    return "To unzip all files in " + name + " to the specified folder press the Unzip button.";
}

// The intro keeps names of up to 24 characters: "abcdefghijklmnopqrst.exe" is 20 + 4 = 24, and one
// more letter switches to the phrase. The caption always holds the full name.
TEST_F(MainDialog, IntroNamesTheFileUpTo24CharactersAndTheCaptionAlways)
{
    struct Case {
        const char *name;
        const char *introName;
    } cases[] = {
        {"sample.exe", "sample.exe"},
        {"abcdefghijklmnopqrst.exe", "abcdefghijklmnopqrst.exe"},    // 24: still the name
        {"abcdefghijklmnopqrstu.exe", "this self-extractor file"},    // 25: the phrase
        {"a-very-long-self-extractor-name-for-testing.exe", "this self-extractor file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wsprintfA(ExePath, "C:\\kits\\%s", c.name);
        Opening seen = OpenAndClose();
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.intro, Intro(c.introName));
        EXPECT_EQ(seen.caption, std::string("Kestro Self-Extractor - ") + c.name);
    }
}

// With SFX_TITLE_CAPTION, Title replaces the whole caption, and "Setup" stands in when Title is
// empty. Without the flag, Title is ignored.
TEST_F(MainDialog, TitleCaptionReplacesTheCaption)
{
    struct Case {
        DWORD flags;
        const char *title;
        const char *caption;
    } cases[] = {
        {0, "", "Kestro Self-Extractor - sample.exe"},
        {0, "Acme Tools", "Kestro Self-Extractor - sample.exe"},
        {SFX_TITLE_CAPTION, "", "Setup"},
        {SFX_TITLE_CAPTION, "Acme Tools", "Acme Tools"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        TheStubRecord.Flags = c.flags;
        lstrcpyA(Title, c.title);
        EXPECT_EQ(OpenAndClose().caption, c.caption);
    }
}

TEST_F(MainDialog, OpeningSetsControlsFromTheProgramState)
{
    // Both values of OverwriteFiles are tried, so the check box state must follow the variable in
    // each direction.
    for (DWORD overwrite : {0u, 1u}) {
        SCOPED_TRACE(overwrite);
        OverwriteFiles = overwrite;
        lstrcpyA(TargetFolder, "C:\\out");
        Opening seen = OpenAndClose();
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.result, TRUE);
        EXPECT_EQ(seen.overwriteCheck, (LRESULT)overwrite);
        EXPECT_EQ(seen.folder, "C:\\out");
        EXPECT_EQ(seen.status, "");
        EXPECT_FALSE(seen.meterVisible);
        EXPECT_FALSE(seen.hiddenOptionVisible);
        EXPECT_TRUE(seen.browse);
        EXPECT_NE(seen.mainWindow, (HWND)NULL);
        EXPECT_EQ(RunInProgress, 0u);
        // Centred on the screen.
        LONG width = seen.frame.right - seen.frame.left, height = seen.frame.bottom - seen.frame.top;
        // Centring uses integer halves of the space left: left = (screen width - width) / 2.
        EXPECT_EQ(seen.frame.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
        EXPECT_EQ(seen.frame.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    }
}

// Browse is offered only when the system is new enough and all three shell entry points are
// present; any single absence removes the button.
TEST_F(MainDialog, BrowseButtonNeedsTheShellAndANewEnoughSystem)
{
    struct Case {
        const char *what;
        bool available, browse, malloc, path, expected;
    } cases[] = {
        {"everything", true, true, true, true, true},
        {"old system", false, true, true, true, false},
        {"no SHBrowseForFolder", true, false, true, true, false},
        {"no SHGetMalloc", true, true, false, true, false},
        {"no SHGetPathFromIDList", true, true, true, false, false},
    };
    // The host's three pointers are saved so that each row can restore them and clear only the
    // ones it needs to.
    SHBrowseForFolderProc browse = ShBrowseForFolder;
    SHGetMallocProc malloc = ShGetMalloc;
    SHGetPathFromIDListProc path = ShGetPathFromIDList;
    ASSERT_TRUE(browse && malloc && path) << "the host offers the three shell entry points";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BrowseAvailable = c.available;
        ShBrowseForFolder = c.browse ? browse : NULL;
        ShGetMalloc = c.malloc ? malloc : NULL;
        ShGetPathFromIDList = c.path ? path : NULL;
        EXPECT_EQ(OpenAndClose().browse, c.expected);
    }
}

// "." is completed to the current directory. An empty folder is filled from the default search,
// and the trailing backslash of TMP is dropped.
TEST_F(MainDialog, FolderIsCompletedFromDotOrTheDefault)
{
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\kits"));
    lstrcpyA(TargetFolder, ".");
    EXPECT_EQ(OpenAndClose().folder, "C:\\kits");

    TargetFolder[0] = 0;
    HostSetEnv("TMP", "C:\\Temp\\");
    EXPECT_EQ(OpenAndClose().folder, "C:\\Temp");

    // No variable and a file where the Windows TEMP folder should be: nothing to propose.
    TargetFolder[0] = 0;
    HostSetEnv("TMP", NULL);
    HostSetEnv("TEMP", NULL);
    WriteNativeFile("C:\\WINDOWS\\TEMP", "not a folder");
    // With nothing to propose, the edit opens empty instead of showing an error.
    EXPECT_EQ(OpenAndClose().folder, "");
}

TEST_F(MainDialog, BrowseFillsTheFolderEditAndCancelLeavesIt)
{
    lstrcpyA(TargetFolder, "C:\\out");
    std::string afterBrowse;
    // The probe runs after the Browse command is handled, so it reads the folder edit as Browse
    // left it.
    auto probe = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM, INT_PTR) {
        if (message == WM_COMMAND && wParam == IDC_BROWSE) afterBrowse = ItemText(dialog, IDC_FOLDER);
    };
    HostSetBrowseResult("C:\\picked\\place");
    // The action's number must be the Browse button's id, since the probe only reacts to
    // IDC_BROWSE.
    HostQueueActions("click:115");
    RunMainDialog(probe);
    EXPECT_EQ(afterBrowse, "C:\\picked\\place");

    lstrcpyA(TargetFolder, "C:\\out");
    // A null browse result is a cancelled browse, which must leave the edit holding TargetFolder.
    HostSetBrowseResult(NULL);
    HostQueueActions("click:115");
    RunMainDialog(probe);
    EXPECT_EQ(afterBrowse, "C:\\out");
}

// Shell32 is loaded when Browse is first pressed, not before: the button is offered while it
// is not loaded, the press loads it (from the system folder) and browses at once.
TEST_F(MainDialog, BrowseLoadsTheShellAtTheFirstPress)
{
    // Unloading the shell and clearing the pointers makes the dialog start as if no shell had been
    // loaded yet.
    FreeLibrary(Shell32Module);
    Shell32Module = NULL;
    ShBrowseForFolder = NULL;
    ShGetMalloc = NULL;
    ShGetPathFromIDList = NULL;
    // The button is offered even with no shell loaded; the check for the entry points is left to
    // the first press.
    EXPECT_TRUE(OpenAndClose().browse);
    EXPECT_EQ(Shell32Module, (HMODULE)NULL) << "opening the dialog loads no shell";

    lstrcpyA(TargetFolder, "C:\\out");
    std::string afterBrowse;
    bool buttonAfter = false;
    auto probe = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM, INT_PTR) {
        if (message != WM_COMMAND || wParam != IDC_BROWSE) return;
        afterBrowse = ItemText(dialog, IDC_FOLDER);
        buttonAfter = GetDlgItem(dialog, IDC_BROWSE) != NULL;
    };
    HostSetBrowseResult("C:\\picked\\place");
    HostQueueActions("click:115");
    RunMainDialog(probe);
    // The first press loaded the shell, and the same press already filled the edit.
    EXPECT_NE(Shell32Module, (HMODULE)NULL);
    EXPECT_EQ(afterBrowse, "C:\\picked\\place");
    EXPECT_TRUE(buttonAfter);

    // A shell that lacks an entry point: the press browses nothing and the button goes.
    FreeLibrary(Shell32Module);
    Shell32Module = NULL;
    // With SHBrowseForFolder hidden, the load finds one entry point missing. The edit stays as it
    // was and the button is removed.
    HostHideLibraryEntry("SHBrowseForFolder");
    lstrcpyA(TargetFolder, "C:\\out");
    HostQueueActions("click:115");
    RunMainDialog(probe);
    // The entry is restored at once, so the tests that follow see a complete shell.
    HostHideLibraryEntry(NULL);
    EXPECT_EQ(afterBrowse, "C:\\out");
    EXPECT_FALSE(buttonAfter);
}

// The state right after an Unzip command returned.
struct AfterUnzip {
    // commands counts every IDOK command, so a test can tell how many Unzip presses reached the
    // procedure.
    int commands = 0;
    INT_PTR result = -1;
    std::string status;
    bool unzipEnabled = false, statusVisible = false, meterVisible = false;
    // The low four bits of a button's style are its type, BS_PUSHBUTTON or BS_DEFPUSHBUTTON; -1
    // means they were never read.
    LONG unzipStyle = -1, closeStyle = -1;
};

// Queues the actions and records the dialog after each IDOK command, so the fields describe the
// last Unzip. The dialog's own end result is returned through dialogResult.
AfterUnzip UnzipWith(const char *actions, INT_PTR *dialogResult = nullptr)
{
    AfterUnzip seen;
    HostQueueActions(actions);
    INT_PTR result = RunMainDialog([&](HWND dialog, UINT message, WPARAM wParam, LPARAM, INT_PTR result) {
        if (message != WM_COMMAND || wParam != IDOK) return;
        seen.commands++;
        seen.result = result;
        seen.status = ItemText(dialog, IDC_STATUS);
        seen.unzipEnabled = ItemEnabled(dialog, IDOK);
        seen.statusVisible = ItemVisible(dialog, IDC_STATUS);
        seen.meterVisible = ItemVisible(dialog, IDC_METER);
        seen.unzipStyle = GetWindowLongA(GetDlgItem(dialog, IDOK), GWL_STYLE) & 0xF;
        seen.closeStyle = GetWindowLongA(GetDlgItem(dialog, IDCANCEL), GWL_STYLE) & 0xF;
    });
    if (dialogResult) *dialogResult = result;
    return seen;
}

TEST_F(MainDialog, UnzipRefusesAnEmptyFolderAndStaysUsable)
{
    lstrcpyA(TargetFolder, "C:\\out");
    // The first action empties an edit before Unzip is pressed. The last presses Help, whose box
    // shows the dialog still answers after the refusal.
    AfterUnzip seen = UnzipWith("text:106=;click:1;click:104");
    EXPECT_EQ(seen.commands, 1);
    // FALSE lets the dialog manager go on, so the dialog stays open.
    EXPECT_EQ(seen.result, FALSE);
    EXPECT_TRUE(seen.unzipEnabled);
    // From the first Unzip on, Close is the default button.
    EXPECT_EQ(seen.unzipStyle, BS_PUSHBUTTON);
    EXPECT_EQ(seen.closeStyle, BS_DEFPUSHBUTTON);
    auto boxes = TranscriptLines("box ");
    ASSERT_EQ(boxes.size(), 2u);  // the refusal, then Help: the dialog stayed open
    EXPECT_EQ(Field(boxes[0], "text"), "No folder specified.");
    EXPECT_EQ(Field(boxes[0], "caption"), "Kestro Self-Extractor");
    EXPECT_EQ(BoxType(boxes[0]), MB_ICONSTOP) << boxes[0];
    EXPECT_EQ(Field(boxes[1], "text").compare(0, 22, "To unzip all files in "), 0);
}

TEST_F(MainDialog, UnzipRefusesAFolderWithASeparatorInsideADoubleByteCharacter)
{
    // 0x83 0x5C is one character under code page 932: its trail byte is a backslash.
    ASSERT_GT(MakeZip("C:\\in\\a.zip", {{"a.txt", "alpha"}}), 0);
    UseArchive("C:\\in\\a.zip", 5, 0);
    HostSetCodePages(932, 932);
    // The folder ends in a two-byte character whose second byte is a backslash, which the check
    // must catch.
    lstrcpyA(TargetFolder, "C:\\out\x83\x5C");
    AfterUnzip seen = UnzipWith("click:1");
    EXPECT_TRUE(seen.unzipEnabled);
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The selected folder contains unsupported\ncharacters, please choose a different folder.");
    // Nothing appears where a byte-wise reading, taking the trail byte as a separator, would have
    // put the file or a folder.
    EXPECT_FALSE(NativeIsFile("C:\\out\x83\\a.txt"));
    EXPECT_FALSE(NativeIsFolder("C:\\out\x83"));
}

TEST_F(MainDialog, SuccessfulRunReportsTheCountAndStaysOpen)
{
    ASSERT_GT(MakeZip("C:\\in\\a.zip", {{"a.txt", "alpha"}, {"sub/", ""}, {"sub/b.txt", "beta beta"}}), 0);
    // 14 equals the two files' data lengths, 5 + 9; the directory entry has none.
    UseArchive("C:\\in\\a.zip", 14, 0);
    lstrcpyA(TargetFolder, "C:\\out");
    AfterUnzip seen = UnzipWith("click:1;click:104");
    EXPECT_EQ(seen.commands, 1);
    EXPECT_EQ(seen.result, FALSE);
    // Three entries give two files, because the directory entry "sub/" is not counted.
    EXPECT_EQ(seen.status, "2 file(s) unzipped successfully");
    // A quick run of a small archive never shows the meter; the outcome stays readable.
    EXPECT_TRUE(seen.statusVisible);
    EXPECT_FALSE(seen.meterVisible);
    EXPECT_EQ(MeterVisible, 0u);
    EXPECT_TRUE(seen.unzipEnabled);
    // The meter's timer is gone once the run is over.
    EXPECT_EQ(MeterTimer, 0u);
    auto boxes = TranscriptLines("box ");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(Field(boxes[0], "text"), "2 file(s) unzipped successfully");
    EXPECT_EQ(BoxType(boxes[0]), MB_OK) << boxes[0];
    EXPECT_TRUE(NativeIsFile("C:\\out\\a.txt"));
    EXPECT_TRUE(NativeIsFile("C:\\out\\sub\\b.txt"));
}

TEST_F(MainDialog, AutoModeUnzipsWithoutAClickAndCloses)
{
    ASSERT_GT(MakeZip("C:\\in\\a.zip", {{"a.txt", "alpha"}, {"b.txt", "beta"}}), 0);
    UseArchive("C:\\in\\a.zip", 9, 0);
    lstrcpyA(TargetFolder, "C:\\out");
    // With AutoMode set, the extraction runs from initialisation without any click.
    AutoMode = 1;
    INT_PTR result = 0;
    // An action left over would run if the dialog stayed open.
    AfterUnzip seen = UnzipWith("click:104", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen.commands, 1);
    EXPECT_EQ(seen.status, "2 file(s) unzipped successfully");
    // A successful automatic run shows no count box.
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_TRUE(NativeIsFile("C:\\out\\a.txt"));
    EXPECT_TRUE(NativeIsFile("C:\\out\\b.txt"));
}

TEST_F(MainDialog, AutoModeWithNoFolderShowsTheErrorAndStaysOpen)
{
    AutoMode = 1;
    HostSetEnv("TMP", NULL);
    HostSetEnv("TEMP", NULL);
    // No variable and a file in the Windows TEMP folder's place leave the folder empty, so the
    // automatic Unzip is refused.
    WriteNativeFile("C:\\WINDOWS\\TEMP", "a file, not a folder");
    AfterUnzip seen = UnzipWith("click:104");
    EXPECT_EQ(seen.commands, 1);
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "No folder specified.");
    // The second box is Help, which only runs because the refusal left the dialog open.
    EXPECT_EQ(boxes[1], Catalogue(MSG_HELP).replace(Catalogue(MSG_HELP).find("%s"), 2, "sample.exe"));
}

TEST_F(MainDialog, AbandonedRunShowsUnzipAbortedAndEndsTheDialog)
{
    ASSERT_GT(MakeZip("C:\\in\\a.zip", {{"a.txt", "alpha"}}, false), 0);
    // Damage the stored data: the CRC check fails after the file was written.
    std::string native = Native("C:\\in\\a.zip");
    FILE *file = fopen(native.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    fseek(file, 30 + 5, SEEK_SET);  // local header, name "a.txt", then the data
    fputc('A', file);
    fclose(file);
    UseArchive("C:\\in\\a.zip", 5, 0);
    lstrcpyA(TargetFolder, "C:\\out");
    INT_PTR result = 0;
    AfterUnzip seen = UnzipWith("click:1;click:104", &result);
    // A damaged archive ends the dialog with 1, so the queued Help click is never reached.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen.status, "Unzip Aborted");
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);  // the run's own message; Help never ran
    EXPECT_EQ(boxes[0].compare(0, 12, "ZIP damaged:"), 0) << boxes[0];
}

// The meter shows at once when the end record lies at 0x80000 or beyond, read as a signed number.
// 0x7FFFF is just below that, and 0x80000000 is negative.
TEST_F(MainDialog, MeterShowsFromTheStartForArchivesWithAFarEndRecord)
{
    struct Case {
        DWORD endRecordOffset;
        bool meterAtOnce;
    } cases[] = {
        {0, false},
        {0x7FFFF, false},
        {0x80000, true},
        {0x123456, true},
        {0x80000000, false},  // compared as a signed number: negative, so the timer runs
    };
    ASSERT_GT(MakeZip("C:\\in\\a.zip", {{"a.txt", "alpha"}}), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.endRecordOffset);
        UseArchive("C:\\in\\a.zip", 5, c.endRecordOffset);
        lstrcpyA(TargetFolder, "C:\\out");
        // OverwriteFiles is set because every row extracts into C:\out again, and it keeps those
        // repeats from asking.
        OverwriteFiles = 1;
        AfterUnzip seen;
        HostQueueActions("click:1");
        RunMainDialog([&](HWND dialog, UINT message, WPARAM wParam, LPARAM, INT_PTR) {
            if (message != WM_COMMAND || wParam != IDOK) return;
            seen.statusVisible = ItemVisible(dialog, IDC_STATUS);
            seen.meterVisible = ItemVisible(dialog, IDC_METER);
            seen.status = ItemText(dialog, IDC_STATUS);
        });
        // MeterVisible keeps its value until the next Unzip: it tells whether the meter took
        // the status line's place during the run.
        bool meterDuringRun = MeterVisible != 0;
        DWORD timerDuringRun = (DWORD)MeterTimer;
        EXPECT_EQ(meterDuringRun, c.meterAtOnce);
        // In every row the timer is gone once the run has ended.
        EXPECT_EQ(timerDuringRun, 0u);
        EXPECT_FALSE(seen.meterVisible);  // hidden again after the run
        // Once the meter took the status line's place, neither is visible afterwards.
        EXPECT_EQ(seen.statusVisible, !c.meterAtOnce);
        EXPECT_EQ(seen.status, "1 file(s) unzipped successfully");
        // ArchiveFile is still open after a run, so it is closed here before the next row opens it
        // again.
        _lclose(ArchiveFile);
        ArchiveFile = 0;
    }
}

TEST_F(MainDialog, ASpannedSetShowsTheMeterFromTheStartAndNeitherAfterwards)
{
    // A set's end record is never probed, so its offset says nothing of the size: the meter
    // shows at once, without the timer, and takes the status line's place for good.
    ASSERT_GT(MakeZip("C:\\in\\a.zip", {{"a.txt", "alpha"}}), 0);
    UseArchive("C:\\in\\a.zip", 5, 0);
    TheStubRecord.Flags |= SFX_SPANNED;
    lstrcpyA(TargetFolder, "C:\\out");
    OverwriteFiles = 1;
    // Whatever the disk prompts ask, the answer ends the run.
    HostQueueAnswers("cancel,cancel,cancel,ok");
    HostQueueActions("click:1");
    AfterUnzip seen;
    RunMainDialog([&](HWND dialog, UINT message, WPARAM wParam, LPARAM, INT_PTR) {
        if (message != WM_COMMAND || wParam != IDOK) return;
        seen.statusVisible = ItemVisible(dialog, IDC_STATUS);
        seen.meterVisible = ItemVisible(dialog, IDC_METER);
    });
    TheStubRecord.Flags &= ~SFX_SPANNED;
    EXPECT_NE(MeterVisible, 0u);
    EXPECT_EQ(MeterTimer, 0u);
    EXPECT_FALSE(seen.meterVisible);
    EXPECT_FALSE(seen.statusVisible);
}

TEST_F(MainDialog, StatusLineNamesTheFileUnlessTheMeterShowsOrTheEntryIsEmpty)
{
    // Entries with data: "Unzipping <file name>" in the status line while the meter is
    // hidden, nothing new while it shows. An empty entry shows no name at all and is still
    // stamped with its time.
    WORD dosDate = (WORD)(((2024 - 1980) << 9) | (5 << 5) | 17), dosTime = (WORD)((12 << 11) | (30 << 5));
    struct Case {
        const char *file;
        const char *data;
        DWORD meterVisible;
        const char *status;  // what the status line holds afterwards
    } cases[] = {
        {"C:\\out\\docs\\report.txt", "report", 0, "Unzipping report.txt"},
        {"C:\\out\\shown.txt", "meter", 1, "before"},
        {"C:\\out\\empty.txt", "", 0, "before"},
    };
    // The probe runs while the dialog is open, at the "probe:status" action, and calls
    // ExtractEntry directly with the dialog live.
    OnIdleProbe([&](HWND dialog, const std::string &) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.file);
            SetDlgItemTextA(dialog, IDC_STATUS, "before");
            std::string data = c.data;
            WriteNativeFile("C:\\in\\data.bin", data);
            // The raw data file stands in for the archive: with method 0 and the read position at
            // 0, ExtractEntry copies those bytes as stored.
            ArchiveFile = _lopen("C:\\in\\data.bin", OF_READ);
            ASSERT_NE(ArchiveFile, HFILE_ERROR);
            memset(&EntryHeader, 0, sizeof(EntryHeader));
            EntryHeader.Method = 0;
            EntryHeader.Date = dosDate;
            EntryHeader.Time = dosTime;
            EntryHeader.CompressedSize = EntryHeader.UncompressedSize = (DWORD)data.size();
            EntryCompressedSize = EntryUncompressedSize = data.size();
            EntryIsZip64 = 0;
            // The standard CRC-32: the register starts at all ones and the result is inverted, so
            // a stored CRC that matches passes the check.
            CrcRegister = 0xFFFFFFFF;
            UpdateCrc((BYTE *)data.data(), (DWORD)data.size());
            EntryHeader.Crc32 = CrcRegister ^ 0xFFFFFFFF;
            EntryEncrypted = 0;
            MeterVisible = c.meterVisible;
            // ExtractEntry writes to NameBuffer as given, so the folder for the first row must
            // exist beforehand.
            std::filesystem::create_directories(Native("C:\\out\\docs"));
            lstrcpyA(NameBuffer, c.file);
            ExtractEntry();
            _lclose(ArchiveFile);
            ArchiveFile = 0;
            EXPECT_EQ(ItemText(dialog, IDC_STATUS), c.status);
            std::string native = Native(c.file);
            EXPECT_TRUE(NativeIsFile(c.file));
            // Stamped with the entry's time, empty or not.
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA(c.file, &found);
            ASSERT_NE(search, INVALID_HANDLE_VALUE);
            FindClose(search);
            FILETIME local, expected;
            DosDateTimeToFileTime(dosDate, dosTime, &local);
            // The entry's time counts as local time, so the expected write time is that time
            // converted to UTC.
            LocalFileTimeToFileTime(&local, &expected);
            EXPECT_EQ(found.ftLastWriteTime.dwLowDateTime, expected.dwLowDateTime);
            EXPECT_EQ(found.ftLastWriteTime.dwHighDateTime, expected.dwHighDateTime);
        }
        MeterVisible = 0;
    });
    HostQueueActions("probe:status;click:2");
    RunMainDialog();
}

// What PollCancel does with one message waiting, the main dialog open and a run going.
struct PollCase {
    const char *label;
    UINT message;
    // target selects where the message is posted. With 2, PostMessageA gets a null window and the
    // message is queued to the thread.
    int target;  // 0: the dialog, 1: its status line (a child), 2: no window (thread message)
    LPARAM lParam;
    const char *answer;  // the abort question's answer; "" when it may not be asked
    bool result;
    // waitCursor is true when the last cursor in the host's log is the wait cursor.
    bool waitCursor;  // the wait cursor is set again
    bool dispatched;  // the dialog procedure saw it
};

TEST_F(MainDialog, PollCancelSortsTheMessagesWaitingDuringARun)
{
    const UINT kPaint = WM_PAINT, kTimer = WM_TIMER;
    const PollCase cases[] = {
        {"mouse move", WM_MOUSEMOVE, 0, 0, "", false, true, false},
        {"non-client mouse move", WM_NCMOUSEMOVE, 0, 0, "", false, true, false},
        {"set cursor", WM_SETCURSOR, 0, 0, "", false, true, false},
        {"click on the caption, yes", WM_NCLBUTTONDOWN, 0, 0, "yes", true, false, false},
        {"double click on the close box, no", WM_NCLBUTTONDBLCLK, 0, 0, "no", false, false, false},
        {"click on a control", WM_LBUTTONDOWN, 1, 0, "yes", true, false, false},
        {"double click in the dialog", WM_LBUTTONDBLCLK, 0, 0, "no", false, false, false},
        {"key down", WM_KEYDOWN, 0, 0, "yes", true, false, false},
        {"key for an item", WM_VKEYTOITEM, 0, 0, "yes", true, false, false},
        {"character with bit 31 (released)", WM_CHAR, 0, (LPARAM)0x80000001u, "yes", true, false, false},
        {"character while held", WM_CHAR, 0, 1, "", false, false, false},
        {"key down aimed at no window", WM_KEYDOWN, 2, 0, "", false, false, false},
        {"click aimed at no window", WM_LBUTTONDOWN, 2, 0, "", false, false, false},
        {"timer", kTimer, 0, 0, "", false, false, true},
        {"paint", kPaint, 0, 0, "", false, false, true},
    };
    std::vector<UINT> seen;
    bool probed = false;
    OnIdleProbe([&](HWND dialog, const std::string &) {
        probed = true;
        // PollCancel works with MainWindow and the two cursor globals, so they are set here before
        // the first row.
        MainWindow = dialog;
        WaitCursor = LoadCursorA(NULL, IDC_WAIT);
        ArrowCursor = LoadCursorA(NULL, IDC_ARROW);
        for (const PollCase &c : cases) {
            SCOPED_TRACE(c.label);
            HWND target = c.target == 0 ? dialog : c.target == 1 ? GetDlgItem(dialog, IDC_STATUS) : NULL;
            size_t boxesBefore = BoxTexts().size();
            // The arrow is set first, so a wait cursor at the end of the log can only come from
            // PollCancel.
            SetCursor(ArrowCursor);
            seen.clear();
            // An empty answer queues nothing; the row then expects no question box.
            HostQueueAnswers(c.answer);
            // Timer 77 is none of the dialog's own: the procedure sees it and leaves it.
            ASSERT_TRUE(PostMessageA(target, c.message, c.message == kTimer ? 77 : 0, c.lParam));
            BOOL result = PollCancel();
            EXPECT_EQ(result != FALSE, c.result);
            std::vector<std::string> boxes = BoxTexts();
            if (*c.answer) {
                ASSERT_EQ(boxes.size(), boxesBefore + 1);
                EXPECT_EQ(boxes.back(), Catalogue(MSG_ABORT_QUESTION));
            } else {
                EXPECT_EQ(boxes.size(), boxesBefore);
            }
            std::string cursors = HostCursorLog();
            // A log that ends in "wait\n" means the wait cursor was the last one set.
            bool endsWait = cursors.size() >= 5 && cursors.compare(cursors.size() - 5, 5, "wait\n") == 0;
            EXPECT_EQ(endsWait, c.waitCursor) << cursors;
            // The outer probe records every message the procedure handled, so this tells whether
            // PollCancel dispatched the message or swallowed it.
            bool dispatched = std::find(seen.begin(), seen.end(), c.message) != seen.end();
            EXPECT_EQ(dispatched, c.dispatched);
        }
    });
    HostQueueActions("probe:poll;click:2");
    RunMainDialog([&](HWND, UINT message, WPARAM, LPARAM, INT_PTR) { seen.push_back(message); });
    EXPECT_TRUE(probed);
}

TEST_F(MainDialog, ConfirmOverwriteMovesAndRepaintsAVisibleMeterBeforeAsking)
{
    struct Case {
        DWORD meterVisible;
        WORD position;  // where the meter stands afterwards
    } cases[] = {{1, 40}, {0, 0}};
    bool probed = false;
    OnIdleProbe([&](HWND dialog, const std::string &) {
        probed = true;
        MainWindow = dialog;
        HWND meter = GetDlgItem(dialog, IDC_METER);
        ASSERT_NE(meter, (HWND)NULL);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.meterVisible);
            ShowWindow(meter, c.meterVisible ? SW_SHOW : SW_HIDE);
            MeterVisible = c.meterVisible;
            SendMessageA(meter, MTR_SETRANGE, 100, 0);
            SendMessageA(meter, MTR_SETPOS, 0, 0);
            TheStubRecord.TotalSize = 1000;
            BytesDone = 400;
            WriteNativeFile("C:\\out\\taken.txt", "old");
            lstrcpyA(NameBuffer, "C:\\out\\taken.txt");
            OverwriteFiles = 0;
            // A "no" answer makes ConfirmOverwrite return FALSE while still showing exactly one
            // question.
            HostQueueAnswers("no");
            // The paint log's current length is noted, so only the painting done during the call
            // is examined.
            size_t paintsBefore = strlen(HostPaintLog());
            size_t boxesBefore = BoxTexts().size();
            EXPECT_FALSE(ConfirmOverwrite());
            EXPECT_EQ(BoxTexts().size(), boxesBefore + 1);
            EXPECT_EQ(SendMessageA(meter, MTR_GETPOS, 0, 0), c.position);
            if (c.meterVisible) {
                // Painted at once with its new position, not left to the next paint message.
                std::string painted = std::string(HostPaintLog()).substr(paintsBefore);
                EXPECT_NE(painted.find("text "), std::string::npos) << painted;
            }
        }
        MeterVisible = 0;
        BytesDone = 0;
    });
    HostQueueActions("probe:meter;click:2");
    RunMainDialog();
    EXPECT_TRUE(probed);
}

TEST_F(MainDialog, RefusedPasswordReturnsToTheDialogWithUnzipEnabled)
{
    ASSERT_GT(MakeZip("C:\\in\\a.zip", {{"a.txt", "alpha"}}), 0);
    UseArchive("C:\\in\\a.zip", 5, 0);
    lstrcpyA(TargetFolder, "C:\\out");
    EntryEncrypted = 1;
    // Unzip, Cancel in the password dialog, then Help to show that the dialog stayed open.
    AfterUnzip seen = UnzipWith("click:1;click:2;click:104");
    EXPECT_EQ(seen.commands, 1);
    // TRUE here, unlike a completed run: the cancelled password returns to the dialog with Unzip
    // still enabled.
    EXPECT_EQ(seen.result, TRUE);
    EXPECT_TRUE(seen.unzipEnabled);
    EXPECT_EQ(seen.closeStyle, BS_DEFPUSHBUTTON);
    EXPECT_FALSE(NativeIsFile("C:\\out\\a.txt"));
    auto dialogs = TranscriptLines("dialog ");
    bool passwordDialog = false;
    for (auto &line : dialogs)
        if (line.find("Kestro Self-Extractor - Password") != std::string::npos) passwordDialog = true;
    EXPECT_TRUE(passwordDialog);
    // The only box is Help, so refusing the password showed no message of its own.
    ASSERT_EQ(BoxTexts().size(), 1u);  // Help
}

// Timer 69 is handled straight through the procedure, with the state a run would have.
TEST_F(MainDialog, DeferredMeterAppearsOnlyWhileLessThanAThirdIsDone)
{
    struct Case {
        const char *what;
        WPARAM id;
        DWORD running, done;
        bool shown, timerKilled;
    } cases[] = {
        {"early tick", METER_TIMER_ID, 1, 0, true, true},
        {"just under a third", METER_TIMER_ID, 1, 332, true, true},
        {"a third done", METER_TIMER_ID, 1, 333, false, true},
        {"run over", METER_TIMER_ID, 0, 0, false, true},
        {"another timer", METER_TIMER_ID + 1, 1, 0, false, false},
    };
    // With integer division, 1000 / 3 = 333: 332 bytes done still shows the meter, and 333 does
    // not.
    TheStubRecord.TotalSize = 1000;  // a third is 333
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool shown = false, statusVisible = true;
        UINT_PTR timerAfter = 0;
        DWORD meterVisibleFlag = 0;
        RunMainDialog([&](HWND dialog, UINT message, WPARAM, LPARAM, INT_PTR) {
            if (message != WM_INITDIALOG) return;
            MeterVisible = 0;
            MeterTimer = SetTimer(dialog, METER_TIMER_ID, METER_TIMER_MS, NULL);
            RunInProgress = c.running;
            BytesDone = c.done;
            // Calling the procedure directly sends one tick with the state the row set, without
            // waiting for the timer.
            MainDialogProc(dialog, WM_TIMER, c.id, 0);
            shown = ItemVisible(dialog, IDC_METER);
            statusVisible = ItemVisible(dialog, IDC_STATUS);
            timerAfter = MeterTimer;
            meterVisibleFlag = MeterVisible;
            RunInProgress = 0;
            // The timer is killed here only if the tick left it running, so the next row starts
            // without one.
            if (MeterTimer) KillTimer(dialog, METER_TIMER_ID);
            MeterTimer = 0;
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(meterVisibleFlag, c.shown ? 1u : 0u);
        EXPECT_EQ(statusVisible, !c.shown);
        EXPECT_EQ(timerAfter == 0, c.timerKilled);
    }
}

TEST_F(MainDialog, DeferredMeterWaitsWhileAPopupOfTheDialogIsActive)
{
    TheStubRecord.TotalSize = 1000;
    bool insideBox = false, tickDuringBox = false, shownAfterBox = true, shownAtLastTick = false;
    UINT_PTR timerAfterBox = 0;
    RunMainDialog([&](HWND dialog, UINT message, WPARAM wParam, LPARAM, INT_PTR) {
        // This records that the host delivered a meter tick to the procedure while the box was
        // still open.
        if (message == WM_TIMER && wParam == METER_TIMER_ID && insideBox) tickDuringBox = true;
        if (message != WM_INITDIALOG) return;
        RunInProgress = 1;
        BytesDone = 0;
        MeterTimer = SetTimer(dialog, METER_TIMER_ID, METER_TIMER_MS, NULL);
        insideBox = true;
        HostQueueAnswers("yes@wait=600");  // the timer falls due while the box is open
        MessageBoxA(dialog, "overwrite?", "Kestro Self-Extractor", MB_YESNOCANCEL);
        insideBox = false;
        shownAfterBox = ItemVisible(dialog, IDC_METER);
        timerAfterBox = MeterTimer;
        MainDialogProc(dialog, WM_TIMER, METER_TIMER_ID, 0);  // the next tick, box closed
        shownAtLastTick = ItemVisible(dialog, IDC_METER);
        RunInProgress = 0;
    });
    ASSERT_TRUE(tickDuringBox) << "the host delivers due timers while a box is open";
    // The tick during the box left the meter hidden and the timer alive, so a tick after the box
    // can still show it.
    EXPECT_FALSE(shownAfterBox);
    EXPECT_NE(timerAfterBox, 0u);
    EXPECT_TRUE(shownAtLastTick);
    // The tick that showed the meter also killed its timer.
    EXPECT_EQ(MeterTimer, 0u);
}

TEST_F(MainDialog, HelpAboutAndRunKestroButtons)
{
    HostSetRegistryValue(ARCHIVER_COMMAND_KEY, NULL);
    INT_PTR result = 0;
    // Help, About and Run in turn; with no archiver registered, each one only shows its box.
    HostQueueActions("click:104;click:112;click:113");
    result = RunMainDialog();
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 3u);
    std::string help = Catalogue(MSG_HELP);
    help.replace(help.find("%s"), 2, "sample.exe");
    EXPECT_EQ(boxes[0], help);
    EXPECT_EQ(boxes[1], Catalogue(MSG_ABOUT));
    EXPECT_EQ(boxes[2], Catalogue(MSG_ARCHIVER_MISSING));
    EXPECT_EQ(result, 1);  // closed by the host once the actions ran out

    // With the archiver registered, Run Kestro starts it and ends the dialog: the Help click
    // after it never happens.
    HostSetRegistryValue(ARCHIVER_COMMAND_KEY, "C:\\Kestro\\kestro.exe \"%1\"");
    HostQueueActions("click:113;click:104");
    size_t boxesBefore = BoxTexts().size();
    result = RunMainDialog();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(BoxTexts().size(), boxesBefore);
    // Exactly one command ran, and it names the stub's own path as the argument.
    auto execs = TranscriptLines("exec ");
    ASSERT_EQ(execs.size(), 1u);
    EXPECT_EQ(Field(execs[0], "command"), "C:\\Kestro\\kestro.exe \"C:\\kits\\sample.exe\"");
}

TEST_F(MainDialog, MeterShowsAtOnceWhenTheTimerCannotBeSet)
{
    ASSERT_GT(MakeZip("C:\\in\\a.zip", {{"a.txt", "alpha"}}), 0);
    UseArchive("C:\\in\\a.zip", 5, 0);
    lstrcpyA(TargetFolder, "C:\\out");
    // The next SetTimer fails, so the run cannot put off the meter and shows it at once.
    HostFailCall("SetTimer", 1);
    AfterUnzip seen = UnzipWith("click:1");
    EXPECT_EQ(MeterVisible, 1u);
    EXPECT_EQ(MeterTimer, 0u);
    // After the run neither control is visible, because the meter took the status line's place for
    // good.
    EXPECT_FALSE(seen.statusVisible);
    EXPECT_FALSE(seen.meterVisible);
}

TEST_F(MainDialog, UnzipAgainRunsTheWholeExtractionAgain)
{
    ASSERT_GT(MakeZip("C:\\in\\a.zip", {{"a.txt", "alpha"}, {"b.txt", "beta"}}), 0);
    UseArchive("C:\\in\\a.zip", 9, 0);
    lstrcpyA(TargetFolder, "C:\\out");
    OverwriteFiles = 1;
    // Unzip, then (the Unzip button still being there) Unzip again; the overwrite option
    // keeps the second run free of questions.
    AfterUnzip seen = UnzipWith("click:1;snapshot;click:1");
    // Both presses reached the procedure, and the second ran to its own count box.
    EXPECT_EQ(seen.commands, 2);
    EXPECT_EQ(seen.status, "2 file(s) unzipped successfully");
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "2 file(s) unzipped successfully");
    // From the first Unzip on, Enter means Close.
    auto snapshots = TranscriptLines("snapshot dialog");
    ASSERT_EQ(snapshots.size(), 1u);
    // default=2 is IDCANCEL, so after the first Unzip the Enter key means Close.
    EXPECT_NE(snapshots[0].find(" default=2"), std::string::npos) << snapshots[0];
}

TEST_F(MainDialog, BrowseWithoutTheShellAllocatorDoesNothing)
{
    lstrcpyA(TargetFolder, "C:\\out");
    HostSetBrowseResult("C:\\picked");
    // Only the first SHGetMalloc call fails. That Browse changes nothing, and the second one goes
    // through normally.
    HostFailCall("SHGetMalloc", 1);
    std::string afterBrowse;
    int live = HostLiveAllocations();
    HostQueueActions("click:115;click:115");
    int browses = 0;
    RunMainDialog([&](HWND dialog, UINT message, WPARAM wParam, LPARAM, INT_PTR) {
        if (message != WM_COMMAND || wParam != IDC_BROWSE) return;
        if (++browses == 1) afterBrowse = ItemText(dialog, IDC_FOLDER);
    });
    EXPECT_EQ(afterBrowse, "C:\\out");
    // The second click had the allocator: the chosen list was freed again.
    EXPECT_EQ(browses, 2);
    // The live allocation count is back to what it was, so the list returned by the second browse
    // was freed.
    EXPECT_EQ(HostLiveAllocations(), live);
    EXPECT_STREQ(TargetFolder, "C:\\picked");
}

TEST_F(MainDialog, CommandsAreRecognisedByTheWholeWParam)
{
    // Notifications carry the control id in the low word too; only BN_CLICKED (0) commands.
    INT_PTR results[3] = {-1, -1, -1};
    RunMainDialog([&](HWND dialog, UINT message, WPARAM, LPARAM, INT_PTR) {
        if (message != WM_INITDIALOG) return;
        // A notification code in the high word, even with IDCANCEL in the low word, must not end
        // the dialog.
        results[0] = MainDialogProc(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0x0300), 0);
        results[1] = MainDialogProc(dialog, WM_COMMAND, MAKEWPARAM(IDC_FOLDER, 0x0300), 0);
        // A high word of 1 is not BN_CLICKED, so even the Help button's id shows no box.
        results[2] = MainDialogProc(dialog, WM_COMMAND, MAKEWPARAM(IDC_HELP_BUTTON, 1), 0);
        HostQueueActions("click:104");
    });
    // FALSE from each call means none of these messages counted as a command.
    for (INT_PTR result : results) EXPECT_EQ(result, FALSE);
    // Nothing ended the dialog or showed Help before the real click did.
    auto boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].compare(0, 22, "To unzip all files in "), 0);
}

}  // namespace
