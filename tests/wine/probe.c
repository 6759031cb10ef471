/* probe: stands in for the setup program that a self-extractor runs after unzipping. A console
 * program: it writes what it was given - its current folder, its command line, its own path,
 * and whether data.txt lies in its current folder - to the file named by the environment
 * variable KESTRO_PROBE_OUT (the private folder it runs in is gone afterwards), and exits
 * with 7 so that the caller can see the code passed on. */
#include <windows.h>
#include <stdio.h>

int main(void) {
    char folder[MAX_PATH], self[MAX_PATH], out[MAX_PATH];
    DWORD attributes;
    FILE *file;
    if (!GetEnvironmentVariableA("KESTRO_PROBE_OUT", out, sizeof out)) return 1;
    GetCurrentDirectoryA(sizeof folder, folder);
    GetModuleFileNameA(NULL, self, sizeof self);
    attributes = GetFileAttributesA("data.txt");
    file = fopen(out, "wb");
    if (!file) return 1;
    fprintf(file, "folder=%s\nline=%s\nself=%s\ndata=%s\n", folder, GetCommandLineA(), self,
            attributes != INVALID_FILE_ATTRIBUTES ? "yes" : "no");
    fclose(file);
    return 7;
}
