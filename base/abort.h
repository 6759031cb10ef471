// The abort convention: every fatal condition shows one message box and unwinds to the
// current AbortFrame. Two frames exist: the start-up frame (current whenever no run is in
// progress) and the extraction run's frame.
#pragma once
#include "platform/winapi.h"

#if defined(_WIN32)
// The stub has no C run-time library: the compiler's own non-local jump needs none.
typedef void *FrameContext[5];
#define FRAME_SAVE(context) __builtin_setjmp(context)
#define FRAME_JUMP(context) __builtin_longjmp(context, 1)
#else
#include <setjmp.h>
typedef jmp_buf FrameContext;
#define FRAME_SAVE(context) setjmp(context)
#define FRAME_JUMP(context) longjmp(context, 1)
#endif

// A return point with an unwind code. Establish it with
//     CurrentFrame = &frame; if (FRAME_SAVE(frame.context)) { code = UnwindCode; ... }
// Establishing yields 0; an unwind yields 1 or 2 (in UnwindCode) at that place.
struct AbortFrame {
    FrameContext context;
};

enum {
    UNWIND_CANCELLED = 1,  // Cancel in the overwrite prompt
    UNWIND_ABANDONED = 2,  // FatalError, ImageCorrupt, AbortQuietly, a confirmed abort
};

// What the process reports when it ends: 0 for success (and for a person who simply closes
// the dialog), otherwise why the last attempt failed. Every box of a failure keeps its text;
// the code is the caller's way to learn the same without a screen.
enum {
    EXIT_DONE = 0,
    EXIT_CANCELLED = 1,      // the user cancelled or aborted
    EXIT_UNZIP_FAILED = 2,   // damaged archive, CRC, read or write error, unsafe name, no folder
    EXIT_DAMAGED_STUB = 3,   // the self-extractor is damaged or incomplete, or cannot run here
    EXIT_PASSWORD = 4,       // a wrong or missing password
    EXIT_RUN_FAILED = 5,     // the program to run after unzipping could not be started
    // A program run after unzipping passes its own exit code on instead.
};

extern AbortFrame *CurrentFrame;
extern AbortFrame StartupFrame;
extern volatile int UnwindCode;
extern LPSTR FormatBuffer;  // 500 bytes, target of every formatted message
extern HWND MainWindow;     // owner of message boxes once the main dialog exists
extern int ExitCode;        // the outcome the process reports, EXIT_DONE until something fails
// Silent unattended mode (set by the builder, only together with unattended mode): no
// question is ever asked. SILENT_RUN: no box is shown either, the outcome is told by ExitCode
// (and the log) alone. SILENT_WINDOW: the progress-only window; a failure is still shown.
extern DWORD SilentMode;
#define SILENT_RUN 1
#define SILENT_WINDOW 2

extern const char ProgramCaption[];     // "Kestro Self-Extractor"
extern const char HeaderCorruptText[];  // built-in, not in the catalogue

#define FORMAT_BUFFER_SIZE 500

[[noreturn]] void UnwindTo(int code);
[[noreturn]] void FatalError(LPCSTR text);
// FatalError with the exit code its cause stands for (FatalError itself means
// EXIT_UNZIP_FAILED). In silent mode the box is not shown.
[[noreturn]] void FatalErrorWithCode(int exitCode, LPCSTR text);
// A user's cancel: records EXIT_CANCELLED and unwinds with the given unwind code.
[[noreturn]] void UserCancelled(int unwindCode);
// Shows a box the program ends on (outside the abort convention), or in silent mode only
// records its exit code.
void ShowEndingBox(HWND owner, LPCSTR text, UINT style, int exitCode);
[[noreturn]] void ImageCorrupt();
[[noreturn]] void AbortQuietly();
BOOL ConfirmOkCancel(LPCSTR text);
