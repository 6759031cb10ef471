// The "Meter" control: a two-colour progress bar with the current file name across it.
#pragma once
#include "platform/winapi.h"

#define MTR_SETRANGE (WM_USER + 0)
#define MTR_GETRANGE (WM_USER + 1)
#define MTR_SETPOS (WM_USER + 2)
#define MTR_GETPOS (WM_USER + 3)

ATOM RegisterMeterClass(HINSTANCE instance);
LRESULT CALLBACK MeterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Selects the meter font into dc and returns the font it replaced (create), or puts that one
// back and deletes the meter font unless it is the run's (not create).
HFONT SelectMeterFont(HDC dc, HFONT font, BOOL create);
// A run has ended: the font its paints shared goes (ForgetShownProgress began the run).
void EndShownProgress();
