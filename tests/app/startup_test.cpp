// The main routine in process, over a small sealed image made here: the start-up order and
// its early endings, allocation failures, the locale font, the version test, release at exit
// and an unwind to the start-up frame after a run.
#include "harness.h"
#include "app/startup.h"
#include "zipbuild.h"

#include "ui/maindlg.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRO_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRO_LEAK_CHECKS 1
#endif
#endif
#ifdef KESTRO_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

using namespace zipbuild;

namespace {

const DWORD kEntryPoint = 0x1234;
const DWORD kSettingsOffset = 0x400;

// A file laid out as the builder lays out a sealed stub: PE headers with an entry point, the
// StubRecord, the settings block from SettingsOffset and the archive behind it.
std::string SealedImage(const std::string &settings, const std::string &archive, DWORD flags,
                        WORD buildComplete = 0xFFFF)
{
    std::string image(kSettingsOffset, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    DWORD peAt = 0x80;
    memcpy(&image[0x3C], &peAt, 4);
    memcpy(&image[peAt], "PE\0\0", 4);
    memcpy(&image[peAt + 40], &kEntryPoint, 4);

    DWORD archiveOffset = kSettingsOffset + (DWORD)settings.size();
    size_t end = archive.rfind(std::string("PK\5\6", 4));
    DWORD endRecordOffset = archiveOffset + (DWORD)end;
    StubRecord record;
    memset(&record, 0, sizeof(record));
    memcpy(record.RecordMarker, "JOV\1sfx\2", RECORD_MARKER_SIZE);
    record.ArchiveOffset = archiveOffset;
    record.SettingsOffset = kSettingsOffset;
    record.EndRecordOffset = endRecordOffset;
    record.TotalSize = 1000;
    record.Flags = flags;
    record.BuildComplete = buildComplete;
    record.Reserved44 = 8;
    record.EntryPointRva = kEntryPoint;
    memcpy(&image[0x200], &record, sizeof(record));
    return image + settings + archive;
}

std::string Settings(const std::string &folder, const std::string &message = "",
                     const std::string &title = "", const std::string &info = "")
{
    return folder + '\0' + "" + '\0' + message + '\0' + title + '\0' + info + '\0';
}

class StartupTest : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        HostReset();
        char pattern[] = "/tmp/kestro-start-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
        HostSetModulePath("C:\\setup.exe");
        ASSERT_EQ(system(("mkdir -p '" + root + "/out'").c_str()), 0);
        // What a process starts with.
        ResetProcessState();
        EntryEncrypted = 0;
        CurrentDisk = 1;
    }

    void TearDown() override
    {
        HostReset();
        if (system(("rm -rf '" + root + "'").c_str()) != 0) ADD_FAILURE() << root;
    }

    void Seal(const std::string &image)
    {
        WriteFile(root + "/setup.exe", image);
        ASSERT_TRUE(HostLoadStubRecord((root + "/setup.exe").c_str()));
    }

    std::string Plain() { return Archive({Stored("a.txt", "alpha")}); }

    // The main routine as a process runs it. Its early endings leave their blocks to the end
    // of the process on purpose, so the leak checker looks away; where release must have run,
    // the tests count the live blocks themselves.
    int Main(const char *tail = "")
    {
        std::vector<char> line(tail, tail + strlen(tail) + 1);
#ifdef KESTRO_LEAK_CHECKS
        __lsan_disable();
#endif
        int result = KestroMain(GetModuleHandleA(NULL), line.data());
#ifdef KESTRO_LEAK_CHECKS
        __lsan_enable();
#endif
        return result;
    }

    bool DialogOpened() { return strstr(HostTranscript(), "dialog ") != nullptr; }
};

TEST_F(StartupTest, ANormalRunReleasesEveryBlockAtTheEnd)
{
    Seal(SealedImage(Settings("C:\\out"), Plain(), 0));
    HostQueueActions("click:1");
    int live = HostLiveAllocations();
    EXPECT_EQ(Main(), 0);
    EXPECT_EQ(ReadFile(root + "/out/a.txt"), "alpha");
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "1 file(s) unzipped successfully");
    EXPECT_EQ(HostLiveAllocations(), live);  // blocks, buffers, catalogue, templates
    EXPECT_EQ(ArchiveFile, 0);
    EXPECT_EQ(FormatBuffer, nullptr);
    EXPECT_EQ(CatalogueBlock, nullptr);
}

TEST_F(StartupTest, AProgramFileOpenForWritingElsewhereFailsTheFirstOpen)
{
    // Another process has the program file open for writing: the first open, which denies
    // writing to others, fails, and the run stops before anything else as header corrupt.
    // Others that only read it do not stand in the way.
    struct Case {
        int mode;
        bool refused;
    } cases[] = {{OF_WRITE, true}, {OF_READWRITE, true}, {OF_READ, false}};
    for (const Case &c : cases) {
        HostReset();
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
        HostSetModulePath("C:\\setup.exe");
        Seal(SealedImage(Settings("C:\\out"), Plain(), 0));
        HFILE other = _lopen("C:\\setup.exe", c.mode | OF_SHARE_DENY_NONE);
        ASSERT_NE(other, HFILE_ERROR) << c.mode;
        HostQueueActions("click:2");
        int code = Main();
        std::vector<Box> boxes = BoxesShown();
        if (c.refused) {
            ASSERT_EQ(boxes.size(), 1u) << c.mode;
            EXPECT_EQ(boxes[0].text, texts::kHeaderCorrupt) << c.mode;
            EXPECT_FALSE(DialogOpened()) << c.mode;
            EXPECT_EQ(code, EXIT_DAMAGED_STUB) << c.mode;
        } else {
            EXPECT_NE(code, EXIT_DAMAGED_STUB) << c.mode;
            EXPECT_TRUE(boxes.empty()) << c.mode;
            EXPECT_TRUE(DialogOpened()) << c.mode;
        }
        _lclose(other);
    }
}

TEST_F(StartupTest, AFailedAllocationBeforeTheCatalogueIsHeaderCorrupt)
{
    // The three text blocks, then the window and both chunk buffers.
    for (int nth = 1; nth <= 6; nth++) {
        HostReset();
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
        HostSetModulePath("C:\\setup.exe");
        Seal(SealedImage(Settings("C:\\out"), Plain(), 0));
        HostFailAllocation(nth);
        EXPECT_EQ(Main(), EXIT_DAMAGED_STUB) << nth;
        std::vector<Box> boxes = BoxesShown();
        ASSERT_EQ(boxes.size(), 1u) << nth;
        EXPECT_EQ(boxes[0].text, texts::kHeaderCorrupt) << nth;
        EXPECT_EQ(boxes[0].style(), 0x10u) << nth;
        EXPECT_FALSE(DialogOpened()) << nth;
    }
}

TEST_F(StartupTest, TheVersionTestAndTheBrowseButton)
{
    struct {
        DWORD version;
        bool refused;
        BOOL browse;
    } cases[] = {
        {0x80000003, true, FALSE},   // the 95/98 family below 4
        {0x80000004, false, TRUE},
        {0x80000A04, false, TRUE},
        {0x00003303, false, FALSE},  // NT 3.51: runs without the folder browser
        {0x1DB10106, false, TRUE},
    };
    for (const auto &c : cases) {
        HostReset();
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
        HostSetModulePath("C:\\setup.exe");
        Seal(SealedImage(Settings("C:\\out"), Plain(), 0));
        HostSetVersion(c.version);
        BrowseAvailable = FALSE;
        // A system too old to run on ends as a self-extractor that cannot run.
        EXPECT_EQ(Main(), c.refused ? EXIT_DAMAGED_STUB : EXIT_DONE) << std::hex << c.version;
        std::vector<Box> boxes = BoxesShown();
        if (c.refused) {
            ASSERT_EQ(boxes.size(), 1u) << std::hex << c.version;
            EXPECT_EQ(boxes[0].text,
                      "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT");
            EXPECT_EQ(boxes[0].style(), 0x0u);  // no icon
            EXPECT_FALSE(DialogOpened());
        } else {
            EXPECT_TRUE(boxes.empty()) << std::hex << c.version;
            EXPECT_TRUE(DialogOpened()) << std::hex << c.version;
            EXPECT_EQ(BrowseAvailable, c.browse) << std::hex << c.version;
        }
    }
}

TEST_F(StartupTest, FarEastCodePagesGetTheLocaleFont)
{
    for (UINT page : {874u, 932u, 936u, 949u, 950u, 1252u, 1250u}) {
        HostReset();
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
        HostSetModulePath("C:\\setup.exe");
        Seal(SealedImage(Settings("C:\\out"), Plain(), 0));
        HostSetCodePages(page, page == 1252 || page == 1250 ? 437 : page);
        LocaleFont = NULL;
        EXPECT_EQ(Main(), 0);
        bool farEast = page != 1252 && page != 1250;
        std::string fonts = HostFontLog();
        if (farEast) {
            EXPECT_NE(LocaleFont, nullptr) << page;
            EXPECT_NE(fonts.find("face=\"Helv\" height=14 charset=128"), std::string::npos)
                << page << ": " << fonts;
        } else {
            EXPECT_EQ(LocaleFont, nullptr) << page;
            EXPECT_EQ(fonts.find("Helv"), std::string::npos) << page;
        }
    }
}

TEST_F(StartupTest, StartupMessageCaptionAndButtons)
{
    struct {
        DWORD flags;
        const char *title;
        const char *answer;
        unsigned style;
        const char *caption;
        bool goesOn;
    } cases[] = {
        {0, "", "ok", 0x2000, "Kestro Self-Extractor", true},
        {SFX_PROMPT_YESNO, "", "no", 0x2004, "Kestro Self-Extractor", false},
        {SFX_PROMPT_YESNO | SFX_PROMPT_OKCANCEL, "", "cancel", 0x2001, "Kestro Self-Extractor",
         false},
        {SFX_PROMPT_OKCANCEL, "", "ok", 0x2000, "Kestro Self-Extractor", true},  // alone: OK
        {SFX_TITLE, "My Setup", "ok", 0x2000, "My Setup", true},
        {SFX_TITLE, "", "ok", 0x2000, "Kestro Self-Extractor", true},  // empty title
        {0, "My Setup", "ok", 0x2000, "Kestro Self-Extractor", true},  // title not taken
    };
    for (const auto &c : cases) {
        HostReset();
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
        HostSetModulePath("C:\\setup.exe");
        Seal(SealedImage(Settings("C:\\out", "Read me.", c.title), Plain(), c.flags));
        HostQueueAnswers(c.answer);
        int live = HostLiveAllocations();
        // Declining the message is the user's cancel.
        EXPECT_EQ(Main(), c.goesOn ? EXIT_DONE : EXIT_CANCELLED) << std::hex << c.flags;
        std::vector<Box> boxes = BoxesShown();
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Read me.");
        EXPECT_EQ(boxes[0].style(), c.style) << std::hex << c.flags;
        EXPECT_EQ(boxes[0].caption, c.caption) << std::hex << c.flags;
        EXPECT_EQ(DialogOpened(), c.goesOn) << std::hex << c.flags;
        if (c.goesOn) {
            EXPECT_EQ(HostLiveAllocations(), live);  // the message block too
        }
    }
}

TEST_F(StartupTest, AnEncryptedEntryAsksForThePasswordWhichIsWipedAtExit)
{
    Seal(SealedImage(Settings("C:\\out"), Archive({Encrypted(Stored("s.txt", "secret"), "pw")}),
                     SFX_PASSWORD));
    HostQueueActions("click:1;type:402=pw;click:1");
    EXPECT_EQ(Main(), 0);
    EXPECT_EQ(ReadFile(root + "/out/s.txt"), "secret");
    EXPECT_EQ(Password, nullptr);
}

LPSTR SeenPassword;

TEST_F(StartupTest, AFatalErrorAfterARunEndsTheProgramThroughTheStartupFrame)
{
    // The first run succeeds with the password; before the second, the password dialog
    // cannot be built: its message ends the program, and the password is still wiped.
    Seal(SealedImage(Settings("C:\\out"), Archive({Encrypted(Stored("s.txt", "secret"), "pw")}),
                     SFX_PASSWORD | SFX_OVERWRITE));
    HostSetActionProbe([](HWND, const char *) {
        SeenPassword = Password;
        HostFailAllocation(1);
    });
    HostQueueActions("click:1;type:402=pw;click:1;probe:fail;click:1");
    EXPECT_EQ(Main(), EXIT_UNZIP_FAILED);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "1 file(s) unzipped successfully");
    EXPECT_EQ(boxes[1].text, "no memory for resources");
    EXPECT_EQ(boxes[1].style(), 0x10u);
    EXPECT_NE(SeenPassword, nullptr);  // there was one after the first run
    EXPECT_EQ(Password, nullptr);
    EXPECT_EQ(CurrentFrame, &StartupFrame);
    EXPECT_EQ(RunInProgress, 0u);
}

}  // namespace
