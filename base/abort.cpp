// The abort convention. A fatal condition shows one stop box and jumps back to the current
// AbortFrame; nothing of the abandoned activations runs afterwards, so whatever they held is
// the frame owner's to release (the run closes its output file) or is left to process exit.
#include "base/abort.h"

AbortFrame *CurrentFrame;
AbortFrame StartupFrame;
volatile int UnwindCode;
LPSTR FormatBuffer;
HWND MainWindow;

const char ProgramCaption[] = "Kestro Self-Extractor";
const char HeaderCorruptText[] =
    "Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

void UnwindTo(int code)
{
    UnwindCode = code;
    // No frame exists only before start-up has set one; nothing raises that early, but ending
    // the process is the one sound answer if something ever does.
    if (!CurrentFrame) ExitProcess(0);
    FRAME_JUMP(CurrentFrame->context);
}

void FatalError(LPCSTR text)
{
    MessageBoxA(MainWindow, text, ProgramCaption, MB_ICONSTOP);
    UnwindTo(UNWIND_ABANDONED);
}

void ImageCorrupt()
{
    FatalError(HeaderCorruptText);
}

void AbortQuietly()
{
    UnwindTo(UNWIND_ABANDONED);
}

BOOL ConfirmOkCancel(LPCSTR text)
{
    return MessageBoxA(MainWindow, text, ProgramCaption, MB_OKCANCEL) == IDOK;
}
