// Spanned sets: the disks carry volume labels "PKBACK#" with a blank or dot and their number,
// and every disk holds its part of the archive under the program's own name with ".EXE" or
// ".ZIP". The disks go into the drive the program was started from.
#include "extract/spanned.h"
#include "base/abort.h"
#include "base/face.h"
#include "base/state.h"
#include "extract/paths.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"

#define LABEL_SIZE 32
#define PART_PATH_SIZE (PATH_BUFFER_SIZE + 8)

WORD CurrentDisk = 1;

static const char LABEL_PREFIX[] = "PKBACK#";

LPCSTR RunExtension()
{
    return (TheStubRecord.Flags & SFX_LAST_DISK_EXE) ? ".EXE" : ".ZIP";
}

static BOOL IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

WORD ReadDiskNumber(LPCSTR drive)
{
    char label[LABEL_SIZE];
    if (!GetVolumeInformationA(drive, label, sizeof(label), NULL, NULL, NULL, NULL, 0))
        return NO_DISK_NUMBER;
    label[LABEL_SIZE - 1] = 0;
    for (int i = 0; i < (int)sizeof(LABEL_PREFIX) - 1; i++) {
        if (label[i] != LABEL_PREFIX[i]) return NO_DISK_NUMBER;
    }
    LPCSTR p = label;
    while (*p && *p != '.' && *p != ' ') p++;
    if (!*p) return NO_DISK_NUMBER;
    while (*p && !IsDigit(*p)) p++;
    if (!*p) return NO_DISK_NUMBER;
    WORD number = 0;
    while (IsDigit(*p)) number = (WORD)(number * 10 + (*p++ - '0'));
    return number;
}

void PartFileName(LPSTR path, LPCSTR extension)
{
    lstrcpyA(path, ExePath);
    LPSTR name = FileNamePart(path);
    LPSTR dot = NULL;
    for (LPSTR p = name; *p; p++) {
        if (*p == '.') dot = p;
    }
    if (dot) *dot = 0;
    lstrcatA(path, extension);
}

void ChangeDisk(WORD wanted, LPCSTR extension)
{
    if (ArchiveFile) {
        _lclose(ArchiveFile);
        ArchiveFile = 0;
    }
    char drive[3];
    drive[0] = ExePath[0];
    drive[1] = ':';
    drive[2] = 0;

    WORD number = ReadDiskNumber(drive);
    for (;;) {
        while (number == NO_DISK_NUMBER) {
            wsprintfA(FormatBuffer, CatalogueText(MSG_BAD_DISK_LABEL), (int)wanted);
            // Nobody can change the disk of a silent run: it fails with the prompt's text.
            if (SilentMode) FatalError(FormatBuffer);
            int answer = ShowBox(MainWindow, FormatBuffer, CP_ACP,
                                 MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
            if (answer == IDABORT) AbortQuietly();
            if (answer == IDIGNORE) {
                // The disk in the drive is taken as the wanted one, whatever its label.
                number = wanted;
                break;
            }
            number = ReadDiskNumber(drive);
        }
        CurrentDisk = number;
        if (number == wanted) break;
        if (wanted == LAST_DISK)
            wsprintfA(FormatBuffer, CatalogueText(MSG_INSERT_LAST_DISK), drive);
        else
            wsprintfA(FormatBuffer, CatalogueText(MSG_INSERT_DISK), (int)wanted, drive);
        if (SilentMode) FatalError(FormatBuffer);
        if (!ConfirmOkCancel(FormatBuffer)) AbortQuietly();
        number = ReadDiskNumber(drive);
    }

    char path[PART_PATH_SIZE];
    PartFileName(path, extension);
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) ImageCorrupt();
    ArchiveFile = file;
}
