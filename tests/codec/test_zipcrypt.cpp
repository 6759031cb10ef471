// The cipher against entries encrypted by Info-ZIP zip and 7-Zip: the check byte of both
// kinds, then the data decrypted through RefillInput and inflated back to the original.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "codec/crc32.h"
#include "codec/inflate.h"
#include "codec/zipcrypt.h"
#include "extract/plumbing.h"
#include "extract/walker.h"
#include "tests/codec/fakes.h"
#include "tests/codec/harness.h"

namespace {

// One entry as ReadZip collects it: flags, method, CRC and sizes from the central directory, but
// the time from the local header.
struct ZipEntry {
    std::string name;
    WORD flags, method, time;
    DWORD crc, compressedSize, size;
    Bytes data;  // the compressed data, encryption header included
};

// Little-endian read; the top byte is cast to DWORD before the shift by 24, so it is not shifted
// into the sign bit of an int.
DWORD Get32(const Bytes &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (DWORD)b[at + 3] << 24;
}
WORD Get16(const Bytes &b, size_t at)
{
    return (WORD)(b[at] | b[at + 1] << 8);
}

// Entries by the central directory (streamed archives have no sizes in the local headers).
std::vector<ZipEntry> ReadZip(const Bytes &zip)
{
    std::vector<ZipEntry> entries;
    // The end record is 22 bytes when it has no comment, so the search for its signature starts
    // there and walks back. The archive must hold at least 22 bytes. In that record, offset 10
    // gives the entry count and offset 16 gives the central directory's start.
    size_t end = zip.size() - 22;
    while (end > 0 && Get32(zip, end) != 0x06054b50) end--;
    size_t at = Get32(zip, end + 16);
    WORD count = Get16(zip, end + 10);
    for (WORD i = 0; i < count; i++) {
        EXPECT_EQ(0x02014b50u, Get32(zip, at));
        ZipEntry e;
        e.flags = Get16(zip, at + 8);
        e.method = Get16(zip, at + 10);
        e.crc = Get32(zip, at + 16);
        e.compressedSize = Get32(zip, at + 20);
        e.size = Get32(zip, at + 24);
        WORD nameLength = Get16(zip, at + 28);
        size_t local = Get32(zip, at + 42);
        e.name.assign((const char *)&zip[at + 46], nameLength);
        // A central header is 46 fixed bytes plus the name, extra and comment lengths stored at
        // offsets 28, 30 and 32.
        at += 46 + nameLength + Get16(zip, at + 30) + Get16(zip, at + 32);
        e.time = Get16(zip, local + 10);  // the local header's time is what the check uses
        // A local header is 30 fixed bytes plus its own name and extra lengths at offsets 26 and
        // 28. These can differ from the central ones, so the data start is worked out from the
        // local values.
        size_t data = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
        e.data.assign(zip.begin() + data, zip.begin() + data + e.compressedSize);
        entries.push_back(e);
    }
    return entries;
}

class ZipCryptFixtures : public ::testing::Test {
protected:
    static std::string dir;
    static void SetUpTestSuite()
    {
        char path[] = "/tmp/kestro-codec-XXXXXX";
        ASSERT_TRUE(mkdtemp(path));
        dir = path;
        Bytes text = SampleData(30000, 31);
        ASSERT_TRUE(WriteFileBytes(dir + "/text.txt", text));
        ASSERT_TRUE(WriteFileBytes(dir + "/noise.bin", RandomBytes(5000, 32)));
        ASSERT_TRUE(WriteFileBytes(dir + "/empty.txt", Bytes()));
        std::string cd = "cd '" + dir + "' && ";
        const char *commands[] = {
            "zip -q -P pw zip-file.zip text.txt noise.bin empty.txt",
            "cat text.txt | zip -q -P pw zip-pipe.zip -",
            "zip -q -P 'p\xe9w' zip-high.zip text.txt",
            "7z a -bd -tzip -mem=ZipCrypto -ppw 7z.zip text.txt noise.bin empty.txt >/dev/null",
            "7z a -bd -tzip -mem=ZipCrypto -mx=0 -pqwerty 7z-stored.zip text.txt >/dev/null",
        };
        // Each command runs inside the scratch folder, and any nonzero exit stops the suite. The
        // piped archive names its entry "-". The empty file gives an entry that holds only the
        // 12-byte encryption header.
        for (const char *c : commands) ASSERT_EQ(0, system((cd + c).c_str())) << c;
    }
    static void TearDownTestSuite()
    {
        // Removes the scratch folder and the archives built in it; the exit status is not checked.
        system(("rm -rf '" + dir + "'").c_str());
    }
};
std::string ZipCryptFixtures::dir;

// Decrypts and decodes one entry as the program does; returns the check-byte verdict.
bool Extract(const ZipEntry &e, const char *password, Bytes *out, DWORD *crc)
{
    FreshState();
    InitKeys(password);
    BYTE last = 0;
    // All 12 header bytes go through DecryptByte, which also advances the keys for the data that
    // follows. Only the last byte is kept for the check.
    for (int i = 0; i < 12; i++) last = DecryptByte(e.data[i]);
    // With a data descriptor, the check byte is the high byte of the local header's time.
    // Otherwise it is the top byte of the CRC.
    BYTE check = (e.flags & ZIP_FLAG_DESCRIPTOR) ? (BYTE)(e.time >> 8) : (BYTE)(e.crc >> 24);
    Bytes rest(e.data.begin() + 12, e.data.end());
    // Set only while the entry is read, so that the input path decrypts what it refills. It is
    // cleared before returning.
    EntryEncrypted = 1;
    // Method 8 is inflated as an entry. Any other method is treated as stored, and its bytes come
    // one by one through NextByte from the fake archive.
    if (e.method == 8) {
        InflateRun run = RunAsEntry(InflateStream, rest);
        *out = run.output;
        *crc = run.crc;
    } else {
        fake::SetArchive(rest);
        EntryCompressedSize = rest.size();
        InputAvailable = 0;
        out->clear();
        WORD cell;
        while (NextByte(&cell)) out->push_back((BYTE)cell);
        // CRC-32 starts from all ones, and the result is complemented.
        CrcRegister = 0xFFFFFFFF;
        UpdateCrc(out->data(), (DWORD)out->size());
        *crc = ~CrcRegister;
    }
    EntryEncrypted = 0;
    return last == check;
}

TEST_F(ZipCryptFixtures, RightPasswordOpensEveryEntryOfBothKinds)
{
    PrepareCodec();
    struct Archive {
        const char *file;
        const char *password;
    };
    const Archive archives[] = {{"zip-file.zip", "pw"}, {"zip-pipe.zip", "pw"}, {"zip-high.zip", "p\xe9w"},
                                {"7z.zip", "pw"}, {"7z-stored.zip", "qwerty"}};
    int byTime = 0, byCrc = 0, stored = 0, deflated = 0, headerOnly = 0;
    for (const Archive &a : archives) {
        std::vector<ZipEntry> entries = ReadZip(ReadFileBytes(dir + "/" + a.file));
        ASSERT_FALSE(entries.empty()) << a.file;
        for (const ZipEntry &e : entries) {
            SCOPED_TRACE(std::string(a.file) + ": " + e.name);
            ASSERT_TRUE(e.flags & ZIP_FLAG_ENCRYPTED);
            Bytes out;
            DWORD crc;
            EXPECT_TRUE(Extract(e, a.password, &out, &crc));
            // The piped entry is named "-" but holds text.txt.
            std::string original = e.name == "-" ? "text.txt" : e.name;
            EXPECT_EQ(ReadFileBytes(dir + "/" + original), out);
            EXPECT_EQ(e.crc, crc);
            (e.flags & ZIP_FLAG_DESCRIPTOR ? byTime : byCrc)++;
            (e.method == 8 ? deflated : stored)++;
            // A compressed size of 12 means the encryption header alone, which is the empty file.
            if (e.compressedSize == 12) headerOnly++;
        }
    }
    // The fixtures cover both check-byte kinds, both methods and a header-only entry.
    EXPECT_GT(byTime, 0);
    EXPECT_GT(byCrc, 0);
    EXPECT_GT(stored, 0);
    EXPECT_GT(deflated, 0);
    EXPECT_GT(headerOnly, 0);
}

TEST_F(ZipCryptFixtures, WrongPasswordNeverYieldsTheData)
{
    PrepareCodec();
    for (const char *file : {"zip-file.zip", "7z.zip", "zip-high.zip"}) {
        for (const ZipEntry &e : ReadZip(ReadFileBytes(dir + "/" + file))) {
            // An empty entry decrypts to nothing whatever the password, and its CRC always
            // matches, so it proves nothing here.
            if (e.size == 0) continue;
            SCOPED_TRACE(std::string(file) + ": " + e.name);
            Bytes out;
            DWORD crc;
            // The check byte may match by chance (1 in 256); the data never does.
            Extract(e, "pW", &out, &crc);
            EXPECT_NE(e.crc, crc);
        }
    }
}

TEST(ZipCrypt, KeysStartFromTheConstantsAndFollowPlainBytes)
{
    PrepareCodec();
    // With an empty password no bytes are mixed in, so the keys keep their starting values.
    InitKeys("");
    EXPECT_EQ(0x12345678u, Key0);
    EXPECT_EQ(0x23456789u, Key1);
    EXPECT_EQ(0x34567890u, Key2);
    // The keystream depends only on Key2 and does not advance the keys.
    BYTE k = KeystreamByte();
    EXPECT_EQ(k, KeystreamByte());
    EXPECT_EQ(0x34567890u, Key2);
    // Decrypting what the keystream hides gives the plain byte back and advances as it does.
    BYTE plain = 'Q';
    BYTE cipher = (BYTE)(plain ^ k);
    EXPECT_EQ(plain, DecryptByte(cipher));
    // DecryptByte's keys are saved, then fresh keys are fed the plain byte directly. Equal results
    // show that decryption updates the keys with the plaintext, not the ciphertext.
    DWORD after[3] = {Key0, Key1, Key2};
    InitKeys("");
    UpdateKeys(plain);
    EXPECT_EQ(after[0], Key0);
    EXPECT_EQ(after[1], Key1);
    EXPECT_EQ(after[2], Key2);
}

}  // namespace
