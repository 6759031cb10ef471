// GDI without drawing: fonts and device contexts are records that are counted while alive,
// text output is written to a paint log, colours are the usual system colours.
#include "platform/posix/host_internal.h"

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

// Stands in for the GDI calls of a Win32 program without drawing anything. Font and DC handles are
// the addresses of heap records, and each handle is looked up in the Objects set before use, so a
// deleted or unknown handle is rejected rather than read. A DC holds a selected font, colours and
// text alignment; SelectObject and the Set* calls replace one of these and return the old value.
// When HostDrawLogsKept is set, CreateFontIndirectA and ExtTextOutA append lines to the font and
// paint logs, which HostResetGdi clears together with the paint DCs and internal fonts.
enum GdiKind { GDI_FONT, GDI_DC, GDI_PAINT_DC };

struct GdiObject {
    GdiKind kind;
    bool counted;  // made by the program (not by the dialog manager, not a stock object)
    std::string face;
    LONG height;
    // device contexts
    GdiObject *font;
    COLORREF background, foreground;
    UINT align;
    HWND window;
};

// The live objects; a deleted one is gone, and its handle is recognised as stale.
static std::set<GdiObject *> &Objects = *new std::set<GdiObject *>();
// Never inserted into Objects: Find matches it by address and Drop refuses to delete it, so every
// DC can point to it as its default font.
static GdiObject StockFont = {GDI_FONT, false, "System", 16, nullptr, 0, 0, 0, nullptr};
static int LogPixels = 96;
static std::string PaintLog;
static std::string FontLog;

// Each new object starts with the stock font, white background, black text and TA_TOP alignment;
// fonts then get their face and height from the caller.
static GdiObject *NewObject(GdiKind kind, bool counted) {
    GdiObject *object = new GdiObject();
    object->kind = kind;
    object->counted = counted;
    object->font = &StockFont;
    object->background = 0xFFFFFF;
    object->foreground = 0x000000;
    object->align = TA_TOP;
    Objects.insert(object);
    return object;
}

// The cast handle is only used as a set key, so a stale or foreign pointer is never dereferenced;
// null means no live object.
static GdiObject *Find(const void *handle) {
    if (handle == &StockFont) return &StockFont;
    auto it = Objects.find((GdiObject *)handle);
    return it == Objects.end() ? nullptr : *it;
}

static void Drop(GdiObject *object) {
    if (object == &StockFont) return;
    Objects.erase(object);
    delete object;
}

// Accepts both program DCs and paint DCs; callers that need one kind check it again.
static GdiObject *FindDC(HDC dc) {
    GdiObject *object = Find(dc);
    return object && object->kind != GDI_FONT ? object : nullptr;
}

// Internal dialog fonts and the stock font are left out, while paint DCs are counted.
int HostLiveGdiObjects() {
    int count = 0;
    for (GdiObject *object : Objects)
        if (object->counted) count++;
    return count;
}

void HostSetLogPixels(int dotsPerInch) { LogPixels = dotsPerInch; }
const char *HostPaintLog() { return PaintLog.c_str(); }
const char *HostFontLog() { return FontLog.c_str(); }

HFONT HostCreateInternalFont(const char *face, int height) {
    GdiObject *font = NewObject(GDI_FONT, false);
    font->face = face ? face : "";
    font->height = height;
    return (HFONT)font;
}

// A counted (program-made) font passed here is left alone.
void HostDeleteInternalFont(HFONT font) {
    GdiObject *object = Find(font);
    if (object && !object->counted) Drop(object);
}

HDC HostCreatePaintDC(HWND window) {
    GdiObject *dc = NewObject(GDI_PAINT_DC, true);
    dc->window = window;
    return (HDC)dc;
}

// Paint DCs are freed only here; DeleteDC refuses them.
void HostDeletePaintDC(HDC dc) {
    GdiObject *object = FindDC(dc);
    if (object && object->kind == GDI_PAINT_DC) Drop(object);
}

HFONT CreateFontIndirectA(const LOGFONTA *font) {
    char line[160];
    // A null LOGFONTA counts as a failure, but a log line is still written for it, with face "",
    // height 0 and charset 0.
    bool fails = !font || HostCallFails("CreateFontIndirectA");
    std::string face;
    // The face name is cut at LF_FACESIZE characters even when the array holds no terminating NUL.
    if (font) face.assign(font->lfFaceName, strnlen(font->lfFaceName, LF_FACESIZE));
    snprintf(line, sizeof line, " height=%d charset=%u result=%s", font ? (int)font->lfHeight : 0,
             font ? font->lfCharSet : 0, fails ? "failed" : "ok");
    if (HostDrawLogsKept) FontLog += "font face=" + HostQuote(face.c_str()) + line + "\n";
    if (fails) return nullptr;
    GdiObject *object = NewObject(GDI_FONT, true);
    object->face = face;
    object->height = font->lfHeight;
    return (HFONT)object;
}

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const void *mode) {
    if (HostCallFails("CreateDCA")) return nullptr;
    return (HDC)NewObject(GDI_DC, true);
}

BOOL DeleteDC(HDC dc) {
    GdiObject *object = FindDC(dc);
    if (!object || object->kind != GDI_DC) return FALSE;
    Drop(object);
    return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
    if (!FindDC(dc)) return 0;
    // The same LogPixels value answers both the vertical and horizontal resolution.
    if (index == LOGPIXELSY || index == 88 /* LOGPIXELSX */) return LogPixels;
    return 0;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    GdiObject *target = FindDC(dc);
    GdiObject *selected = Find(object);
    // Only fonts can be selected; the returned previous font may be the stock font.
    if (!target || !selected || selected->kind != GDI_FONT) return nullptr;
    GdiObject *previous = target->font;
    target->font = selected;
    return previous;
}

BOOL DeleteObject(HGDIOBJ handle) {
    GdiObject *object = Find(handle);
    // Deletes fonts of either origin; for the stock font it returns TRUE while Drop keeps the
    // object.
    if (!object || object->kind != GDI_FONT) return FALSE;
    Drop(object);
    return TRUE;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    GdiObject *object = FindDC(dc);
    if (!object) return 0xFFFFFFFF;  // CLR_INVALID
    COLORREF previous = object->background;
    object->background = colour;
    return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    GdiObject *object = FindDC(dc);
    if (!object) return 0xFFFFFFFF;
    COLORREF previous = object->foreground;
    object->foreground = colour;
    return previous;
}

UINT SetTextAlign(HDC dc, UINT align) {
    GdiObject *object = FindDC(dc);
    if (!object) return 0xFFFFFFFF;  // GDI_ERROR
    UINT previous = object->align;
    object->align = align;
    return previous;
}

// A fixed cell: 6 pixels a character, 13 high.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size) {
    // The size ignores the text and the font: a length of 5 gives 30 by 13, and a length of 0
    // gives 0 by 13.
    if (!FindDC(dc) || !size || length < 0 || HostCallFails("GetTextExtentPoint32A")) return FALSE;
    size->cx = 6 * length;
    size->cy = 13;
    return TRUE;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT *rect, LPCSTR text, UINT length,
                 const INT *spacing) {
    GdiObject *object = FindDC(dc);
    if (!object) return FALSE;
    // Without logs the call succeeds after the DC check and records nothing.
    if (!HostDrawLogsKept) return TRUE;
    char line[200];
    char box[80] = "none";
    if (rect)
        snprintf(box, sizeof box, "(%d,%d,%d,%d)", (int)rect->left, (int)rect->top, (int)rect->right,
                 (int)rect->bottom);
    snprintf(line, sizeof line, "text x=%d y=%d rect=%s bk=0x%06X fg=0x%06X ", x, y, box,
             (unsigned)object->background, (unsigned)object->foreground);
    char tail[32];
    snprintf(tail, sizeof tail, " opts=0x%X align=0x%X\n", options, object->align);
    // Passing the length lets HostQuote escape embedded NUL bytes and read text that has no
    // terminator; null text is logged as an empty string.
    PaintLog += line + HostQuote(text ? text : "", text ? length : 0) + tail;
    return TRUE;
}

// The default colours of Windows 7.
DWORD GetSysColor(int index) {
    switch (index) {
    case COLOR_HIGHLIGHT: return 0x00FF9933;
    case COLOR_HIGHLIGHTTEXT: return 0x00FFFFFF;
    case 5: return 0x00FFFFFF;   // COLOR_WINDOW
    case 8: return 0x00000000;   // COLOR_WINDOWTEXT
    case 15: return 0x00F0F0F0;  // COLOR_BTNFACE
    default: return 0;
    }
}

// Fonts and device contexts belong to the program, which may keep them across a reset of the
// host's state; the paint DCs and dialog fonts of the windows (all gone now) are dropped.
void HostResetGdi() {
    // Candidates are gathered first because Drop erases from Objects, which would invalidate the
    // loop's iterator.
    std::vector<GdiObject *> gone;
    for (GdiObject *object : Objects)
        if (object->kind == GDI_PAINT_DC || !object->counted) gone.push_back(object);
    for (GdiObject *object : gone) Drop(object);
    // Resolution and logs go back to their start values, so a test run after a reset sees 96 dpi
    // and empty logs.
    LogPixels = 96;
    PaintLog.clear();
    FontLog.clear();
}
