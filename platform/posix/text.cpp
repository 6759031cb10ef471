// Code pages and text: the ANSI and OEM code pages, OEM-to-ANSI conversion, DBCS lead
// bytes, case folding of file names, and wsprintfA with the Windows rules (32-bit 'l',
// output capped at 1024 bytes).
#include "platform/posix/host_internal.h"

#include <string.h>

// Holds the ANSI and OEM code pages in two file statics that start at 1252 and 437, and the calls
// below read them each time they run. Lead-byte tests, name folding and name comparison use the
// ANSI page, and OEM conversion compares both pages. HostSetCodePages changes the pages and drops
// folder indexes, while HostResetText restores the defaults without dropping them. Folding and
// comparing names step over double-byte characters in pairs. wvsprintfA writes through a FormatOut
// that stops storing after 1023 characters, then terminates the buffer.
static UINT AnsiCodePage = 1252;
static UINT OemCodePage = 437;

void HostSetCodePages(UINT acp, UINT oemcp) {
    AnsiCodePage = acp;
    OemCodePage = oemcp;
    // The folder indexes keep names in HostFoldName form, which depends on the ANSI page through
    // its lead bytes and its 1252 folding, so indexes built under the old page could miss names.
    HostForgetFolderIndexes();  // names fold differently now
}

UINT HostAnsiCodePage() { return AnsiCodePage; }

UINT HostOemCodePage() { return OemCodePage; }

UINT GetACP(void) { return AnsiCodePage; }

UINT GetOEMCP(void) { return OemCodePage; }

void HostResetText() {
    AnsiCodePage = 1252;
    OemCodePage = 437;
}

// --- DBCS -----------------------------------------------------------------------------------

bool HostIsLeadByteIn(UINT codePage, BYTE b) {
    // Under 932 there are two lead ranges: 0x82 and 0xE5 lead, but 0xA0 does not. Under 936, 949
    // and 950 the range is 0x81..0xFE. Every other page has no lead bytes.
    switch (codePage) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950: return b >= 0x81 && b <= 0xFE;
    default: return false;
    }
}

BOOL IsDBCSLeadByte(BYTE b) { return HostIsLeadByteIn(AnsiCodePage, b); }

LPSTR CharNextA(LPCSTR text) {
    if (!text) return nullptr;
    if (*text == 0) return (LPSTR)text;
    // A lead byte followed by the terminator moves only one byte, so the pointer stops at the NUL
    // and never passes it.
    if (IsDBCSLeadByte((BYTE)text[0]) && text[1] != 0) return (LPSTR)(text + 2);
    return (LPSTR)(text + 1);
}

// --- OEM to ANSI ----------------------------------------------------------------------------

// Code page 437 to 1252 for 0x80..0xFF: the same character where 1252 has it, else the
// nearest look-alike (box drawing to '+', '-' and a broken bar, Greek letters to Latin ones).
// Made once from Python's cp437 and cp1252 codecs with those look-alikes added.
static const BYTE Oem437ToAnsi1252[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAC, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0xA6, 0xA6, 0xA6, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B,
    0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xA6, 0xAF,
    0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74, 0x46, 0x54, 0x4F, 0x64, 0x38, 0x66, 0x65, 0x6E,
    0x3D, 0xB1, 0x3D, 0x3D, 0x28, 0x29, 0xF7, 0x7E, 0xB0, 0xB7, 0xB7, 0x76, 0x6E, 0xB2, 0xA6, 0xA0,
};

// Converts in place as well (from == to). Only 437 -> 1252 has a table; when the two code
// pages are the same (as for the DBCS pages) the text is unchanged, and other pairs are
// treated as 437 -> 1252.
BOOL OemToCharBuffA(LPCSTR from, LPSTR to, DWORD length) {
    if (!from || !to) return FALSE;
    // When the two pages match the bytes pass through unchanged. Otherwise each byte of 0x80 or
    // above indexes the 128-entry table at b - 0x80, whatever the OEM page is. Each from[i] is
    // read before to[i] is written, which lets from == to work.
    bool same = OemCodePage == AnsiCodePage;
    for (DWORD i = 0; i < length; i++) {
        BYTE b = (BYTE)from[i];
        to[i] = (char)(same || b < 0x80 ? b : Oem437ToAnsi1252[b - 0x80]);
    }
    return TRUE;
}

// --- case folding and wide text -------------------------------------------------------------

static BYTE FoldByte(BYTE b) {
    if (b >= 'a' && b <= 'z') return (BYTE)(b - 32);
    // Under 1252, 0xE0..0xFE fold down by 32 to 0xC0..0xDE, except 0xF7, which stays. The four
    // cases below pair bytes outside that block.
    if (AnsiCodePage == 1252) {
        if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return (BYTE)(b - 32);
        switch (b) {
        case 0x9A: return 0x8A;
        case 0x9C: return 0x8C;
        case 0x9E: return 0x8E;
        case 0xFF: return 0x9F;
        }
    }
    return b;
}

// The form in which names that Windows takes for the same compare equal: single bytes
// folded, both bytes of a double-byte character as they are.
std::string HostFoldName(const char *name) {
    std::string out;
    for (const char *p = name; *p; p++) {
        // A lead byte is copied together with its trail byte, and neither is folded. A lead byte
        // that ends the string has p[1] == 0, so it falls to the single-byte branch and is folded
        // like any other byte.
        if (IsDBCSLeadByte((BYTE)*p) && p[1]) {
            out += *p++;
            out += *p;
        } else {
            out += (char)FoldByte((BYTE)*p);
        }
    }
    return out;
}

// Both bytes of a double-byte character must match exactly; single bytes match after
// folding, so a trail byte that happens to be a letter is never folded.
bool HostNamesEqual(const char *a, const char *b) {
    while (*a && *b) {
        BYTE x = (BYTE)*a, y = (BYTE)*b;
        // Only a's byte decides whether a pair is read. If b ends there, b[1] is its terminator,
        // and the mismatch returns false before b moves past it.
        if (IsDBCSLeadByte(x) && a[1]) {
            if (x != y || a[1] != b[1]) return false;
            a += 2;
            b += 2;
            continue;
        }
        if (FoldByte(x) != FoldByte(y)) return false;
        a++;
        b++;
    }
    // The names are equal only when both end together, so "AB" and "ABC" are unequal.
    return *a == 0 && *b == 0;
}

static int CompareText(LPCSTR a, LPCSTR b, bool fold) {
    // Null sorts before any string, and two nulls compare equal: (null, "x") gives -1.
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    for (;; a++, b++) {
        BYTE x = (BYTE)*a, y = (BYTE)*b;
        if (fold) {
            x = FoldByte(x);
            y = FoldByte(y);
        }
        // Bytes compare unsigned after folding to upper case, so '_' (0x5F) against 'a' (folded to
        // 0x41) gives 1. Testing the terminator only after the difference makes a shorter string
        // sort first: "ab" against "abc" gives -1.
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

int lstrcmpA(LPCSTR a, LPCSTR b) { return CompareText(a, b, false); }
int lstrcmpiA(LPCSTR a, LPCSTR b) { return CompareText(a, b, true); }

// Case folded for ASCII and Latin-1 letters only: the names the host's tests use.
static WCHAR FoldWide(WCHAR c) {
    if (c >= 'a' && c <= 'z') return (WCHAR)(c - 32);
    // This folds Latin-1 whatever the ANSI page is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (WCHAR)(c - 32);
    return c;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    for (;; a++, b++) {
        WCHAR x = FoldWide(*a), y = FoldWide(*b);
        // This keeps the same rule as CompareText: folded units compare unsigned, and the end is
        // checked after the difference.
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

int lstrlenA(LPCSTR text) { return text ? (int)strlen(text) : 0; }

int lstrlenW(LPCWSTR text) {
    int length = 0;
    while (text && text[length]) length++;
    return length;
}

LPWSTR lstrcpyW(LPWSTR to, LPCWSTR from) {
    if (!to || !from) return nullptr;
    // The copy includes the terminator, and memmove tolerates overlapping ranges.
    memmove(to, from, ((size_t)lstrlenW(from) + 1) * sizeof(WCHAR));
    return to;
}

LPWSTR lstrcatW(LPWSTR to, LPCWSTR from) {
    if (!to || !from) return nullptr;
    // Copying starts at to's terminator and overwrites it, so to needs room for both strings and
    // the NUL.
    lstrcpyW(to + lstrlenW(to), from);
    return to;
}

LPSTR lstrcpyA(LPSTR to, LPCSTR from) {
    if (!to || !from) return nullptr;
    memmove(to, from, strlen(from) + 1);
    return to;
}

// lstrcpyn of either width: at most size - 1 characters and a terminator.
template <typename Char>
static Char *CopyCut(Char *to, const Char *from, int size) {
    if (!to || !from) return nullptr;
    // A size of zero or less writes nothing, not even a terminator.
    if (size <= 0) return to;
    int i = 0;
    // With size 5 and "abcdef", i stops at 4, giving "abcd" plus the NUL.
    for (; i < size - 1 && from[i]; i++) to[i] = from[i];
    to[i] = 0;
    return to;
}

LPWSTR lstrcpynW(LPWSTR to, LPCWSTR from, int size) { return CopyCut(to, from, size); }

LPSTR lstrcpynA(LPSTR to, LPCSTR from, int size) { return CopyCut(to, from, size); }

LPSTR lstrcatA(LPSTR to, LPCSTR from) {
    if (!to || !from) return nullptr;
    memmove(to + strlen(to), from, strlen(from) + 1);
    return to;
}

// Entry j is the wide value of byte 0x80 + j. The three converters below share this table.
static const WORD Ansi1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string HostAnsiFromWide(const WCHAR *text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; i++) {
        WCHAR c = text[i];
        // Values below 0x80 and from 0xA0 to 0xFF are the same number in 1252, so they pass
        // through as bytes. Any other value is looked up in the table and becomes '?' when it is
        // absent.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += (char)c;
            continue;
        }
        char mapped = '?';
        for (int j = 0; j < 32; j++)
            if (Ansi1252High[j] == c) mapped = (char)(0x80 + j);
        out += mapped;
    }
    return out;
}

WCHAR HostWideFromAnsi1252(BYTE b) {
    if (b >= 0x80 && b < 0xA0) return Ansi1252High[b - 0x80];
    return b;
}

int HostAnsi1252FromWide(uint32_t c) {
    // This returns -1 for a value the page lacks, so the caller picks its own default character.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return (int)c;
    for (int j = 0; j < 32; j++)
        if (Ansi1252High[j] == c) return 0x80 + j;
    return -1;
}

// --- wsprintfA ------------------------------------------------------------------------------

#define WSPRINTF_LIMIT 1024  // bytes of output, the NUL included

// count is the number of bytes stored so far. Put drops characters after 1023, which leaves room
// for the NUL that wvsprintfA adds, and count is the length that wvsprintfA returns.
struct FormatOut {
    LPSTR buffer;
    int count;
    void Put(char c) {
        if (count < WSPRINTF_LIMIT - 1) buffer[count++] = c;
    }
    void Pad(char c, int n) {
        for (int i = 0; i < n; i++) Put(c);
    }
};

static void PutField(FormatOut &out, const char *prefix, const char *body, int bodyLength, int width,
                     bool left, bool zero) {
    int prefixLength = (int)strlen(prefix);
    // Width 6 with prefix "-" and body "42" gives a padding of 3.
    int padding = width - prefixLength - bodyLength;
    if (padding < 0) padding = 0;
    // The order of steps gives "   -42" by default, "-00042" with zeros (placed after the sign or
    // 0x), and "-42   " when left-aligned.
    if (!left && !zero) out.Pad(' ', padding);
    for (int i = 0; i < prefixLength; i++) out.Put(prefix[i]);
    if (!left && zero) out.Pad('0', padding);
    for (int i = 0; i < bodyLength; i++) out.Put(body[i]);
    if (left) out.Pad(' ', padding);
}

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
    if (!buffer || !format) return -1;
    va_list ap;
    va_copy(ap, args);
    FormatOut out{buffer, 0};
    for (const char *f = format; *f; f++) {
        if (*f != '%') {
            out.Put(*f);
            continue;
        }
        f++;
        bool left = false, zero = false, alternate = false;
        for (;; f++) {
            if (*f == '-') left = true;
            else if (*f == '0') zero = true;
            else if (*f == '#') alternate = true;
            else break;
        }
        // '-' overrides '0' whichever order the two flags come in.
        if (left) zero = false;
        int width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        int precision = -1;
        if (*f == '.') {
            f++;
            precision = 0;
            while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        // 'l' is the 32-bit size of a Win32 LONG and DWORD: the same as without it.
        bool shortSize = false, wide = false;
        if (*f == 'l') {
            wide = true;
            f++;
        } else if (*f == 'h') {
            shortSize = true;
            f++;
        }
        char type = *f;
        if (type == 0) break;
        char digits[40];
        int length = 0;
        switch (type) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            // Each integer type reads one unsigned int, with or without 'l' or 'h'. 'h' keeps the
            // low 16 bits, sign-extended for d and i, so 0xFFFF prints as -1 with %hd and as 65535
            // with %hu.
            unsigned int raw = va_arg(ap, unsigned int);
            bool negative = false;
            uint32_t magnitude;
            if (type == 'd' || type == 'i') {
                int32_t value = shortSize ? (int16_t)raw : (int32_t)raw;
                negative = value < 0;
                // Negating in unsigned arithmetic turns INT_MIN into 2147483648 without overflow.
                magnitude = negative ? (uint32_t)0 - (uint32_t)value : (uint32_t)value;
            } else {
                magnitude = shortSize ? (uint16_t)raw : (uint32_t)raw;
            }
            unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
            const char *symbols = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char reversed[40];
            int n = 0;
            do {
                reversed[n++] = symbols[magnitude % base];
                magnitude /= base;
            } while (magnitude);
            while (n < precision && n < 32) reversed[n++] = '0';
            while (n) digits[length++] = reversed[--n];
            const char *prefix = negative ? "-" : "";
            // '#' adds its prefix only for hex, even when the value is zero.
            if (alternate && base == 16) prefix = type == 'X' ? "0X" : "0x";
            PutField(out, prefix, digits, length, width, left, zero);
            break;
        }
        case 'c':
        case 'C': {
            unsigned int value = va_arg(ap, unsigned int);
            char c = (char)value;
            // 'C' and "%lc" treat the argument as a wide character and convert it through 1252 to
            // its byte, or to '?'.
            if (type == 'C' || wide) c = HostAnsiFromWide((const WCHAR *)&value, 1)[0];
            PutField(out, "", &c, 1, width, left, zero);
            break;
        }
        case 's':
        case 'S': {
            const void *text = va_arg(ap, const void *);
            std::string converted;
            const char *body;
            if (!text) {
                // A null string prints as "(null)", which precision can cut like any other string.
                body = "(null)";
            } else if (type == 'S' || wide) {
                const WCHAR *w = (const WCHAR *)text;
                size_t n = 0;
                while (w[n] && (precision < 0 || (int)n < precision)) n++;
                converted = HostAnsiFromWide(w, n);
                body = converted.c_str();
            } else {
                body = (const char *)text;
            }
            int n = 0;
            while (body[n] && (precision < 0 || n < precision)) n++;
            PutField(out, "", body, n, width, left, zero);
            break;
        }
        default:
            // An unknown letter such as "%z" prints 'z' and reads no argument.
            out.Put(type);  // "%%" and unknown types give the character itself
            break;
        }
    }
    va_end(ap);
    // The terminator goes at count, which is at most index 1023, and the returned length leaves it
    // out.
    buffer[out.count] = 0;
    return out.count;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    // wvsprintfA reads from its own va_copy, so args is left for va_end here.
    int count = wvsprintfA(buffer, format, args);
    va_end(args);
    return count;
}
