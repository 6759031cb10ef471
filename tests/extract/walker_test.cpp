// The record walker and entry output over small hand-made archives: record order, markers,
// truncations and their read-failure codes, names, folders, descriptors, passwords, methods,
// CRC checks, time stamps and unsafe names.
#include "harness.h"
#include "zipbuild.h"

#include <dirent.h>
#include <time.h>

using namespace zipbuild;

namespace {

class WalkerTest : public StubTest {
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        MakeNativeFolder("out");
        lstrcpyA(TargetFolder, "C:\\out");
        OverwriteFiles = 1;
        lstrcpyA(ExePath, "C:\\test.exe");
    }

    int Walk(const std::string &bytes)
    {
        WriteFile(Native("test.exe"), bytes);
        ArchiveFile = _lopen("C:\\test.exe", OF_READ);
        EXPECT_NE(ArchiveFile, HFILE_ERROR);
        return Guarded([] { WalkArchive(); });
    }

    std::string Out(const std::string &relative) { return ReadFile(Native("out/" + relative)); }

    // The one message shown, or "" when none was.
    std::string Message()
    {
        std::vector<Box> boxes = BoxesShown();
        EXPECT_LE(boxes.size(), 1u);
        if (boxes.empty()) return "";
        EXPECT_EQ(boxes[0].caption, texts::kCaption);
        EXPECT_EQ(boxes[0].style(), 0x10u);
        return boxes[0].text;
    }

    std::vector<std::string> Listing(const std::string &relative)
    {
        std::vector<std::string> names;
        DIR *dir = opendir(Native(relative).c_str());
        if (!dir) return names;
        while (dirent *item = readdir(dir)) {
            std::string name = item->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    void SetPassword(const char *text)
    {
        ReleasePassword();
        Password = (LPSTR)GlobalLock(GlobalAlloc(GMEM_ZEROINIT, 256));
        lstrcpyA(Password, text);
    }
};

TEST_F(WalkerTest, ExtractsStoredFilesAndFoldersInFileOrder)
{
    std::string big(5000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + 3);
    Entry folder = Stored("docs/", "");
    std::string bytes = Archive({Stored("a.txt", "alpha"), folder, Stored("docs/b.bin", big),
                                 Stored("empty.txt", ""), Stored("docs/sub/c.txt", "gamma")},
                                "archive comment");
    bytes += std::string(300, '\0');  // the section's padding after the end record
    EXPECT_EQ(Walk(bytes), 0);
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(Out("a.txt"), "alpha");
    EXPECT_EQ(Out("docs/b.bin"), big);
    EXPECT_TRUE(Exists(Native("out/empty.txt")));
    EXPECT_EQ(Out("empty.txt"), "");
    EXPECT_EQ(Out("docs/sub/c.txt"), "gamma");
    EXPECT_EQ(FilesUnzipped, 4u);
    EXPECT_EQ(BytesDone, 4096u);  // only full 2048-byte blocks count
    EXPECT_EQ(OutputFile, 0);
}

TEST_F(WalkerTest, StoredSizesAroundTheBlockSizeComeOutWhole)
{
    for (size_t size : {1u, 2047u, 2048u, 2049u, 4096u, 6145u}) {
        std::string data(size, 0);
        for (size_t i = 0; i < size; i++) data[i] = (char)(i % 251);
        BytesDone = 0;
        EXPECT_EQ(Walk(Archive({Stored("f.bin", data)})), 0) << size;
        EXPECT_EQ(Out("f.bin"), data) << size;
        EXPECT_EQ(BytesDone, size / 2048 * 2048) << size;
        if (ArchiveFile) _lclose(ArchiveFile);
        ArchiveFile = 0;
    }
}

TEST_F(WalkerTest, MarkersAndUnknownSignatures)
{
    // "PK00" first is passed over on any set.
    EXPECT_EQ(Walk("PK00" + Archive({Stored("a.txt", "one")})), 0);
    EXPECT_EQ(Out("a.txt"), "one");
    EXPECT_EQ(Message(), "");
    _lclose(ArchiveFile);

    // The spanning marker on a set that is not spanned, and any other signature, stop it.
    for (std::string start : {std::string("PK\7\x08", 4), std::string("PK\3\5", 4),
                              std::string("\0\0\0\0", 4)}) {
        Restart();
        EXPECT_EQ(Walk(start + Archive({Stored("b.txt", "two")})), UNWIND_ABANDONED);
        EXPECT_EQ(Message(), texts::kInvalidHeader);
        EXPECT_FALSE(Exists(Native("out/b.txt")));
        _lclose(ArchiveFile);
    }
}

TEST_F(WalkerTest, EachShortReadHasItsOwnCode)
{
    Entry first = Stored("a.txt", std::string(100, 'a'));
    Entry second = Stored("d/b.txt", "bbb");
    std::string firstRecord = LocalRecord(first);
    std::string secondRecord = LocalRecord(second);
    std::string locals = firstRecord + secondRecord;
    std::string central =
        CentralHeaderBytes(first, 0) + CentralHeaderBytes(second, (uint32_t)firstRecord.size());
    std::string end = EndRecordBytes(2, (uint32_t)central.size(), (uint32_t)locals.size(), "note");
    std::string whole = locals + central + end;
    size_t centralAt = locals.size();
    size_t endAt = locals.size() + central.size();

    struct {
        size_t cut;
        int code;
        const char *where;
    } cases[] = {
        {firstRecord.size() + 2, 9, "inside the second signature"},
        {centralAt, 9, "no central directory, no end record"},
        {0 + 4 + 10, 4, "inside a local header"},
        {30 + 2, 1, "inside a local name"},
        {30 + 5 + 50, 2, "inside entry data"},
        {centralAt + 4 + 20, 6, "inside a central header"},
        {centralAt + 46 + 3, 1, "inside a central name"},
        {endAt + 4 + 5, 7, "inside the end record"},
    };
    for (const auto &c : cases) {
        Restart();
        EXPECT_EQ(Walk(whole.substr(0, c.cut)), UNWIND_ABANDONED) << c.where;
        EXPECT_EQ(Message(), texts::ReadError("C:\\test.exe", c.code)) << c.where;
        _lclose(ArchiveFile);
        ArchiveFile = 0;
    }
    // A comment cut short is never read: the walk ends after the fixed part.
    Restart();
    EXPECT_EQ(Walk(whole.substr(0, whole.size() - 2)), 0);
}

TEST_F(WalkerTest, NamesUpTo200CharactersAreTaken)
{
    std::string name200 = std::string(196, 'n') + ".txt";
    EXPECT_EQ(Walk(Archive({Stored(name200, "long")})), 0);
    EXPECT_EQ(Out(name200), "long");
    _lclose(ArchiveFile);

    std::string name201 = std::string(197, 'm') + ".txt";
    Restart();
    EXPECT_EQ(Walk(Archive({Stored(name201, "x")})), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::kNameTooLong);
    EXPECT_FALSE(Exists(Native("out/" + name201)));
    _lclose(ArchiveFile);

    // A long name in the central directory alone stops the walk too, after the files.
    Restart();
    Entry entry = Stored("short.txt", "s");
    Entry longer = entry;
    longer.name = name201;
    std::string local = LocalRecord(entry);
    std::string central = CentralHeaderBytes(longer, 0);
    EXPECT_EQ(Walk(local + central + EndRecordBytes(1, (uint32_t)central.size(), (uint32_t)local.size())),
              UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::kNameTooLong);
    EXPECT_EQ(Out("short.txt"), "s");
}

TEST_F(WalkerTest, AnEmptyNameIsUnsafeBeforeAnyFolderIsMade)
{
    // Joined, the empty name would be the folder itself: it is refused as it stands, before
    // the folder pass could make a stray level of the joined path.
    EXPECT_EQ(Walk(Archive({Stored("a.txt", "a"), Stored("", "x")})), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::Unsafe(""));
    EXPECT_EQ(Listing("out"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(Listing(""), (std::vector<std::string>{"out", "test.exe"}));
}

TEST_F(WalkerTest, FolderEntryDataAndDescriptorsAreSteppedOver)
{
    Entry withBytes = Stored("f/", "zz");
    withBytes.uncompressedSize = 0;  // a folder entry carrying two bytes of data
    Entry plainFolder = Stored("g/", "");
    Entry described = Stored("h/d.txt", "described");
    described.flags |= 8;
    Entry describedFolder = Stored("i/", "");
    describedFolder.flags |= 8;
    EXPECT_EQ(Walk(Archive({withBytes, plainFolder, described, describedFolder,
                            Stored("last.txt", "end")})),
              0);
    EXPECT_EQ(Message(), "");
    EXPECT_TRUE(IsFolder(Native("out/f")));
    EXPECT_TRUE(IsFolder(Native("out/g")));
    EXPECT_TRUE(IsFolder(Native("out/i")));
    EXPECT_EQ(Out("h/d.txt"), "described");
    EXPECT_EQ(Out("last.txt"), "end");
    EXPECT_EQ(FilesUnzipped, 2u);
}

TEST_F(WalkerTest, SizesOf2GiBOrMoreAreSkippedForwardNeverBack)
{
    // A skip of a u32 size goes forward, past the end of the file, and the next signature
    // comes up short. Taken as a signed seek, a size such as 0xFFFFFFE0 would go back to the
    // entry's own header and walk it again for ever.
    OverwriteFiles = 0;
    WriteFile(Native("out/k.txt"), "old");
    struct Case {
        const char *name;
        uint32_t size;
    } cases[] = {
        {"d/", 0x80000000u},                  // folder entry: its data is skipped unasked
        {"d/", 0xFFFFFFFFu - 32 + 1},         // back to the header's first byte
        {"k.txt", 0xFFFFFFFFu - 35 + 1},      // skipped at the overwrite question
        {"k.txt", 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.size));
        Restart();
        HostQueueAnswers("no");
        Entry entry = Stored(c.name, "");
        entry.sizesFromData = false;
        entry.compressedSize = c.size;
        EXPECT_EQ(Walk(Archive({entry, Stored("after.txt", "a")})), UNWIND_ABANDONED);
        std::vector<Box> boxes = BoxesShown();
        EXPECT_FALSE(boxes.empty());
        // All ones says the size is in a ZIP64 field, which this header lacks.
        if (!boxes.empty()) {
            EXPECT_EQ(boxes.back().text, c.size == 0xFFFFFFFFu ? std::string(texts::kInvalidHeader)
                                                                : texts::ReadError("C:\\test.exe", 9));
        }
        EXPECT_FALSE(Exists(Native("out/after.txt")));
        EXPECT_EQ(ReadFile(Native("out/k.txt")), "old");
        _lclose(ArchiveFile);
        ArchiveFile = 0;
    }
}

TEST_F(WalkerTest, OverwriteNoSkipsDataAndDescriptorAndCancelEndsTheWalk)
{
    OverwriteFiles = 0;
    WriteFile(Native("out/keep.txt"), "old");
    Entry keep = Stored("keep.txt", "new");
    keep.flags |= 8;
    std::string bytes = Archive({keep, Stored("after.txt", "after")});

    HostQueueAnswers("no");
    EXPECT_EQ(Walk(bytes), 0);
    EXPECT_EQ(Out("keep.txt"), "old");
    EXPECT_EQ(Out("after.txt"), "after");
    EXPECT_EQ(FilesUnzipped, 1u);  // a skipped entry is not counted

    Restart();
    unlink(Native("out/after.txt").c_str());
    HostQueueAnswers("cancel");
    EXPECT_EQ(Walk(bytes), UNWIND_CANCELLED);
    EXPECT_EQ(Out("keep.txt"), "old");
    EXPECT_FALSE(Exists(Native("out/after.txt")));
    ASSERT_EQ(BoxesShown().size(), 1u);  // the question only: no message for a cancel

    Restart();
    HostQueueAnswers("yes");
    EXPECT_EQ(Walk(bytes), 0);
    EXPECT_EQ(Out("keep.txt"), "new");
}

TEST_F(WalkerTest, MethodsOtherThanStoredAndDeflate)
{
    Entry empty = Stored("empty.bin", "");
    empty.method = 12;  // no data: the method is never looked at
    Entry bzip = Stored("data.bin", "BZh91AY&SY");
    bzip.method = 12;
    EXPECT_EQ(Walk(Archive({empty, bzip})), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::kUnsupportedMethod);
    EXPECT_EQ(Out("empty.bin"), "");
    EXPECT_TRUE(Exists(Native("out/data.bin")));  // created, left empty
    EXPECT_EQ(Out("data.bin"), "");
}

TEST_F(WalkerTest, ABadCrcNamesBothValuesAndLeavesTheFile)
{
    Entry bad = Stored("c.txt", "hello");
    bad.crc = 0x12345678;
    EXPECT_EQ(Walk(Archive({bad, Stored("next.txt", "n")})), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::BadCrc("C:\\out\\c.txt", "3610a686", "12345678"));
    EXPECT_EQ(Out("c.txt"), "hello");
    struct stat info;  // written in full, closed and stamped before the check
    ASSERT_EQ(stat(Native("out/c.txt").c_str(), &info), 0);
    struct tm noon = {};
    noon.tm_year = 125;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    EXPECT_EQ(info.st_mtime, timegm(&noon));
    EXPECT_FALSE(Exists(Native("out/next.txt")));

    // An empty file passes only with a stored CRC of 0.
    Restart();
    Entry empty = Stored("e.txt", "");
    empty.crc = 1;
    EXPECT_EQ(Walk(Archive({empty})), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::BadCrc("C:\\out\\e.txt", "00000000", "00000001"));
}

TEST_F(WalkerTest, TimesAreClampedAndStamped)
{
    struct {
        unsigned date, time;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {0x5A21, 0x6000, 2025, 1, 1, 12, 0, 0},
        {(45u << 9) | (7u << 5) | 15u, (13u << 11) | (45u << 5) | 29u, 2025, 7, 15, 13, 45, 58},
        {45u << 9, 0xFFFF, 2025, 1, 1, 23, 59, 58},  // day 0, month 0; 31:63:62
        {(20u << 9) | (15u << 5) | 3u, 0, 2000, 12, 3, 0, 0, 0},  // month 15
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < std::size(cases); i++) {
        Entry e = Stored("t" + std::to_string(i) + ".txt", "t");
        e.date = cases[i].date;
        e.time = cases[i].time;
        entries.push_back(e);
    }
    EXPECT_EQ(Walk(Archive(entries)), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        struct tm when = {};
        when.tm_year = cases[i].year - 1900;
        when.tm_mon = cases[i].month - 1;
        when.tm_mday = cases[i].day;
        when.tm_hour = cases[i].hour;
        when.tm_min = cases[i].minute;
        when.tm_sec = cases[i].second;
        struct stat info;
        ASSERT_EQ(stat(Native("out/t" + std::to_string(i) + ".txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, timegm(&when)) << "case " << i;
    }
}

TEST_F(WalkerTest, PasswordsOpenEncryptedEntries)
{
    Entry secret = Stored("secret.txt", "the secret text");
    Entry plain = Stored("plain.txt", "not encrypted");
    Entry described = Stored("described.txt", "checked by its time");
    described.time = 0xA5C3;
    Entry empty = Stored("empty.txt", "");
    SetPassword("pw");
    EXPECT_EQ(Walk(Archive({Encrypted(secret, "pw"), plain, Encrypted(described, "pw", true),
                            Encrypted(empty, "pw")})),
              0);
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(Out("secret.txt"), "the secret text");
    EXPECT_EQ(Out("plain.txt"), "not encrypted");
    EXPECT_EQ(Out("described.txt"), "checked by its time");
    EXPECT_EQ(Out("empty.txt"), "");
    EXPECT_EQ(EntryEncrypted, 1u);  // as the last local header had it

    // A password byte above 0x7F enters the keys as its unsigned value.
    Restart();
    SetPassword("p\xE4\xDF");
    EXPECT_EQ(Walk(Archive({Encrypted(Stored("high.txt", "high bytes"), "p\xE4\xDF")})), 0);
    EXPECT_EQ(Out("high.txt"), "high bytes");
}

TEST_F(WalkerTest, AMissingOrWrongPasswordStopsBeforeTheFileIsTouched)
{
    WriteFile(Native("out/secret.txt"), "old");
    std::string bytes = Archive({Stored("before.txt", "b"),
                                 Encrypted(Stored("secret.txt", "new secret"), "right")});
    EXPECT_EQ(Walk(bytes), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::kNoPassword);
    EXPECT_EQ(Out("secret.txt"), "old");
    EXPECT_EQ(Out("before.txt"), "b");  // entries before stay

    Restart();
    SetPassword("wrong");
    EXPECT_EQ(Walk(bytes), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::kWrongPassword);
    EXPECT_EQ(Out("secret.txt"), "old");
}

TEST_F(WalkerTest, ASkippedEncryptedEntryNeedsNoPassword)
{
    OverwriteFiles = 0;
    WriteFile(Native("out/secret.txt"), "old");
    HostQueueAnswers("no");
    EXPECT_EQ(Walk(Archive({Encrypted(Stored("secret.txt", "new"), "pw"),
                            Stored("after.txt", "after")})),
              0);
    EXPECT_EQ(Out("secret.txt"), "old");
    EXPECT_EQ(Out("after.txt"), "after");
}

TEST_F(WalkerTest, AnEncryptionHeaderCutShortIsReadFailure14)
{
    SetPassword("pw");
    Entry secret = Encrypted(Stored("s.txt", "data"), "pw");
    std::string record = LocalHeaderBytes(secret) + secret.data.substr(0, 7);
    EXPECT_EQ(Walk(record), UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::ReadError("C:\\test.exe", 14));
    _lclose(ArchiveFile);

    // A size too small for the header is damage, not a count that wraps around.
    Restart();
    SetPassword("pw");
    Entry tiny = secret;
    tiny.sizesFromData = false;
    tiny.compressedSize = 5;
    EXPECT_EQ(Walk(LocalHeaderBytes(tiny) + tiny.data + Archive({Stored("z.txt", "z")})),
              UNWIND_ABANDONED);
    EXPECT_EQ(Message(), texts::ReadError("C:\\test.exe", 14));
    EXPECT_FALSE(Exists(Native("out/s.txt")));
}

struct UnsafeEntry {
    const char *name;
    bool folder;
};

TEST_F(WalkerTest, NamesLeadingOutsideTheFolderAreNeverWritten)
{
    const UnsafeEntry names[] = {
        {"../evil.txt", false},     {"docs/../../evil.txt", false}, {"..\\evil.txt", false},
        {"C:/evil.txt", false},     {"C:evil.txt", false},          {"//srv/share/e.txt", false},
        {"ok/../../evil/", true},   {"../evil/", true},             {"x:/evil/", true},
        {"docs/.../evil.txt", false},
        // Devices: the data would go to the device while the run counts the file as unzipped.
        {"NUL", false},             {"nul .txt", false},            {"sub/COM1.log", false},
        {"con/", true},             {"sub/aux/x.txt", false},       {"LPT1.", false},
    };
    for (const UnsafeEntry &c : names) {
        Restart();
        Entry e = Stored(c.name, c.folder ? "" : "evil");
        EXPECT_EQ(Walk(Archive({Stored("first.txt", "1"), e})), UNWIND_ABANDONED) << c.name;
        EXPECT_EQ(Message(), texts::Unsafe(c.name)) << c.name;
        EXPECT_EQ(Listing("out"), std::vector<std::string>{"first.txt"}) << c.name;
        EXPECT_EQ(Listing(""), (std::vector<std::string>{"out", "test.exe"})) << c.name;
        _lclose(ArchiveFile);
        ArchiveFile = 0;
    }
}

TEST_F(WalkerTest, ASpannedSetFollowsItsDisksAndEndsAtTheCentralDirectory)
{
    TheStubRecord.Flags = SFX_SPANNED;
    std::string big(3000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 13);
    std::string locals = std::string("PK\7\x08", 4) + LocalRecord(Stored("one.txt", "first")) +
                         std::string(4, '\0') +  // anything else is passed over
                         LocalRecord(Stored("two.bin", big));
    std::string rest = std::string("PK\1\2", 4) + "never read";
    // Disk 1 ends in the middle of two.bin's data.
    size_t split = locals.size() - 1000;
    MakeNativeFolder("d1");
    MakeNativeFolder("d2");
    WriteFile(Native("d1/.windows-label"), "PKBACK# 001");
    WriteFile(Native("d2/.windows-label"), "PKBACK# 002");
    WriteFile(Native("d1/setup.zip"), locals.substr(0, split));
    WriteFile(Native("d2/setup.zip"), locals.substr(split) + rest);
    HostMapDrive('A', Native("d1").c_str(), DRIVE_REMOVABLE);
    lstrcpyA(ExePath, "A:\\setup.exe");
    ArchiveFile = _lopen("A:\\setup.zip", OF_READ);
    ASSERT_NE(ArchiveFile, HFILE_ERROR);
    HostQueueAnswers(("ok@A=" + Native("d2")).c_str());
    EXPECT_EQ(Guarded([] { WalkArchive(); }), 0);
    EXPECT_EQ(Out("one.txt"), "first");
    EXPECT_EQ(Out("two.bin"), big);
    EXPECT_EQ(CurrentDisk, 2);
    std::vector<Box> boxes = BoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, texts::InsertDisk(2, "A:"));
}

TEST_F(WalkerTest, ASpannedSetRereadsAHeaderCutByTheEndOfADisk)
{
    TheStubRecord.Flags = SFX_SPANNED;
    std::string first = LocalRecord(Stored("one.txt", "first"));
    std::string second = LocalRecord(Stored("two.txt", "second"));
    MakeNativeFolder("d1");
    MakeNativeFolder("d2");
    WriteFile(Native("d1/.windows-label"), "PKBACK# 001");
    WriteFile(Native("d2/.windows-label"), "PKBACK# 002");
    // Disk 1 ends with 10 bytes of the second header; disk 2 holds that header again whole.
    WriteFile(Native("d1/setup.zip"), first + second.substr(0, 14));
    WriteFile(Native("d2/setup.zip"), second.substr(4) + "PK\1\2");
    HostMapDrive('A', Native("d1").c_str(), DRIVE_REMOVABLE);
    lstrcpyA(ExePath, "A:\\setup.exe");
    ArchiveFile = _lopen("A:\\setup.zip", OF_READ);
    HostQueueAnswers(("ok@A=" + Native("d2")).c_str());
    EXPECT_EQ(Guarded([] { WalkArchive(); }), 0);
    EXPECT_EQ(Out("one.txt"), "first");
    EXPECT_EQ(Out("two.txt"), "second");
}

// ZIP64: sizes of all ones in a local header are taken from the ZIP64 field, which holds both
// (uncompressed first; one of 8 bytes is too short). A field that is missing, too short,
// contradicts the header or gives a size past the end of the file stops the walk with the
// invalid-header text before the file is made.
std::string Zip64Field(std::vector<uint64_t> values, unsigned tag = 1)
{
    std::string field = U16(tag) + U16((unsigned)(8 * values.size()));
    for (uint64_t v : values) field += U32((uint32_t)v) + U32((uint32_t)(v >> 32));
    return field;
}

Entry Zip64Entry(const std::string &name, const std::string &data, uint32_t headerCompressed,
                 uint32_t headerUncompressed, const std::string &extra)
{
    Entry entry = Stored(name, data);
    entry.sizesFromData = false;
    entry.compressedSize = headerCompressed;
    entry.uncompressedSize = headerUncompressed;
    entry.extra = extra;
    return entry;
}

TEST_F(WalkerTest, Zip64FieldCases)
{
    const std::string data = "sixty-four bit sizes";
    const uint64_t n = data.size();
    const uint32_t all = 0xFFFFFFFFu;
    struct Case {
        const char *label;
        uint32_t compressed, uncompressed;
        std::string extra;
        const char *shown;  // nullptr: extracted
        bool fileMade;
    } cases[] = {
        {"both marked, both given", all, all, Zip64Field({n, n}), nullptr, true},
        {"after another extra field", all, all, U16(0x5455) + U16(5) + "\1abcd" + Zip64Field({n, n}), nullptr, true},
        {"compressed marked, 8 bytes", all, (uint32_t)n, Zip64Field({n}), texts::kInvalidHeader, false},
        {"uncompressed marked, 8 bytes", (uint32_t)n, all, Zip64Field({n}), texts::kInvalidHeader, false},
        {"only compressed marked, both given", all, (uint32_t)n, Zip64Field({n, n}), nullptr, true},
        {"missing", all, all, "", texts::kInvalidHeader, false},
        {"another field only", all, all, U16(0x5455) + U16(5) + "\1abcd", texts::kInvalidHeader, false},
        {"short: both marked, 8 bytes", all, all, Zip64Field({n}), texts::kInvalidHeader, false},
        {"short: 4 bytes", all, (uint32_t)n, U16(1) + U16(4) + U32((uint32_t)n), texts::kInvalidHeader, false},
        {"field runs past the extra", all, all, U16(1) + U16(40) + Zip64Field({n, n}).substr(4), texts::kInvalidHeader, false},
        {"contradicts the header", all, (uint32_t)n + 1, Zip64Field({n, n}), texts::kInvalidHeader, false},
        {"huge compressed size", all, all, Zip64Field({n, 1ull << 40}), texts::kInvalidHeader, false},
        {"compressed size of all ones", all, all, Zip64Field({n, ~0ull}), texts::kInvalidHeader, false},
        {"past the file by one byte", all, all, Zip64Field({n, 4096}), texts::kInvalidHeader, false},
        // The uncompressed size is not held against the output: the CRC decides, as for
        // every entry.
        {"other uncompressed size", all, all, Zip64Field({n + 1, n}), nullptr, true},
        {"huge uncompressed size", all, all, Zip64Field({1ull << 40, n}), nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Restart();
        std::string bytes = Archive({Zip64Entry("z.txt", data, c.compressed, c.uncompressed, c.extra),
                                     Stored("after.txt", "after")});
        if (std::string(c.label) == "past the file by one byte") {
            // The data and every record after it: one byte short of the size given.
            size_t header = 30 + 5 + c.extra.size();
            bytes = bytes.substr(0, header) + std::string(4095, 'x');
        }
        int result = Walk(bytes);
        _lclose(ArchiveFile);
        ArchiveFile = 0;
        if (!c.shown) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Message(), "");
            EXPECT_EQ(Out("z.txt"), data);
            EXPECT_EQ(Out("after.txt"), "after");
        } else {
            EXPECT_EQ(result, UNWIND_ABANDONED);
            EXPECT_EQ(Message(), c.shown);
            EXPECT_EQ(Exists(Native("out/z.txt")), c.fileMade);
            EXPECT_FALSE(Exists(Native("out/after.txt")));
        }
        remove(Native("out/z.txt").c_str());
        remove(Native("out/after.txt").c_str());
    }
}

TEST_F(WalkerTest, Zip64DescriptorsAndEndRecordsArePassedOver)
{
    // A ZIP64 entry's descriptor has 8-byte sizes; the ZIP64 end record and its locator
    // stand between the central directory and the end record.
    const std::string data = "streamed with 64-bit sizes";
    Entry wide = Zip64Entry("w.txt", data, 0xFFFFFFFFu, 0xFFFFFFFFu, Zip64Field({data.size(), data.size()}));
    std::string bytes = LocalHeaderBytes(wide) + data;
    std::string descriptor = std::string("PK\7\x08", 4) + U32(wide.crc) + U32((uint32_t)data.size()) +
                             U32(0) + U32((uint32_t)data.size()) + U32(0);
    bytes[6] = 8;  // the descriptor flag
    bytes += descriptor;
    size_t second = bytes.size();
    bytes += LocalRecord(Stored("after.txt", "after"));
    size_t central = bytes.size();
    bytes += CentralHeaderBytes(wide, 0) + CentralHeaderBytes(Stored("after.txt", "after"), (uint32_t)second);
    size_t zip64End = bytes.size();
    bytes += std::string("PK\6\6", 4) + U32(44) + U32(0) + U16(45) + U16(45) + U32(0) + U32(0) +
             U32(2) + U32(0) + U32(2) + U32(0) + U32((uint32_t)(zip64End - central)) + U32(0) +
             U32((uint32_t)central) + U32(0);
    bytes += std::string("PK\6\7", 4) + U32(0) + U32((uint32_t)zip64End) + U32(0) + U32(1);
    bytes += EndRecordBytes(0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(Walk(bytes), 0);
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(Out("w.txt"), data);
    EXPECT_EQ(Out("after.txt"), "after");
    EXPECT_EQ(FilesUnzipped, 2u);
}

}  // namespace
