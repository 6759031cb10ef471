// CRC-32: the check value, splits, and the folding path against the table path and zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include "codec/crc32.h"
#include "tests/codec/harness.h"

namespace {

// Computes a whole CRC-32 in the usual convention: the shared CrcRegister is preset to all ones,
// UpdateCrc folds the bytes in, and the result is its complement, so an empty range gives
// ~0xFFFFFFFF, that is 0.
DWORD Crc(const BYTE *bytes, size_t length)
{
    CrcRegister = 0xFFFFFFFF;
    UpdateCrc(bytes, (DWORD)length);
    return ~CrcRegister;
}

TEST(Crc32, TableIsTheReflectedPolynomialTable)
{
    PrepareCodec();
    // zlib's get_crc_table gives the table of the reflected CRC-32 polynomial, so each of the 256
    // entries must equal the program's CrcTable.
    const z_crc_t *theirs = get_crc_table();
    for (int n = 0; n < 256; n++) ASSERT_EQ(theirs[n], CrcTable[n]) << n;
}

TEST(Crc32, CheckValueAndEmptyRange)
{
    PrepareCodec();
    for (int folding : {0, 1}) {
        SelectCrcPath(folding);
        EXPECT_EQ(0xCBF43926u, Crc((const BYTE *)"123456789", 9));
        EXPECT_EQ(0u, Crc((const BYTE *)"", 0));
        // A zero-length update must leave any register value as it is, not only the all-ones
        // preset.
        CrcRegister = 0x12345678;
        UpdateCrc((const BYTE *)"x", 0);
        EXPECT_EQ(0x12345678u, CrcRegister);
    }
    // Leaves the folding path selected for the tests that follow.
    SelectCrcPath(1);
}

TEST(Crc32, AnySplitGivesTheSameValue)
{
    PrepareCodec();
    Bytes data = RandomBytes(20000, 3);
    DWORD whole = Crc(data.data(), data.size());
    EXPECT_EQ((DWORD)crc32(0, data.data(), (uInt)data.size()), whole);
    uint32_t state = 99;
    for (int trial = 0; trial < 50; trial++) {
        CrcRegister = 0xFFFFFFFF;
        size_t at = 0;
        while (at < data.size()) {
            state = state * 1664525u + 1013904223u;
            // Pieces are 0-99 bytes in the first 25 trials and 0-4999 in the rest, clamped to what
            // is left, so zero-length updates are mixed in.
            size_t piece = (state >> 16) % (trial < 25 ? 100 : 5000);  // includes 0
            if (piece > data.size() - at) piece = data.size() - at;
            UpdateCrc(data.data() + at, (DWORD)piece);
            at += piece;
        }
        ASSERT_EQ(whole, ~CrcRegister) << trial;
    }
}

TEST(Crc32, FoldingPathMatchesTablePathOnEveryLengthAndAlignment)
{
    PrepareCodec();
    SelectCrcPath(1);
    // The folding path is asked for first; if it did not become active there is nothing to
    // compare.
    if (!CrcFoldingActive()) GTEST_SKIP() << "this processor has no carry-less multiply";
    Bytes data = RandomBytes(70000, 8);
    // Offsets 0-15 with every length below 600 put the start and the end of the range at each
    // position within a 16-byte block.
    for (size_t offset = 0; offset < 16; offset++) {
        for (size_t length = 0; length < 600; length++) {
            SelectCrcPath(0);
            DWORD table = Crc(data.data() + offset, length);
            SelectCrcPath(1);
            DWORD folded = Crc(data.data() + offset, length);
            ASSERT_EQ(table, folded) << offset << " " << length;
        }
    }
    // Lengths at and just past 4096 and 65536, read from offset 1, are also checked against zlib.
    for (size_t length : {2048u, 4095u, 65536u, 65599u, 69999u}) {
        SelectCrcPath(0);
        DWORD table = Crc(data.data() + 1, length);
        SelectCrcPath(1);
        ASSERT_EQ(table, Crc(data.data() + 1, length)) << length;
        ASSERT_EQ((DWORD)crc32(0, data.data() + 1, (uInt)length), table);
    }
    // A preset register other than all ones folds in the same way.
    SelectCrcPath(0);
    // The register is used raw, without preset or final complement, so the two paths must agree on
    // an arbitrary starting state.
    CrcRegister = 0xA5A5A5A5;
    UpdateCrc(data.data(), 1000);
    DWORD table = CrcRegister;
    SelectCrcPath(1);
    CrcRegister = 0xA5A5A5A5;
    UpdateCrc(data.data(), 1000);
    EXPECT_EQ(table, CrcRegister);
}

}  // namespace
