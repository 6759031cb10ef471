// Wide-character text and file calls: MultiByteToWideChar and WideCharToMultiByte for UTF-8,
// code page 1252, the OEM pages 437 and 850 and the double-byte pages, and CreateFileW, CreateDirectoryW and
// FindFirstFileW over the A calls of files.cpp.
//
// How names are kept on the host: the A calls keep a name's ANSI bytes as they are (as they
// always have). A wide name is taken apart at its separators and each component is kept in
// the ANSI code page when the page holds it exactly, so that the A and W calls meet on the
// same file, and in UTF-8 otherwise. Conversions know no best-fit mappings: a character the
// page lacks is always the default character.
#include "platform/posix/host_internal.h"

#include <iconv.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#define HOST_ERROR_INVALID_FLAGS 1004
#define HOST_ERROR_NO_UNICODE_TRANSLATION 1113

// --- UTF-8 ----------------------------------------------------------------------------------

// Decodes UTF-8 to code points; a malformed sequence (overlong, surrogate, above U+10FFFF,
// cut short) is one U+FFFD per byte it spoils, or a failure when strict.
static bool DecodeUtf8(const unsigned char *p, size_t n, std::vector<uint32_t> &out, bool strict) {
    size_t i = 0;
    while (i < n) {
        unsigned char lead = p[i];
        if (lead < 0x80) {
            out.push_back(lead);
            i++;
            continue;
        }
        int more = 0;
        uint32_t cp = 0, low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) more = 1, cp = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, cp = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, cp = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        bool ok = more > 0;
        size_t j = i + 1;
        for (int k = 0; ok && k < more; k++, j++) {
            if (j >= n) { ok = false; break; }
            uint32_t b = p[j];
            uint32_t lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
            if (b < lo || b > hi) { ok = false; break; }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            if (strict) return false;
            out.push_back(0xFFFD);
            i++;
            continue;
        }
        out.push_back(cp);
        i = j;
    }
    return true;
}

static void EncodeUtf8(uint32_t cp, std::string &out) {
    if (cp < 0x80) out += (char)cp;
    else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

// UTF-16 to code points; a lone surrogate is U+FFFD.
static std::vector<uint32_t> CodePointsOf(const WCHAR *w, size_t n) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; i++) {
        uint32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00));
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

static void AppendUtf16(uint32_t cp, std::vector<WCHAR> &out) {
    if (cp < 0x10000) {
        out.push_back((WCHAR)cp);
    } else {
        cp -= 0x10000;
        out.push_back((WCHAR)(0xD800 + (cp >> 10)));
        out.push_back((WCHAR)(0xDC00 + (cp & 0x3FF)));
    }
}

// --- ANSI code pages ------------------------------------------------------------------------

static UINT PageOf(UINT codePage) {
    if (codePage == CP_ACP) return HostAnsiCodePage();
    if (codePage == CP_OEMCP) return HostOemCodePage();
    return codePage;
}

static const char *IconvName(UINT page) {
    switch (page) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    // The OEM pages of Western systems, one byte a character, every byte a character.
    case 437: return "CP437";
    case 850: return "CP850";
    default: return nullptr;
    }
}

// One character of the page to a code point: 1252 by its own table (the same as the one of
// text.cpp), the double-byte pages through iconv.
static bool AnsiToCodePoints(UINT page, const unsigned char *p, size_t n, std::vector<uint32_t> &out) {
    if (page == CP_UTF8) return DecodeUtf8(p, n, out, false);
    const char *name = IconvName(page);
    if (!name) {
        for (size_t i = 0; i < n; i++) out.push_back(HostWideFromAnsi1252(p[i]));
        return true;
    }
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd == (iconv_t)-1) return false;
    size_t i = 0;
    while (i < n) {
        size_t step = (HostIsLeadByteIn(page, p[i]) && i + 1 < n) ? 2 : 1;
        char in[2] = {(char)p[i], (char)(step == 2 ? p[i + 1] : 0)};
        uint32_t cp = 0;
        char *inp = in, *outp = (char *)&cp;
        size_t inLeft = step, outLeft = sizeof cp;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == (size_t)-1) {
            cp = 0x30FB;  // the page's default character
            // A lead byte whose next byte cannot follow it stands alone; that byte (an ASCII
            // '.' or '\\', say) is a character of its own.
            if (step == 2 && p[i + 1] < 0x40) step = 1;
        }
        out.push_back(cp);
        i += step;
    }
    iconv_close(cd);
    return true;
}

// One code point to the page's bytes; false when the page lacks it.
static bool CodePointToAnsi(UINT page, uint32_t cp, std::string &out) {
    if (page == CP_UTF8) {
        EncodeUtf8(cp, out);
        return true;
    }
    const char *name = IconvName(page);
    if (!name) {
        int b = HostAnsi1252FromWide(cp);
        if (b < 0) return false;
        out += (char)b;
        return true;
    }
    if (cp < 0x80) {
        out += (char)cp;
        return true;
    }
    iconv_t cd = iconv_open(name, "UTF-32LE");
    if (cd == (iconv_t)-1) return false;
    char in[4], res[8];
    memcpy(in, &cp, 4);
    char *inp = in, *outp = res;
    size_t inLeft = 4, outLeft = sizeof res;
    bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != (size_t)-1;
    iconv_close(cd);
    if (ok) out.append(res, (size_t)(outp - res));
    return ok;
}

// --- the two conversion calls ----------------------------------------------------------------

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideSize) {
    if (!text || wideSize < 0 || (wideSize > 0 && !wide)) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = length < 0 ? strlen(text) + 1 : (size_t)length;
    std::vector<uint32_t> points;
    UINT page = PageOf(codePage);
    if (page == CP_UTF8) {
        if (!DecodeUtf8((const unsigned char *)text, n, points, (flags & MB_ERR_INVALID_CHARS) != 0)) {
            HostSetLastError(HOST_ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else if (!AnsiToCodePoints(page, (const unsigned char *)text, n, points)) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<WCHAR> out;
    for (uint32_t cp : points) AppendUtf16(cp, out);
    if (wideSize == 0) return (int)out.size();
    if (out.size() > (size_t)wideSize) {
        HostSetLastError(HOST_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(wide, out.data(), out.size() * sizeof(WCHAR));
    return (int)out.size();
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text, int textSize,
                        LPCSTR defaultChar, BOOL *usedDefaultChar) {
    if (!wide || textSize < 0 || (textSize > 0 && !text)) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT page = PageOf(codePage);
    // As documented: UTF-8 takes neither a default character nor the flag asking about it.
    if (page == CP_UTF8 && (defaultChar || usedDefaultChar)) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (page == CP_UTF8 && (flags & WC_NO_BEST_FIT_CHARS)) {
        HostSetLastError(HOST_ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t n = 0;
    if (length < 0) {
        while (wide[n]) n++;
        n++;
    } else {
        n = (size_t)length;
    }
    std::string out;
    bool usedDefault = false;
    for (uint32_t cp : CodePointsOf(wide, n)) {
        if (page == CP_UTF8) {
            EncodeUtf8(cp, out);
        } else if (!CodePointToAnsi(page, cp, out)) {
            out += defaultChar ? defaultChar : "?";
            usedDefault = true;
        }
    }
    if (usedDefaultChar) *usedDefaultChar = usedDefault;
    if (textSize == 0) return (int)out.size();
    if (out.size() > (size_t)textSize) {
        HostSetLastError(HOST_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(text, out.data(), out.size());
    return (int)out.size();
}

// --- file calls -----------------------------------------------------------------------------

// The host's bytes for a wide path (see the top of this file).
std::string HostBytesOfWide(LPCWSTR path) {
    std::string out, component;
    std::vector<WCHAR> part;
    auto flush = [&]() {
        if (part.empty()) return;
        std::vector<uint32_t> points = CodePointsOf(part.data(), part.size());
        std::string ansi, utf8;
        bool exact = true;
        for (uint32_t cp : points) {
            EncodeUtf8(cp, utf8);
            if (exact && !CodePointToAnsi(HostAnsiCodePage(), cp, ansi)) exact = false;
        }
        out += exact ? ansi : utf8;
        part.clear();
    };
    for (const WCHAR *p = path; *p; p++) {
        if (*p == '\\' || *p == '/') {
            flush();
            out += (char)*p;
        } else {
            part.push_back(*p);
        }
    }
    flush();
    return out;
}

// A name found on the host, back in UTF-16: UTF-8 when it is well-formed UTF-8 with bytes
// above 0x7F, the ANSI page otherwise.
void HostWideOfHostName(const char *name, WCHAR *out, size_t size) {
    size_t n = strlen(name);
    std::vector<uint32_t> points;
    bool high = false;
    for (size_t i = 0; i < n; i++) high |= (unsigned char)name[i] >= 0x80;
    if (!high || !DecodeUtf8((const unsigned char *)name, n, points, true)) {
        points.clear();
        AnsiToCodePoints(HostAnsiCodePage(), (const unsigned char *)name, n, points);
    }
    std::vector<WCHAR> wide;
    for (uint32_t cp : points) AppendUtf16(cp, wide);
    size_t count = std::min(wide.size(), size - 1);
    memcpy(out, wide.data(), count * sizeof(WCHAR));
    out[count] = 0;
}

std::string HostAnsiOfHostName(const char *name) {
    size_t n = strlen(name);
    std::vector<uint32_t> points;
    bool high = false;
    for (size_t i = 0; i < n; i++) high |= (unsigned char)name[i] >= 0x80;
    if (!high || HostAnsiCodePage() == CP_UTF8 || !DecodeUtf8((const unsigned char *)name, n, points, true))
        return name;
    // Only a name the page cannot hold changes: the A calls see every other name's bytes as
    // they always have.
    std::string out;
    bool lacking = false;
    for (uint32_t cp : points) {
        if (!CodePointToAnsi(HostAnsiCodePage(), cp, out)) {
            out += '?';
            lacking = true;
        }
    }
    return lacking ? out : std::string(name);
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD attributes, HANDLE templateFile) {
    (void)security;
    (void)templateFile;
    // The stub asks for two things only: what _lcreat does, and what _lopen does for reading.
    bool opens = disposition == OPEN_EXISTING && access == GENERIC_READ;
    if (!path || (!opens && (disposition != CREATE_ALWAYS || access != (GENERIC_READ | GENERIC_WRITE)))) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (HostCallFails("CreateFileW")) {
        HostSetLastError(HOST_ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (opens) {
        int mode = OF_READ | ((share & FILE_SHARE_WRITE) ? OF_SHARE_DENY_NONE : OF_SHARE_DENY_WRITE);
        HFILE file = _lopen(HostBytesOfWide(path).c_str(), mode);
        return file == HFILE_ERROR ? INVALID_HANDLE_VALUE : (HANDLE)(intptr_t)file;
    }
    HFILE file = _lcreat(HostBytesOfWide(path).c_str(), (attributes & 1) ? 1 : 0);
    if (file == HFILE_ERROR) return INVALID_HANDLE_VALUE;
    return (HANDLE)(intptr_t)file;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    if (!path) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (HostCallFails("CreateDirectoryW")) {
        HostSetLastError(HOST_ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return CreateDirectoryA(HostBytesOfWide(path).c_str(), security);
}

// The W form of what the A search found: the same fields, the name as UTF-16.
static void WideFindDataOf(const WIN32_FIND_DATAA &found, LPWIN32_FIND_DATAW data) {
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = found.dwFileAttributes;
    data->ftCreationTime = found.ftCreationTime;
    data->ftLastAccessTime = found.ftLastAccessTime;
    data->ftLastWriteTime = found.ftLastWriteTime;
    data->nFileSizeHigh = found.nFileSizeHigh;
    data->nFileSizeLow = found.nFileSizeLow;
    HostWideOfHostName(found.cFileName, data->cFileName, MAX_PATH);
}

HANDLE FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data) {
    if (!path || !data) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(HostBytesOfWide(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return search;
    WideFindDataOf(found, data);
    return search;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
    if (!data) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(find, &found)) return FALSE;
    WideFindDataOf(found, data);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    if (!path) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeleteFileA(HostBytesOfWide(path).c_str());
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    if (!path) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return RemoveDirectoryA(HostBytesOfWide(path).c_str());
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    if (!path) {
        HostSetLastError(HOST_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetFileAttributesA(HostBytesOfWide(path).c_str(), attributes);
}
