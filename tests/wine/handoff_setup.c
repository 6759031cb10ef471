/* handoff_setup: stands in for a setup that hands off to a child of its own and exits at once,
 * as a bootstrapper does. Without arguments it starts itself again with "child" and exits with
 * 3 while the child is still running. The child waits until the file named by KESTRO_PROBE_GO
 * exists (or two seconds when the variable is not set), then writes to the file named by
 * KESTRO_PROBE_OUT whether data.txt was still in its current folder, and exits. */
#include <windows.h>
#include <stdio.h>

static int child(void) {
    char go[MAX_PATH], out[MAX_PATH];
    FILE *file;
    DWORD waited = 0;
    if (GetEnvironmentVariableA("KESTRO_PROBE_GO", go, sizeof go)) {
        while (GetFileAttributesA(go) == INVALID_FILE_ATTRIBUTES && waited < 60000) {
            Sleep(50);
            waited += 50;
        }
    } else {
        Sleep(2000);
    }
    if (!GetEnvironmentVariableA("KESTRO_PROBE_OUT", out, sizeof out)) return 1;
    file = fopen(out, "wb");
    if (!file) return 1;
    fprintf(file, "data=%s\n", GetFileAttributesA("data.txt") != INVALID_FILE_ATTRIBUTES ? "yes" : "no");
    fclose(file);
    return 0;
}

int main(int argc, char **argv) {
    char self[MAX_PATH], line[MAX_PATH + 16];
    STARTUPINFOA startup = {sizeof startup};
    PROCESS_INFORMATION started;
    if (argc > 1 && strcmp(argv[1], "child") == 0) return child();
    GetModuleFileNameA(NULL, self, sizeof self);
    snprintf(line, sizeof line, "\"%s\" child", self);
    if (!CreateProcessA(self, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) return 1;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 3;
}
