// Memory blocks, the process calls, libraries and the folder browser, WinExec, the registry
// and GDI bookkeeping of the host layer.
#include "image/stubrecord.h"
#include "platform/winapi.h"
#include "tools/host/host.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Fixture that calls HostReset before and after each test, so scripted results, failures,
// environment, logs and counts from one test do not carry into the next; the checks below expect
// the state a reset gives.
class HostProcess : public ::testing::Test {
protected:
    void SetUp() override { HostReset(); }
    void TearDown() override { HostReset(); }
};

TEST_F(HostProcess, GlobalBlocksLockAndAreFoundAgainFromTheirPointer) {
    // Counted against the number live at the start rather than zero, so the test holds whatever
    // the host keeps allocated itself.
    int before = HostLiveAllocations();
    HGLOBAL fixed = GlobalAlloc(GMEM_ZEROINIT, 65);
    ASSERT_NE(fixed, nullptr);
    char *text = (char *)GlobalLock(fixed);
    EXPECT_EQ(text, (char *)fixed);  // a fixed block is its own handle
    // All 65 bytes, including the last odd one, must read zero.
    for (int i = 0; i < 65; i++) ASSERT_EQ(text[i], 0);
    EXPECT_EQ(GlobalHandle(text), fixed);

    HGLOBAL moveable = GlobalAlloc(GHND, 1024);
    ASSERT_NE(moveable, nullptr);
    char *copy = (char *)GlobalLock(moveable);
    ASSERT_NE(copy, nullptr);
    // A moveable block (GHND) locks to memory other than its handle, unlike the fixed block above.
    EXPECT_NE((void *)copy, (void *)moveable);
    EXPECT_EQ(copy[1023], 0);
    EXPECT_EQ(GlobalHandle(copy), moveable);
    // A second lock returns the same pointer and raises the lock count to two, which the unlocks
    // below count down: the first returns TRUE because one lock remains, the second FALSE.
    EXPECT_EQ(GlobalLock(moveable), copy);
    EXPECT_TRUE(GlobalUnlock(moveable));   // still locked once
    EXPECT_FALSE(GlobalUnlock(moveable));  // now unlocked
    EXPECT_EQ(HostLiveAllocations(), before + 2);
    EXPECT_EQ(GlobalFree(moveable), nullptr);
    // The fixed block is freed through the handle found from its pointer; after that GlobalHandle
    // no longer finds it.
    EXPECT_EQ(GlobalFree(GlobalHandle(text)), nullptr);
    EXPECT_EQ(GlobalHandle(text), nullptr);  // gone
    EXPECT_EQ(HostLiveAllocations(), before);

    HLOCAL local = LocalAlloc(LPTR, 2068);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(((BYTE *)local)[2067], 0);
    EXPECT_EQ(GlobalHandle(local), nullptr);  // not a global block
    EXPECT_EQ(LocalFree(local), nullptr);
    // Freeing the same local block again returns the handle itself, the failure value, instead of
    // null; a null handle frees to null.
    EXPECT_EQ(LocalFree(local), local);  // a second free fails
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

// Many blocks made and freed in a mixed order, as a run makes and frees decoding tables: each
// live block keeps its contents and is found from its handle and pointer, a freed one is not,
// and a new block is filled as asked even where it reuses memory given back before.
TEST_F(HostProcess, ManyBlocksComeAndGoWithoutMixingUp) {
    // One block the test holds: its handle, the memory it writes through (the lock result for a
    // moveable block, the handle itself otherwise), its size, its kind and the byte it was filled
    // with.
    struct Live {
        void *handle;
        BYTE *memory;
        size_t size;
        bool local, moveable;
        BYTE mark;
    };
    std::vector<Live> live;
    std::vector<void *> freed;
    int before = HostLiveAllocations();
    // Fixed seed, so the sequence of sizes, kinds and frees is the same on every run and a failing
    // step number can be repeated.
    unsigned seed = 12345;
    // Linear congruential step with multiplier 1103515245 and increment 12345, giving 15 bits from
    // the upper half of the state; the comma operator stores the new seed before it is shifted.
    auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    auto check = [&](const Live &b) {
        for (size_t i = 0; i < b.size; i++)
            if (b.memory[i] != b.mark) return false;
        return true;
    };
    for (int step = 0; step < 3000; step++) {
        // Allocates when nothing is live and otherwise whenever next() % 3 is nonzero, about two
        // steps in three, so the live set grows over the run while frees still interleave.
        if (live.empty() || next() % 3 != 0) {
            static const size_t sizes[] = {16, 2068, 1536, 8208, 16, 300};
            Live b;
            b.size = sizes[next() % 6];
            b.local = next() % 2;
            // Only global blocks are made moveable, about one in four of them.
            b.moveable = !b.local && next() % 4 == 0;
            bool zero = next() % 2;
            // Zero-init flag of the chosen kind plus GMEM_MOVEABLE where asked; for example a
            // zeroed moveable global block gets GMEM_ZEROINIT | GMEM_MOVEABLE, an unzeroed local
            // one gets 0.
            UINT flags = (zero ? (b.local ? LMEM_ZEROINIT : GMEM_ZEROINIT) : 0) | (b.moveable ? GMEM_MOVEABLE : 0);
            b.handle = b.local ? (void *)LocalAlloc(flags, b.size) : (void *)GlobalAlloc(flags, b.size);
            ASSERT_NE(b.handle, nullptr);
            b.memory = b.moveable ? (BYTE *)GlobalLock(b.handle) : (BYTE *)b.handle;
            // Without zero-init every byte must read 0xCD, so a block that reuses freed memory
            // must be refilled rather than keep the mark of the block before it.
            for (size_t i = 0; i < b.size; i++) ASSERT_EQ(b.memory[i], zero ? 0 : 0xCD) << step;
            // The mark is the step number cut to a byte, so blocks made at different steps mostly
            // carry different marks and a mix-up between them shows in check.
            b.mark = (BYTE)step;
            memset(b.memory, b.mark, b.size);
            if (!b.local) {
                EXPECT_EQ(GlobalHandle(b.memory), b.handle);
            }
            live.push_back(b);
        } else {
            // Picks a live block at random to free; erase keeps the order of the rest.
            size_t at = next() % live.size();
            Live b = live[at];
            live.erase(live.begin() + at);
            ASSERT_TRUE(check(b)) << step;
            if (b.local) {
                // A local block's pointer must not be taken for a global block while it is still
                // live.
                EXPECT_EQ(GlobalHandle(b.memory), nullptr);
                EXPECT_EQ(LocalFree(b.handle), nullptr);
            } else {
                EXPECT_EQ(GlobalFree(b.handle), nullptr);
            }
            freed.push_back(b.handle);
        }
        // After every step the live count must equal the start count plus the blocks held, so a
        // leak or double count fails at the step where it happens.
        ASSERT_EQ(HostLiveAllocations(), before + (int)live.size()) << step;
    }
    for (const Live &b : live) ASSERT_TRUE(check(b));
    // A freed handle is no block any more, unless a later block came to have the same one.
    for (void *handle : freed) {
        bool reused = false;
        for (const Live &b : live) reused = reused || b.handle == handle;
        if (!reused) {
            EXPECT_EQ(GlobalLock(handle), nullptr);
        }
    }
    for (const Live &b : live) {
        if (b.local) {
            EXPECT_EQ(LocalFree(b.handle), nullptr);
        } else {
            EXPECT_EQ(GlobalFree(b.handle), nullptr);
        }
    }
    EXPECT_EQ(HostLiveAllocations(), before);
}

// The third allocation after HostFailAllocation(3) fails, counting local and global calls
// together, and the fourth succeeds again; the null third needs no free.
TEST_F(HostProcess, PlannedAllocationFailureHitsTheNthAllocationOnly) {
    HostFailAllocation(3);
    HLOCAL first = LocalAlloc(LPTR, 16), second = GlobalAlloc(GPTR, 16);
    HLOCAL third = LocalAlloc(LPTR, 16), fourth = LocalAlloc(LPTR, 16);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    LocalFree(first);
    GlobalFree(second);
    LocalFree(fourth);
}

// An 18-character path returns 18 when it fits; a buffer of 8 gets 7 characters and a NUL and the
// call returns 8, the buffer size; the '#' at index 8 shows nothing is written past the buffer.
TEST_F(HostProcess, ModulePathIsCutLikeWindows) {
    HostSetModulePath("C:\\kits\\sample.exe");
    char buffer[64];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 18u);
    EXPECT_STREQ(buffer, "C:\\kits\\sample.exe");
    memset(buffer, '#', sizeof buffer);
    // GetModuleHandleA(nullptr) names the same module as a null handle.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buffer, 8), 8u);  // cut: the size
    EXPECT_STREQ(buffer, "C:\\kits");                                         // size - 1 and a NUL
    EXPECT_EQ(buffer[8], '#');
    // HostFailCall with 1 makes the next GetModuleFileNameA call fail, returning 0.
    HostFailCall("GetModuleFileNameA", 1);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 0u);
}

TEST_F(HostProcess, CommandLineIsWritable) {
    HostSetCommandLine("\"C:\\kits\\sample.exe\" -auto c:\\out");
    LPSTR line = GetCommandLineA();
    // Index 22 is the 'a' of "-auto": the quoted path fills 0 to 19, the space is 20 and the dash
    // 21; the pointer is writable and later calls return the changed text.
    line[22] = 'A';  // the program changes its tail in place
    EXPECT_STREQ(GetCommandLineA(), "\"C:\\kits\\sample.exe\" -Auto c:\\out");
}

// Names match without regard to case; a buffer too small gets the length plus the NUL (9 for the
// 8-character C:\TEMP\), a buffer that fits gets the length without it.
TEST_F(HostProcess, EnvironmentAndWindowsDirectoryReportTheirSizes) {
    char buffer[8];
    EXPECT_EQ(GetEnvironmentVariableA("TMP", buffer, sizeof buffer), 0u);  // empty after a reset
    HostSetEnv("TMP", "C:\\TEMP\\");
    EXPECT_EQ(GetEnvironmentVariableA("tmp", buffer, sizeof buffer), 9u);  // too small: the size needed
    char big[261];
    EXPECT_EQ(GetEnvironmentVariableA("Tmp", big, sizeof big), 8u);
    EXPECT_STREQ(big, "C:\\TEMP\\");
    // A variable set to the empty string returns 0 and writes an empty string; setting nullptr
    // removes the variable.
    HostSetEnv("TEMP", "");
    big[0] = 'x';
    EXPECT_EQ(GetEnvironmentVariableA("TEMP", big, sizeof big), 0u);
    EXPECT_STREQ(big, "");
    HostSetEnv("TMP", nullptr);
    EXPECT_EQ(GetEnvironmentVariableA("TMP", big, sizeof big), 0u);

    // Same sizing rule as the environment: 10 when it fits, 11, the length with its NUL, for the
    // 8-byte buffer.
    EXPECT_EQ(GetWindowsDirectoryA(big, 250), 10u);
    EXPECT_STREQ(big, "C:\\WINDOWS");
    EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 11u);
    HostSetWindowsDirectory("D:\\W");
    EXPECT_EQ(GetWindowsDirectoryA(big, 250), 4u);
    // Default version has major 6 in the low byte and minor 1 above it, top bit clear;
    // HostSetVersion replaces the whole value as given.
    EXPECT_EQ(GetVersion() & 0xFFFF, 0x0106u);  // NT 6.1
    EXPECT_EQ(GetVersion() & 0x80000000u, 0u);
    HostSetVersion(0xC0000A04);
    EXPECT_EQ(GetVersion(), 0xC0000A04u);
    // SetErrorMode returns the mode before the call, 0 after a reset.
    EXPECT_EQ(SetErrorMode(0x8001), 0u);
    EXPECT_EQ(SetErrorMode(0), 0x8001u);
}

// Takes the folder browser's entry points through GetProcAddress, checks a cancelled browse and a
// scripted choice, and that the returned list is one host allocation given back through the shell
// allocator.
TEST_F(HostProcess, ShellBrowsesAsScriptedAndFreesItsLists) {
    HMODULE shell = LoadLibraryA("Shell32.dll");
    ASSERT_NE(shell, nullptr);
    auto browse = (SHBrowseForFolderProc)(void (*)(void))GetProcAddress(shell, "SHBrowseForFolder");
    auto getMalloc = (SHGetMallocProc)(void (*)(void))GetProcAddress(shell, "SHGetMalloc");
    auto getPath = (SHGetPathFromIDListProc)(void (*)(void))GetProcAddress(shell, "SHGetPathFromIDList");
    ASSERT_TRUE(browse && getMalloc && getPath);
    // Only the ANSI names resolve; the wide browse entry does not.
    EXPECT_EQ(GetProcAddress(shell, "SHBrowseForFolderW"), nullptr);

    LPMALLOC allocator = nullptr;
    ASSERT_EQ(getMalloc(&allocator), S_OK);
    char display[MAX_PATH], path[MAX_PATH];
    BROWSEINFOA info = {};
    info.pszDisplayName = display;
    info.lpszTitle = "Unzip to Folder:";
    // BIF_RETURNONLYFSDIRS (0x1) and BIF_RETURNFSANCESTORS (0x8), logged below as flags=0x9.
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
    // With no result scripted the browser acts as cancelled and returns null.
    EXPECT_EQ(browse(&info), nullptr);  // nothing chosen: cancel

    HostSetBrowseResult("D:\\Chosen\\Place");
    int before = HostLiveAllocations();
    LPITEMIDLIST list = browse(&info);
    ASSERT_NE(list, nullptr);
    // The display name gets only the last part of the chosen path.
    EXPECT_STREQ(display, "Place");
    ASSERT_TRUE(getPath(list, path));
    EXPECT_STREQ(path, "D:\\Chosen\\Place");
    EXPECT_EQ(HostLiveAllocations(), before + 1);
    allocator->Free(list);
    allocator->Release();
    EXPECT_EQ(HostLiveAllocations(), before);
    // The host recognises the freed list, so the path lookup fails on it.
    EXPECT_FALSE(getPath(list, path));  // freed

    HostFailCall("SHGetMalloc", 1);
    EXPECT_NE(getMalloc(&allocator), S_OK);
    EXPECT_TRUE(FreeLibrary(shell));
    std::string transcript = HostTranscript();
    // Each load, browse and free is one transcript line; backslashes inside quoted values are
    // doubled.
    EXPECT_NE(transcript.find("load library=\"Shell32.dll\" result=ok\n"), std::string::npos);
    EXPECT_NE(transcript.find("browse title=\"Unzip to Folder:\" flags=0x9 result=cancel\n"), std::string::npos);
    EXPECT_NE(transcript.find("browse title=\"Unzip to Folder:\" flags=0x9 result=\"D:\\\\Chosen\\\\Place\"\n"),
              std::string::npos);
    EXPECT_NE(transcript.find("free library=\"Shell32.dll\"\n"), std::string::npos);
}

// Unknown entry points give null; HostHideLibraryEntry hides an entry point or a whole library by
// name, and nullptr lifts the hiding; library names match without regard to case.
TEST_F(HostProcess, MissingLibrariesAndEntryPoints) {
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(GetProcAddress(kernel, "SetDefaultDllDirectories"), nullptr);
    HostHideLibraryEntry("SHGetMalloc");
    HMODULE shell = LoadLibraryA("SHELL32.DLL");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(GetProcAddress(shell, "SHGetMalloc"), nullptr);
    EXPECT_NE(GetProcAddress(shell, "SHBrowseForFolder"), nullptr);
    FreeLibrary(shell);
    HostHideLibraryEntry("Shell32.dll");
    EXPECT_EQ(LoadLibraryA("Shell32.dll"), nullptr);
    EXPECT_NE(std::string(HostTranscript()).find("load library=\"Shell32.dll\" result=missing"), std::string::npos);
    HostHideLibraryEntry(nullptr);
    EXPECT_NE(LoadLibraryA("Shell32.dll"), nullptr);
    // A library the host does not know fails to load.
    EXPECT_EQ(LoadLibraryA("elsewhere.dll"), nullptr);
}

TEST_F(HostProcess, WinExecIsRecordedWithTheScriptedResult) {
    // With nothing scripted WinExec returns 33, a value above 31, which Windows reads as success;
    // after HostSetWinExecResult(2) it returns 2, and the transcript escapes quotes and
    // backslashes in the command.
    EXPECT_EQ(WinExec("\"C:\\Program Files\\k.exe\" \"C:\\a b.exe\"", SW_SHOWNORMAL), 33u);
    HostSetWinExecResult(2);
    EXPECT_EQ(WinExec("x", SW_SHOWNORMAL), 2u);
    EXPECT_STREQ(HostTranscript(),
                 "exec command=\"\\\"C:\\\\Program Files\\\\k.exe\\\" \\\"C:\\\\a b.exe\\\"\" show=1 result=33\n"
                 "exec command=\"x\" show=1 result=2\n");
}

// Windows codes: 2 (ERROR_FILE_NOT_FOUND) for an absent key, 0 on success, 234 (ERROR_MORE_DATA)
// for a short buffer; sizes count the NUL, so the 13-character value needs 14, and key paths match
// without regard to case.
TEST_F(HostProcess, RegistryValueSizesGoInAndOut) {
    char value[261];
    LONG size = sizeof value;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "kestro\\shell\\open\\command", value, &size), 2);
    HostSetRegistryValue("kestro\\shell\\open\\command", "C:\\k.exe \"%1\"");
    size = sizeof value;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "KESTRO\\Shell\\Open\\Command", value, &size), 0);
    EXPECT_STREQ(value, "C:\\k.exe \"%1\"");
    EXPECT_EQ(size, 14);  // with its NUL
    size = 14;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "kestro\\shell\\open\\command", value, &size), 0);
    size = 13;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "kestro\\shell\\open\\command", value, &size), 234);
    EXPECT_EQ(size, 14);  // the size needed
    // A null buffer asks only for the size and succeeds.
    size = 0;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "kestro\\shell\\open\\command", nullptr, &size), 0);
    EXPECT_EQ(size, 14);
    // 261 characters and a NUL need 262 bytes, one more than the buffer, so the call reports 234.
    std::string long261(261, 'v');
    HostSetRegistryValue("kestro\\shell\\open\\command", long261.c_str());
    size = sizeof value;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "kestro\\shell\\open\\command", value, &size), 234);
    // nullptr removes the value, so the query again reports 2.
    HostSetRegistryValue("kestro\\shell\\open\\command", nullptr);
    size = sizeof value;
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "kestro\\shell\\open\\command", value, &size), 2);
}

// A DC and a font count one live GDI object each, two together; LOGPIXELSY starts at 96 and
// HostSetLogPixels changes what an existing DC reports.
TEST_F(HostProcess, GdiObjectsAreCountedAndTextIsLogged) {
    int before = HostLiveGdiObjects();
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
    HostSetLogPixels(120);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 120);
    LOGFONTA font = {};
    font.lfHeight = -10;
    font.lfCharSet = SHIFTJIS_CHARSET;
    strcpy(font.lfFaceName, "MS Sans Serif");
    HFONT made = CreateFontIndirectA(&font);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(HostLiveGdiObjects(), before + 2);
    HGDIOBJ old = SelectObject(screen, made);
    EXPECT_NE(old, nullptr);
    // SelectObject returns the object it replaces, so putting the old one back returns the font.
    EXPECT_EQ(SelectObject(screen, old), (HGDIOBJ)made);
    SIZE extent;
    ASSERT_TRUE(GetTextExtentPoint32A(screen, "X", 1, &extent));
    EXPECT_EQ(extent.cx, 6);
    EXPECT_EQ(extent.cy, 13);
    SetBkColor(screen, 0x123456);
    // SetTextColor returns the colour before the call, 0 after a reset.
    EXPECT_EQ(SetTextColor(screen, 0xABCDEF), 0u);
    RECT box = {0, 0, 50, 10};
    SetTextAlign(screen, TA_CENTER | TA_TOP);
    // Logged as opts=0x6 for ETO_OPAQUE (2) | ETO_CLIPPED (4) and align=0x6 for TA_CENTER (6) |
    // TA_TOP (0); the quote inside the text is escaped, and the font log shows SHIFTJIS_CHARSET as
    // 128.
    ExtTextOutA(screen, 25, 1, ETO_CLIPPED | ETO_OPAQUE, &box, "Unzipping a\"b", 13, nullptr);
    EXPECT_STREQ(HostPaintLog(),
                 "text x=25 y=1 rect=(0,0,50,10) bk=0x123456 fg=0xABCDEF \"Unzipping a\\\"b\" opts=0x6 align=0x6\n");
    EXPECT_STREQ(HostFontLog(), "font face=\"MS Sans Serif\" height=-10 charset=128 result=ok\n");
    EXPECT_TRUE(DeleteObject(made));
    // A second delete of the same font fails.
    EXPECT_FALSE(DeleteObject(made));
    EXPECT_TRUE(DeleteDC(screen));
    EXPECT_EQ(HostLiveGdiObjects(), before);
    // A scripted font failure returns null and leaves the count unchanged.
    HostFailCall("CreateFontIndirectA", 1);
    EXPECT_EQ(CreateFontIndirectA(&font), nullptr);
    EXPECT_EQ(HostLiveGdiObjects(), before);
}

// A runner that only echoes what the program shows keeps no logs, so that its memory does not
// grow with a long run; a reset keeps them again.
TEST_F(HostProcess, LogsCanBeLeftUnkept) {
    // HostKeepLogs(false) stops the paint, font, cursor and transcript logs from recording while
    // the calls still work and the message box still takes the queued answer.
    HostKeepLogs(false);
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(screen, nullptr);
    LOGFONTA font = {};
    lstrcpyA(font.lfFaceName, "MS Sans Serif");
    HFONT made = CreateFontIndirectA(&font);
    ASSERT_NE(made, nullptr);
    RECT box = {0, 0, 50, 10};
    EXPECT_TRUE(ExtTextOutA(screen, 1, 1, ETO_OPAQUE, &box, "text", 4, nullptr));
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    HostQueueAnswers("ok");
    EXPECT_EQ(MessageBoxA(nullptr, "shown", "caption", MB_OK), IDOK);
    EXPECT_STREQ(HostPaintLog(), "");
    EXPECT_STREQ(HostFontLog(), "");
    EXPECT_STREQ(HostCursorLog(), "");
    EXPECT_STREQ(HostTranscript(), "");
    DeleteObject(made);
    DeleteDC(screen);

    // A reset keeps logs again, so this message box appears in the transcript with its text.
    HostReset();
    EXPECT_EQ(MessageBoxA(nullptr, "shown", "caption", MB_OK), IDOK);
    EXPECT_NE(std::string(HostTranscript()).find("text=\"shown\""), std::string::npos);
}

// Two copies of the marker at 100 and 200 with different bytes after each; the loaded record must
// be the first, whose ImageCrc low byte 0x44 sits right after its marker; a file of 100 bytes with
// no marker fails, as does a missing file.
TEST_F(HostProcess, StubRecordIsTakenFromTheFirstMarker) {
    char path[] = "/tmp/kestro-record-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string image(300, 'z');
    const char marker[8] = {'J', 'O', 'V', 1, 's', 'f', 'x', 2};
    image.replace(100, 8, marker, 8);
    image[108] = 0x44;  // ImageCrc, low byte
    image.replace(200, 8, marker, 8);
    image[208] = 0x55;
    ASSERT_EQ(write(fd, image.data(), image.size()), (ssize_t)image.size());
    close(fd);
    // Cleared so a load that wrote nothing cannot pass on leftover data.
    memset(&TheStubRecord, 0, sizeof TheStubRecord);
    ASSERT_TRUE(HostLoadStubRecord(path));
    EXPECT_EQ(memcmp(TheStubRecord.RecordMarker, marker, 8), 0);
    EXPECT_EQ(TheStubRecord.ImageCrc & 0xFF, 0x44u);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(100, 'q');
    EXPECT_FALSE(HostLoadStubRecord(path));
    unlink(path);
    EXPECT_FALSE(HostLoadStubRecord(path));
}

// The sealed file may be far larger than any buffer: the record is found wherever it lies,
// also across the boundaries at which the file is read, and it must be there whole.
TEST_F(HostProcess, StubRecordIsFoundAnywhereInALargeFile) {
    const char marker[8] = {'J', 'O', 'V', 1, 's', 'f', 'x', 2};
    // Three 64 KiB reads and 1000 bytes more, so records can be placed across the boundaries of
    // reads.
    const size_t size = 3 * 65536 + 1000;
    // A marker at offset at, and whether a 60-byte record starting there fits in the file: size -
    // 60 ends exactly at the end, size - 59 is one byte short.
    struct Case {
        size_t at;
        bool found;
    } cases[] = {
        {0, true},
        {65536 - 30, true},           // across the first seam
        {65536 - 4, true},            // the marker itself split
        {65536 + 59 - 4, true},       // the seam of the second read, which keeps 59 bytes
        {2 * 65536 + 40, true},
        {size - 60, true},            // the last whole record
        {size - 59, false},           // the marker is there, the record is not whole
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        char path[] = "/tmp/kestro-record-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        std::string image(size, 'z');
        image.replace(c.at, 8, marker, 8);
        // Bytes 8 to 59 get distinct values, so a record taken from the wrong offset or joined
        // wrongly at a seam differs; the bound keeps the short case inside the file.
        for (int i = 8; i < 60 && c.at + i < size; i++) image[c.at + i] = (char)(0x40 + i);
        ASSERT_EQ(write(fd, image.data(), image.size()), (ssize_t)image.size());
        close(fd);
        memset(&TheStubRecord, 0, sizeof TheStubRecord);
        EXPECT_EQ(HostLoadStubRecord(path), c.found);
        if (c.found) {
            // The first 60 bytes of the loaded record must equal the file bytes at the marker.
            EXPECT_EQ(memcmp(&TheStubRecord, image.data() + c.at, 60), 0);
        }
        unlink(path);
    }
}

// GetTempPathA takes TMP, then TEMP, then USERPROFILE, then the Windows directory, and ends
// the path with a backslash; a short buffer gets the size needed.
TEST_F(HostProcess, TempPathFollowsTheDocumentedOrder) {
    // After a reset no TMP, TEMP or USERPROFILE is set, so the Windows directory and a backslash
    // give 11; USERPROFILE gives 12; TEMP already ends with a backslash and gets no second one;
    // TMP "D:\T" becomes 5 characters and a 4-byte buffer gets 6, the size with the NUL.
    char path[MAX_PATH];
    HostSetWindowsDirectory("C:\\WINDOWS");
    EXPECT_EQ(GetTempPathA(sizeof path, path), 11u);
    EXPECT_STREQ(path, "C:\\WINDOWS\\");
    HostSetEnv("USERPROFILE", "C:\\Users\\me");
    EXPECT_EQ(GetTempPathA(sizeof path, path), 12u);
    EXPECT_STREQ(path, "C:\\Users\\me\\");
    HostSetEnv("TEMP", "C:\\Temp\\");
    GetTempPathA(sizeof path, path);
    EXPECT_STREQ(path, "C:\\Temp\\");
    HostSetEnv("TMP", "D:\\T");
    EXPECT_EQ(GetTempPathA(4, path), 6u);
    EXPECT_EQ(GetTempPathA(sizeof path, path), 5u);
    EXPECT_STREQ(path, "D:\\T\\");
}

// A program starts only when its file and its folder exist; the start is reported, the
// process has ended when it is waited for, and both handles must be closed.
TEST_F(HostProcess, CreateProcessChecksFileAndFolderAndGivesTheExitCode) {
    // A temporary folder mapped as drive C with app\setup.exe in it; HostSetProcessExitCode(7)
    // sets the code a started program ends with.
    char pattern[] = "/tmp/kestro-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string root = pattern;
    HostMapDrive('C', root.c_str(), DRIVE_FIXED);
    ASSERT_EQ(mkdir((root + "/app").c_str(), 0777), 0);
    std::ofstream(root + "/app/setup.exe") << "MZ";
    HostSetProcessExitCode(7);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    char line[] = "\"C:\\app\\setup.exe\" /q";
    // Expected errors: 2 for a missing file, 5 for a folder given as the program, 267 for a
    // missing folder, 2 for a null application name.
    struct {
        const char *application, *folder;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {"C:\\app\\setup.exe", "C:\\app", TRUE, 0},
        {"C:\\app\\missing.exe", "C:\\app", FALSE, 2},
        {"C:\\app", "C:\\app", FALSE, 5},               // a folder is no program
        {"C:\\app\\setup.exe", "C:\\gone", FALSE, 267},  // ERROR_DIRECTORY
        {nullptr, "C:\\app", FALSE, 2},                  // no search path on the host
    };
    for (const auto &c : cases) {
        memset(&started, 0, sizeof started);
        BOOL ok = CreateProcessA(c.application, line, NULL, NULL, FALSE, 0, NULL, c.folder,
                                 &startup, &started);
        EXPECT_EQ(ok, c.ok) << (c.application ? c.application : "(null)");
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        // A started process leaves two open handles, process and thread.
        EXPECT_EQ(HostOpenProcessHandles(), 2);
        // The wait ends with WAIT_OBJECT_0 and the exit code is then the scripted 7.
        EXPECT_EQ(WaitForSingleObject(started.hProcess, INFINITE), (DWORD)WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
        EXPECT_EQ(code, 7u);
        EXPECT_TRUE(CloseHandle(started.hThread));
        EXPECT_TRUE(CloseHandle(started.hProcess));
        // A second close fails, and both closes bring the open count back to zero.
        EXPECT_FALSE(CloseHandle(started.hProcess));
        EXPECT_EQ(HostOpenProcessHandles(), 0);
    }
    std::string command = "rm -rf '" + root + "'";
    ASSERT_EQ(system(command.c_str()), 0);
}

// A folder mapped to C: with app\setup.exe in it, removed again at the end.
class HostStarts : public HostProcess {
protected:
    // Base SetUp runs first so the reset comes before the drive is mapped; each test gets its own
    // folder and zeroed startup and process structures.
    void SetUp() override {
        HostProcess::SetUp();
        char pattern[] = "/tmp/kestro-starts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        HostMapDrive('C', root.c_str(), DRIVE_FIXED);
        ASSERT_EQ(mkdir((root + "/app").c_str(), 0777), 0);
        std::ofstream(root + "/app/setup.exe") << "MZ";
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        memset(&started, 0, sizeof started);
    }
    // The folder is removed before the base TearDown resets the host.
    void TearDown() override {
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        HostProcess::TearDown();
    }
    // Active process count the job reports through its basic accounting information.
    DWORD ActiveIn(HANDLE job) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
        EXPECT_TRUE(QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, NULL));
        return info.ActiveProcesses;
    }
    std::string root;
    STARTUPINFOA startup;
    PROCESS_INFORMATION started;
    // Kept in a writable array because CreateProcessA takes the command line as LPSTR.
    char line[32] = "\"C:\\app\\setup.exe\"";
};

// Wide paths for ShellExecuteExW, written out one WCHAR at a time.
static const WCHAR SetupPath[] = {'C', ':', '\\', 'a', 'p', 'p', '\\', 's', 'e', 't', 'u', 'p', '.', 'e', 'x', 'e', 0};
static const WCHAR AppFolder[] = {'C', ':', '\\', 'a', 'p', 'p', 0};

TEST_F(HostStarts, AProgramAskingForRightsNeedsTheShellAndItsConsent) {
    // The program asks for rights and the user consents, unlike (true, true) below; CreateProcessA
    // then fails with ERROR_ELEVATION_REQUIRED while the shell call starts it.
    HostSetElevation(true, false);
    HostSetProcessExitCode(4);
    EXPECT_FALSE(CreateProcessA("C:\\app\\setup.exe", line, NULL, NULL, FALSE, 0, NULL, "C:\\app", &startup, &started));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ELEVATION_REQUIRED);

    HMODULE shell = LoadLibraryA("C:\\WINDOWS\\system32\\Shell32.dll");
    ASSERT_NE(shell, nullptr);
    ShellExecuteExWProc shellExecute = (ShellExecuteExWProc)(void (*)(void))GetProcAddress(shell, "ShellExecuteExW");
    ASSERT_NE(shellExecute, nullptr);
    SHELLEXECUTEINFOW info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    // SEE_MASK_NOCLOSEPROCESS asks for the process handle in hProcess, which is waited on and
    // closed below.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = SetupPath;
    info.lpDirectory = AppFolder;
    ASSERT_TRUE(shellExecute(&info));
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), (DWORD)WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 4u);
    EXPECT_TRUE(CloseHandle(info.hProcess));

    HostSetElevation(true, true);  // the user says no
    EXPECT_FALSE(shellExecute(&info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
    // A refused start leaves hProcess null and no handles open.
    EXPECT_EQ(info.hProcess, nullptr);
    EXPECT_EQ(HostOpenProcessHandles(), 0);
    FreeLibrary(shell);
}

// The started program leaves a child that runs 1000 ms of host clock after it ends; started
// suspended, it reports 259 until resumed, and ResumeThread returns the previous suspend count 1;
// after 500 ms the job still counts one, after 1100 ms in all, past the 1000, none.
TEST_F(HostStarts, AJobCountsTheChildThatOutlivesItsProgram) {
    HostSetChildLifetime(1000);
    HANDLE job = CreateJobObjectA(NULL, NULL);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(CreateProcessA("C:\\app\\setup.exe", line, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, "C:\\app",
                               &startup, &started));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
    EXPECT_EQ(code, 259u);  // STILL_ACTIVE
    EXPECT_TRUE(AssignProcessToJobObject(job, started.hProcess));
    EXPECT_EQ(ResumeThread(started.hThread), 1u);
    EXPECT_EQ(ActiveIn(job), 1u);
    EXPECT_EQ(WaitForSingleObject(started.hProcess, INFINITE), (DWORD)WAIT_OBJECT_0);
    // The program has ended; its child runs on in the job for a second of the host clock.
    EXPECT_EQ(ActiveIn(job), 1u);
    Sleep(500);
    EXPECT_EQ(ActiveIn(job), 1u);
    Sleep(600);
    EXPECT_EQ(ActiveIn(job), 0u);
    // All three handles close, the job's included, and none stay open.
    for (HANDLE handle : {started.hThread, started.hProcess, job}) EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(HostOpenProcessHandles(), 0);
}

}  // namespace
