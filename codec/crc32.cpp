// CRC-32 (reflected polynomial 0xEDB88320). One 256-entry table built at start-up serves the
// byte-at-a-time rule and the cipher's key updates; seven more slices built from it let the
// update take eight bytes per step, and on processors with carry-less multiplication long
// ranges are folded sixteen bytes per lane instead. Every path gives the same register.
#include "codec/crc32.h"

#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#define CRC_HAS_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

DWORD CrcTable[256];
DWORD CrcRegister;

// CrcSlices[k][n]: the register change of byte n followed by k+1 zero bytes.
static DWORD CrcSlices[7][256];
// Set by BuildCrcTable when the processor folds; UpdateCrc reads it.
static int CrcUseFolding;
// Ranges shorter than this are not worth the folding set-up.
#define CRC_FOLD_MINIMUM 64

static DWORD Load32(const BYTE *at)
{
    DWORD value;
    memcpy(&value, at, 4);  // little-endian on every target of this program
    return value;
}

// The processor test reads cpuid itself: the stub runs no C run-time start-up, so nothing
// else would have filled in a feature word before start-up builds the table.
static int ProcessorFolds()
{
#if CRC_HAS_FOLDING
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    const unsigned int needed = (1u << 1) | (1u << 19);  // PCLMULQDQ, SSE4.1
    return (ecx & needed) == needed && (edx & (1u << 26)) != 0;  // and SSE2
#else
    return 0;
#endif
}

void BuildCrcTable()
{
    for (DWORD n = 0; n < 256; n++) {
        DWORD c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        CrcTable[n] = c;
    }
    for (DWORD n = 0; n < 256; n++) {
        DWORD c = CrcTable[n];
        for (int k = 0; k < 7; k++) {
            c = (c >> 8) ^ CrcTable[c & 0xFF];
            CrcSlices[k][n] = c;
        }
    }
    CrcUseFolding = ProcessorFolds();
}

static DWORD CrcBytes(DWORD crc, const BYTE *bytes, DWORD length)
{
    while (length && ((UINT_PTR)bytes & 3)) {
        crc = (crc >> 8) ^ CrcTable[(crc ^ *bytes++) & 0xFF];
        length--;
    }
    while (length >= 8) {
        DWORD a = Load32(bytes) ^ crc;
        DWORD b = Load32(bytes + 4);
        crc = CrcSlices[6][a & 0xFF] ^ CrcSlices[5][(a >> 8) & 0xFF] ^
              CrcSlices[4][(a >> 16) & 0xFF] ^ CrcSlices[3][a >> 24] ^
              CrcSlices[2][b & 0xFF] ^ CrcSlices[1][(b >> 8) & 0xFF] ^
              CrcSlices[0][(b >> 16) & 0xFF] ^ CrcTable[b >> 24];
        bytes += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ CrcTable[(crc ^ *bytes++) & 0xFF];
    return crc;
}

#if CRC_HAS_FOLDING
// Folding keeps four 128-bit lanes congruent (modulo the polynomial) with the data read so
// far; a lane moves forward by multiplying its halves with x^(d+32) and x^(d-32) mod P
// (bit-reflected, shifted left by one), d being the distance folded over.
#define CRC_FOLD_ATTRIBUTES __attribute__((target("pclmul,sse4.1")))
#if defined(__i386__) && defined(_WIN32)
// Windows keeps 32-bit stacks only 4-byte aligned; vector spills need 16.
#undef CRC_FOLD_ATTRIBUTES
#define CRC_FOLD_ATTRIBUTES __attribute__((target("pclmul,sse4.1"), force_align_arg_pointer))
#endif

CRC_FOLD_ATTRIBUTES static inline __m128i FoldLane(__m128i lane, __m128i constants, __m128i next)
{
    __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folds whole 16-byte blocks of a range of at least 64 bytes and returns the register for
// them; *consumed tells how many bytes that was (the caller finishes the rest).
CRC_FOLD_ATTRIBUTES static DWORD CrcFold(DWORD crc, const BYTE *bytes, DWORD length, DWORD *consumed)
{
    const BYTE *start = bytes;
    __m128i lane0 = _mm_xor_si128(_mm_loadu_si128((const __m128i *)bytes), _mm_cvtsi32_si128((int)crc));
    __m128i lane1 = _mm_loadu_si128((const __m128i *)(bytes + 16));
    __m128i lane2 = _mm_loadu_si128((const __m128i *)(bytes + 32));
    __m128i lane3 = _mm_loadu_si128((const __m128i *)(bytes + 48));
    bytes += 64;
    length -= 64;

    const __m128i by512 = _mm_set_epi32(0x1, (int)0xc6e41596, 0x1, 0x54442bd4);
    while (length >= 64) {
        lane0 = FoldLane(lane0, by512, _mm_loadu_si128((const __m128i *)bytes));
        lane1 = FoldLane(lane1, by512, _mm_loadu_si128((const __m128i *)(bytes + 16)));
        lane2 = FoldLane(lane2, by512, _mm_loadu_si128((const __m128i *)(bytes + 32)));
        lane3 = FoldLane(lane3, by512, _mm_loadu_si128((const __m128i *)(bytes + 48)));
        bytes += 64;
        length -= 64;
    }

    const __m128i by128 = _mm_set_epi32(0x0, (int)0xccaa009e, 0x1, 0x751997d0);
    __m128i lane = FoldLane(lane0, by128, lane1);
    lane = FoldLane(lane, by128, lane2);
    lane = FoldLane(lane, by128, lane3);
    while (length >= 16) {
        lane = FoldLane(lane, by128, _mm_loadu_si128((const __m128i *)bytes));
        bytes += 16;
        length -= 16;
    }

    // The lane now has the same remainder as everything folded, so the register of its 16
    // bytes, started from 0, is the register of the whole range.
    BYTE last[16];
    _mm_storeu_si128((__m128i *)last, lane);
    *consumed = (DWORD)(bytes - start);
    return CrcBytes(0, last, 16);
}
#endif

void UpdateCrc(const BYTE *bytes, DWORD length)
{
    DWORD crc = CrcRegister;
#if CRC_HAS_FOLDING
    if (CrcUseFolding && length >= CRC_FOLD_MINIMUM) {
        DWORD consumed;
        crc = CrcFold(crc, bytes, length, &consumed);
        bytes += consumed;
        length -= consumed;
    }
#endif
    CrcRegister = CrcBytes(crc, bytes, length);
}

// For tests and benchmarks: force the table path (0) or allow folding again (1, when the
// processor supports it). Not used by the program.
void SelectCrcPath(int folding)
{
    CrcUseFolding = folding ? ProcessorFolds() : 0;
}

int CrcFoldingActive()
{
    return CrcUseFolding;
}
