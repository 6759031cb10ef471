/* recorder: stands in for the archiver application that Run Kestro starts. It writes its
 * command line, exactly as it was given, to a file next to itself named after itself with
 * ".cmdline" added (kestro.exe -> kestro.exe.cmdline), and ends. The file appears whole:
 * it is written under another name first and then renamed. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
    char path[MAX_PATH + 16], partial[MAX_PATH + 16];
    const char *line = GetCommandLineA();
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH), written;
    if (!length || length >= MAX_PATH) return 1;
    lstrcatA(path, ".cmdline");
    lstrcpyA(partial, path);
    lstrcatA(partial, "~");
    HANDLE file = CreateFileA(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    BOOL ok = WriteFile(file, line, lstrlenA(line), &written, NULL);
    CloseHandle(file);
    return ok && MoveFileExA(partial, path, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
