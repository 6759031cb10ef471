// The packager's face: how the program names itself in captions, the one way every text
// reaches the screen (through the wide-character calls, so that a packager's UTF-8 text shows
// exactly on any Windows), and the log file of a run.
#pragma once
#include "platform/winapi.h"

// FACE_ bits of this file (image/record_layout.h); 0 in files that ask for none.
extern DWORD FaceFlags;
// The caption of every box and its code page: ProgramCaption, or the packager's title in a
// plain file.
extern LPCSTR BoxCaption;
extern UINT BoxCaptionPage;
// The title as shown: the SettingsBlock's (ANSI) or the packager's UTF-8 one.
extern LPCSTR ShownTitle;
extern UINT TitlePage;
// The log file of this run, or 0.
extern HFILE LogFile;

// Shows a message box whose text is in code page `textPage`; the caption is BoxCaption.
// Everything shown goes to the log file as well.
int ShowBox(HWND owner, LPCSTR text, UINT textPage, UINT style);
// Sets a window's text from text in code page `page`, in full Unicode whatever the window's
// procedure.
void SetTextIn(HWND window, LPCSTR text, UINT page);
// Adds one line to the log file, when there is one.
void LogLine(LPCSTR text);
