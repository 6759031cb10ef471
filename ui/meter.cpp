// The "Meter" control: a horizontal bar, done part in the highlight colour, with the current
// file's label centred across it. The label changes colour exactly where the bar is split, so
// it stays readable over both parts.
#include "ui/meter.h"

#include <string.h>

#include "base/paths.h"
#include "extract/plumbing.h"
#include "extract/walker.h"
#include "extract/window.h"
#include "base/abort.h"
#include "image/catalogue.h"
#include "ui/maindlg.h"

static const char METER_CLASS_NAME[] = "Meter";

// Window extra memory: two 16-bit words.
#define METER_EXTRA_BYTES 4
#define METER_RANGE_OFFSET 0
#define METER_POS_OFFSET 2

#define METER_LABEL_SIZE 100
#define METER_FONT_POINTS 6

// What the meter showed when it was last repainted in this run: shown or hidden, where its
// bar was split (in pixels) and the name its label was made from. ShownSplit -1: nothing yet
// (ForgetShownProgress, before each run).
static HWND ShownMeter;
static LONG ShownWidth;
static BOOL ShownVisible;
static LONG ShownSplit;
static WORD ShownPercent;
static char ShownName[sizeof CurrentName];
// When it was last repainted (GetTickCount): a run repaints it at most every METER_REPAINT_MS,
// about as often as a person can follow, however fast the steps come.
static DWORD ShownTick;
#define METER_REPAINT_MS 50

// The font of the run's paints: made at the first paint of a run (a screen DC for its height
// and the font cost round trips to the window system) and deleted when the run ends. Outside
// a run every paint makes and deletes its own, as the meter always did.
static BOOL RunPainting;
static BOOL RunFontTried;
static HFONT RunFont;

static void DropRunFont()
{
    if (RunFont) DeleteObject(RunFont);
    RunFont = NULL;
    RunFontTried = FALSE;
}

void ForgetShownProgress()
{
    ShownMeter = NULL;
    ShownSplit = -1;
    DropRunFont();
    RunPainting = TRUE;
}

void EndShownProgress()
{
    DropRunFont();
    RunPainting = FALSE;
}

// Where the bar of the meter would be split at the run's current percentage, as PaintMeter
// works it out.
static LONG SplitNow()
{
    if (!ShownMeter) {
        ShownMeter = GetDlgItem(MainWindow, IDC_METER);
        RECT client;
        ShownWidth = ShownMeter && GetClientRect(ShownMeter, &client) ? client.right : 0;
    }
    LONG range = ShownMeter ? GetWindowWord(ShownMeter, METER_RANGE_OFFSET) : 0;
    if (range == 0) return 0;
    return (LONG)((DWORD)ShownWidth * (DWORD)PercentDone()) / range;
}

// Every move of the meter during a run comes through here: at each meter step of the output
// and before the overwrite question. A hidden meter is repainted but not moved.
void ShowProgress()
{
    // Setting the position repaints a shown meter at once; a hidden one is only invalidated.
    if (MeterVisible)
        SendDlgItemMessageA(MainWindow, IDC_METER, MTR_SETPOS, PercentDone(), 0);
    else
        InvalidateRect(GetDlgItem(MainWindow, IDC_METER), NULL, FALSE);
    UpdateWindow(MainWindow);
    ShownTick = GetTickCount();
    ShownSplit = SplitNow();
    ShownPercent = PercentDone();
    ShownVisible = MeterVisible != 0;
    lstrcpynA(ShownName, CurrentName, sizeof ShownName);
}

// A meter step of the output: a repaint costs a round trip to the window system or several,
// so the meter is repainted only when what it shows would change: its bar moves by a pixel,
// its label names another file, or it has been shown or hidden. (A hidden meter shows
// nothing; the status line beside it changes with the file name.) Changes that come sooner
// than METER_REPAINT_MS after the last repaint wait for a later step; the first of a run
// and the end of a run (and the overwrite question) always show.
void StepProgress()
{
    BOOL visible = MeterVisible != 0;
    BOOL same = ShownSplit >= 0 && visible == ShownVisible && lstrcmpA(ShownName, CurrentName) == 0 &&
                (!visible || SplitNow() == ShownSplit);
    if (same || (ShownSplit >= 0 && GetTickCount() - ShownTick < METER_REPAINT_MS)) {
        // A meter narrower than its range keeps its bar for a few percent, and a repaint may
        // have to wait: the position it holds still follows the run, without a repaint.
        WORD percent = PercentDone();
        if (visible && ShownVisible && percent != ShownPercent) {
            SetWindowWord(ShownMeter, METER_POS_OFFSET, percent);
            ShownPercent = percent;
        }
        return;
    }
    ShowProgress();
}

ATOM RegisterMeterClass(HINSTANCE instance)
{
    WNDCLASSA meterClass;
    memset(&meterClass, 0, sizeof meterClass);
    meterClass.style = CS_HREDRAW | CS_VREDRAW;
    meterClass.lpfnWndProc = MeterWndProc;
    meterClass.cbClsExtra = 0;
    meterClass.cbWndExtra = METER_EXTRA_BYTES;
    meterClass.hInstance = instance;
    meterClass.hIcon = NULL;
    meterClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
    // No background brush: the paint covers the whole client area, so erasing is wasted work.
    meterClass.hbrBackground = NULL;
    meterClass.lpszMenuName = NULL;
    meterClass.lpszClassName = METER_CLASS_NAME;
    return RegisterClassA(&meterClass);
}

static HFONT MakeMeterFont()
{
    // The height follows the screen's resolution: 6 points at whatever dots per inch it has.
    HDC screen = CreateDCA("DISPLAY", NULL, NULL, NULL);
    LOGFONTA description;
    memset(&description, 0, sizeof description);
    lstrcpyA(description.lfFaceName, "MS Sans Serif");
    description.lfCharSet = SHIFTJIS_CHARSET;
    description.lfHeight = GetDeviceCaps(screen, LOGPIXELSY) * -METER_FONT_POINTS / 72;
    HFONT made = CreateFontIndirectA(&description);
    if (screen) DeleteDC(screen);
    return made;
}

HFONT SelectMeterFont(HDC dc, HFONT font, BOOL create)
{
    if (!create) {
        HGDIOBJ replaced = SelectObject(dc, font);
        if (replaced && replaced != RunFont) DeleteObject(replaced);
        return NULL;
    }
    HFONT made = RunFont;
    if (!made && !RunFontTried) {
        made = MakeMeterFont();
        if (RunPainting) {
            RunFont = made;
            RunFontTried = TRUE;
        }
    }
    if (!made) return NULL;
    return (HFONT)SelectObject(dc, made);
}

static void StoreMeterWord(HWND window, int offset, WPARAM value)
{
    SetWindowWord(window, offset, (WORD)value);
    // Repaint at once: the caller is usually the extraction, which runs no message loop.
    InvalidateRect(window, NULL, FALSE);
    UpdateWindow(window);
}

static void SwapColours(HDC dc, COLORREF *background, COLORREF *text)
{
    COLORREF oldBackground = *background;
    *background = *text;
    *text = oldBackground;
    SetBkColor(dc, *background);
    SetTextColor(dc, *text);
}

static void PaintMeter(HWND window)
{
    LONG range = (LONG)SendMessageA(window, MTR_GETRANGE, 0, 0);
    LONG position = (LONG)SendMessageA(window, MTR_GETPOS, 0, 0);
    if (range == 0) {
        range = 1;
        position = 0;
    }

    char label[METER_LABEL_SIZE];
    int labelLength = FormatWithName(label, sizeof label, CatalogueText(MSG_UNZIPPING),
                                     FileNamePart(CurrentName));

    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HFONT previousFont = SelectMeterFont(dc, NULL, TRUE);

    COLORREF background = GetSysColor(COLOR_HIGHLIGHTTEXT);
    COLORREF text = GetSysColor(COLOR_HIGHLIGHT);
    SetBkColor(dc, background);
    SetTextColor(dc, text);
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    // The done part: highlight background, highlight-text letters.
    SwapColours(dc, &background, &text);

    RECT client;
    GetClientRect(window, &client);
    LONG width = client.right;
    LONG height = client.bottom;
    // Signed 32-bit arithmetic on the two 16-bit values; the product is formed unsigned so
    // that a wrap behaves as the 32-bit machine word does instead of being undefined.
    LONG split = (LONG)((DWORD)width * (DWORD)position) / range;
    RECT part = {0, 0, split, height};

    SIZE extent;
    LONG x = width / 2;
    LONG y;
    if (GetTextExtentPoint32A(dc, "X", 1, &extent)) {
        y = (height - extent.cy) >> 2;
    } else {
        // Without a measured height the label goes to the top edge, where it is always
        // inside the bar; both parts are still drawn so that the bar shows its progress.
        y = 0;
    }
    ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &part, label, labelLength, NULL);

    part.left = split;
    part.right = width;
    SwapColours(dc, &background, &text);
    ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &part, label, labelLength, NULL);

    // When no meter font was made, the DC's own font stayed selected: nothing to undo.
    if (previousFont) SelectMeterFont(dc, previousFont, FALSE);
    EndPaint(window, &paint);
}

LRESULT CALLBACK MeterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case MTR_SETRANGE:
        StoreMeterWord(window, METER_RANGE_OFFSET, wParam);
        return 0;
    case MTR_GETRANGE:
        return GetWindowWord(window, METER_RANGE_OFFSET);
    case MTR_SETPOS:
        StoreMeterWord(window, METER_POS_OFFSET, wParam);
        return 0;
    case MTR_GETPOS:
        return GetWindowWord(window, METER_POS_OFFSET);
    case WM_CREATE:
        SendMessageA(window, MTR_SETRANGE, 100, 0);
        SendMessageA(window, MTR_SETPOS, 50, 0);
        return 0;
    case WM_PAINT:
        PaintMeter(window);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
