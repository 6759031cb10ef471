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

extern AbortFrame *CurrentFrame;
extern AbortFrame StartupFrame;
extern volatile int UnwindCode;
extern LPSTR FormatBuffer;  // 500 bytes, target of every formatted message
extern HWND MainWindow;     // owner of message boxes once the main dialog exists

extern const char ProgramCaption[];     // "Kestro Self-Extractor"
extern const char HeaderCorruptText[];  // built-in, not in the catalogue

#define FORMAT_BUFFER_SIZE 500

[[noreturn]] void UnwindTo(int code);
[[noreturn]] void FatalError(LPCSTR text);
[[noreturn]] void ImageCorrupt();
[[noreturn]] void AbortQuietly();
BOOL ConfirmOkCancel(LPCSTR text);
