// The packager's face: captions, wide-character texts and the log file.
#include "base/face.h"

#include "base/abort.h"

DWORD FaceFlags;
LPCSTR BoxCaption;  // ProgramCaption from start-up on
UINT BoxCaptionPage = CP_ACP;
LPCSTR ShownTitle;
UINT TitlePage = CP_ACP;
HFILE LogFile;

// Room for the longest text shown: a start-up message of 2048 UTF-8 bytes is at most as many
// UTF-16 units.
#define WIDE_TEXT_SIZE 2050
// A caption or a window text: a title of 256 UTF-8 bytes, or a file name of 260 characters.
#define WIDE_CAPTION_SIZE 264

// A text that cannot be converted shows empty rather than cut in the middle of a character.
static void Widen(LPCSTR text, UINT page, LPWSTR wide, int size)
{
    if (!MultiByteToWideChar(page, 0, text, -1, wide, size)) wide[0] = 0;
}

int ShowBox(HWND owner, LPCSTR text, UINT textPage, UINT style)
{
    WCHAR wideText[WIDE_TEXT_SIZE];
    WCHAR wideCaption[WIDE_CAPTION_SIZE];
    LogLine(text);
    Widen(text, textPage, wideText, WIDE_TEXT_SIZE);
    Widen(BoxCaption, BoxCaptionPage, wideCaption, WIDE_CAPTION_SIZE);
    return MessageBoxW(owner, wideText, wideCaption, style);
}

void SetTextIn(HWND window, LPCSTR text, UINT page)
{
    WCHAR wide[WIDE_CAPTION_SIZE];
    Widen(text, page, wide, WIDE_CAPTION_SIZE);
    // Straight to the default procedure: the dialog's own procedure is an ANSI one, and a
    // WM_SETTEXT sent through it would reach the window in the ANSI code page.
    DefWindowProcW(window, WM_SETTEXT, 0, (LPARAM)wide);
}

void LogLine(LPCSTR text)
{
    if (!LogFile) return;
    _lwrite(LogFile, text, (UINT)lstrlenA(text));
    _lwrite(LogFile, "\r\n", 2);
}
