// The Windows program entry. The stub has no C run-time start-up code: the linker points the
// PE entry straight here, so this is the first code of the program that runs.
#ifdef _WIN32
#include "app/startup.h"

// The loader calls the entry with a stack aligned only to 4 bytes; realign it for the code
// generator's sake. The entry never returns: ExitProcess ends the process with the main
// routine's result.
extern "C" __attribute__((noreturn, force_align_arg_pointer, used)) void KestroEntry() {
    // Before anything can cause a library to be loaded: a DLL planted beside a downloaded
    // file must never be picked up by a system library's LoadLibrary.
    RestrictDllSearch();
    LPSTR tail = CutCommandTail(GetCommandLineA());
    ExitProcess(KestroMain(GetModuleHandleA(NULL), tail));
}
#endif
