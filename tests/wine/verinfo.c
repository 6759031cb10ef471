/* Reads a program's version information and icons the way Windows programs do: the version
 * API (GetFileVersionInfo, VerQueryValue) and the icon API (ExtractIconEx, LoadImage from the
 * module loaded as data). Prints one "key=value" line each, UTF-8, for the Wine tests.
 *   verinfo.exe FILE */
#include <windows.h>
#include <stdio.h>

/* The -1 length has the terminating null converted too, so text is a complete C string when the
   conversion succeeds. */
static void print_utf8(const char *key, const WCHAR *value)
{
    char text[1024];
    WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof text, NULL, NULL);
    printf("%s=%s\n", key, text);
}

int wmain(int argc, WCHAR **argv)
{
    static const WCHAR *const names[] = {L"CompanyName", L"FileDescription", L"FileVersion",
                                         L"InternalName", L"LegalCopyright", L"OriginalFilename",
                                         L"ProductName", L"ProductVersion"};
    /* Exit codes: 2 for a wrong argument count, 3 when the version block cannot be allocated or
       read, 4 when the file cannot be loaded as data, and 0 otherwise. */
    if (argc != 2) return 2;
    /* A size of 0 means there is no readable version resource. The size line is still printed, and
       the whole version part is skipped. */
    DWORD handle = 0, size = GetFileVersionInfoSizeW(argv[1], &handle);
    printf("version-size=%lu\n", (unsigned long)size);
    if (size) {
        BYTE *block = HeapAlloc(GetProcessHeap(), 0, size);
        if (!block || !GetFileVersionInfoW(argv[1], 0, size, block)) return 3;
        VS_FIXEDFILEINFO *fixed = NULL;
        UINT length = 0;
        /* The root query "\\" yields the VS_FIXEDFILEINFO. Each DWORD holds two 16-bit parts, high
           first, so MS 0x00010002 and LS 0x00030004 print as 1.2.3.4. */
        if (VerQueryValueW(block, L"\\", (void **)&fixed, &length) && length >= sizeof *fixed)
            printf("fixed=%u.%u.%u.%u signature=%08lx\n", HIWORD(fixed->dwFileVersionMS),
                   LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                   LOWORD(fixed->dwFileVersionLS), (unsigned long)fixed->dwSignature);
        WORD *translation = NULL;
        /* Translation holds pairs of WORDs, language then code page. Only the first pair is
           printed: 0x0409 and 0x04B0 give 040904b0. */
        if (VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void **)&translation, &length) && length >= 4)
            printf("translation=%04x%04x\n", translation[0], translation[1]);
        for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++) {
            WCHAR path[128];
            WCHAR *value = NULL;
            /* Strings are looked up only under 040904B0, whatever translation was printed above. A
               name absent from that table prints no line. */
            wsprintfW(path, L"\\StringFileInfo\\040904B0\\%s", names[i]);
            if (VerQueryValueW(block, path, (void **)&value, &length) && value) {
                char key[64];
                WideCharToMultiByte(CP_UTF8, 0, names[i], -1, key, sizeof key, NULL, NULL);
                print_utf8(key, value);
            }
        }
    }
    /* Index -1 with null arrays asks ExtractIconEx for the number of icons in the file instead of
       extracting any. */
    printf("icons=%u\n", ExtractIconExW(argv[1], -1, NULL, NULL, 0));
    /* Loaded as a data file, the module's code does not run, but LoadImage can still read its icon
       resources. */
    HMODULE module = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return 4;
    int sizes[] = {16, 32, 48, 256};
    for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        /* The icon with resource ID 1 is asked for at each size. LoadImage picks the image from
           the group that fits, which may differ from the size asked for. */
        HICON icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, sizes[i], sizes[i], 0);
        ICONINFO info;
        BITMAP bitmap;
        COLORREF centre = 0;
        if (icon && GetIconInfo(icon, &info)) {
            /* The bitmap gives the size of the image actually chosen. A monochrome icon has no
               colour bitmap, so its mask is measured instead, and that mask stacks two halves
               (double height). */
            GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
            HDC dc = CreateCompatibleDC(NULL);
            /* The icon is drawn on a 32-bit canvas of the requested size and the middle pixel is
               read, e.g. (16,16) for 32. It prints as a COLORREF, 00BBGGRR. */
            HBITMAP canvas = CreateBitmap(sizes[i], sizes[i], 1, 32, NULL);
            HGDIOBJ old = SelectObject(dc, canvas);
            DrawIconEx(dc, 0, 0, icon, sizes[i], sizes[i], 0, NULL, DI_NORMAL);
            centre = GetPixel(dc, sizes[i] / 2, sizes[i] / 2);
            /* The old bitmap is put back first, since a bitmap still selected into a DC cannot be
               deleted. */
            SelectObject(dc, old);
            DeleteObject(canvas);
            DeleteDC(dc);
            printf("icon%d=%dx%d centre=%06lx\n", sizes[i], (int)bitmap.bmWidth, (int)bitmap.bmHeight,
                   (unsigned long)centre);
        } else {
            printf("icon%d=none\n", sizes[i]);
        }
    }
    FreeLibrary(module);
    return 0;
}
