// The abort convention. A fatal condition shows one stop box and jumps back to the current
// AbortFrame; nothing of the abandoned activations runs afterwards, so whatever they held is
// the frame owner's to release (the run closes its output file) or is left to process exit.
#include "base/abort.h"
#include "base/face.h"

AbortFrame *CurrentFrame;
AbortFrame StartupFrame;
volatile int UnwindCode;
LPSTR FormatBuffer;
HWND MainWindow;
int ExitCode;
DWORD SilentMode;

const char ProgramCaption[] = "Kestro Self-Extractor";
const char HeaderCorruptText[] =
    "Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

void UnwindTo(int code)
{
    UnwindCode = code;
    // No frame exists only before start-up has set one; nothing raises that early, but ending
    // the process is the one sound answer if something ever does.
    if (!CurrentFrame) ExitProcess((UINT)ExitCode);
    FRAME_JUMP(CurrentFrame->context);
}

void ShowEndingBox(HWND owner, LPCSTR text, UINT style, int exitCode)
{
    ExitCode = exitCode;
    // A silent run shows nothing; its log still tells what happened.
    if (SilentMode == SILENT_RUN) LogLine(text);
    else ShowBox(owner, text, CP_ACP, style);
}

void FatalErrorWithCode(int exitCode, LPCSTR text)
{
    ShowEndingBox(MainWindow, text, MB_ICONSTOP, exitCode);
    UnwindTo(UNWIND_ABANDONED);
}

void FatalError(LPCSTR text)
{
    FatalErrorWithCode(EXIT_UNZIP_FAILED, text);
}

void ImageCorrupt()
{
    FatalErrorWithCode(EXIT_DAMAGED_STUB, HeaderCorruptText);
}

void UserCancelled(int unwindCode)
{
    ExitCode = EXIT_CANCELLED;
    UnwindTo(unwindCode);
}

// The disk prompts' Abort and Cancel: the user gave up on the set.
void AbortQuietly()
{
    UserCancelled(UNWIND_ABANDONED);
}

BOOL ConfirmOkCancel(LPCSTR text)
{
    return ShowBox(MainWindow, text, CP_ACP, MB_OKCANCEL) == IDOK;
}
