// Help, About and Run Kestro: the three commands of the main dialog that extract nothing.
#include "ui/handoff.h"

#include <string.h>

#include "base/abort.h"
#include "base/face.h"
#include "base/state.h"
#include "base/paths.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "ui/maindlg.h"

#define ABOUT_TEXT_SIZE 512
#define REGISTRY_VALUE_SIZE 261
// The kept part of the registry value (at most 260 characters, plus a blank when the value
// has none), the quoted ExePath (at most 260 characters) and the NUL.
#define ARCHIVER_COMMAND_SIZE (REGISTRY_VALUE_SIZE + 1 + 2 + PATH_BUFFER_SIZE)
#define WINEXEC_SUCCESS_ABOVE 31

void ShowHelp()
{
    // The full file name is shown; only a name too long for the buffer is cut.
    FormatWithName(FormatBuffer, FORMAT_BUFFER_SIZE, CatalogueText(MSG_HELP), FileNamePart(ExePath));
    ShowBox(MainWindow, FormatBuffer, CP_ACP, MB_OK);
}

void ShowAbout(HWND owner)
{
    char text[ABOUT_TEXT_SIZE];
    wsprintfA(text, CatalogueText(MSG_ABOUT));
    ShowBox(owner, text, CP_ACP, MB_OK);
}

// Where the arguments of the stored command begin: after the first blank that follows the
// program path. A quoted program path may hold blanks of its own; they are part of the path.
static int ProgramPathEnd(LPCSTR value)
{
    int at = 0;
    if (value[0] == '"') {
        at = 1;
        while (value[at] && value[at] != '"') at++;
        if (value[at]) at++;
    }
    while (value[at] && value[at] != ' ') at++;
    return at;
}

// The stored command with its arguments replaced by the quoted path of this file.
static void AssembleArchiverCommand(LPCSTR value, LPSTR command)
{
    int kept = ProgramPathEnd(value);
    memcpy(command, value, kept);
    // A command without arguments still needs a blank before the path.
    command[kept++] = ' ';
    int length = kept + wsprintfA(command + kept, "\"%s\"", ExePath);

    // The last disk of such a spanned set holds the .zip: point the archiver at that file.
    if (SpannedSet() && !(TheStubRecord.Flags & SFX_LAST_DISK_EXE) &&
        lstrlenA(ExePath) >= 3)
        memcpy(command + length - 4, "zip", 3);
}

BOOL RunArchiver()
{
    if (GetKeyState(VK_SHIFT) >= 0) {
        char value[REGISTRY_VALUE_SIZE];
        memset(value, 0, sizeof value);  // a value stored without its NUL still ends here
        LONG size = REGISTRY_VALUE_SIZE;
        LONG found = RegQueryValueA(HKEY_CLASSES_ROOT, ARCHIVER_COMMAND_KEY, value, &size);
        value[REGISTRY_VALUE_SIZE - 1] = 0;
        // A key without a default value reads as an empty text; a command with no program in
        // front of its first blank names no archiver either (it would start this file again).
        if (found == ERROR_SUCCESS && ProgramPathEnd(value) > 0) {
            char command[ARCHIVER_COMMAND_SIZE];
            AssembleArchiverCommand(value, command);
            return WinExec(command, SW_SHOWNORMAL) > WINEXEC_SUCCESS_ABOVE;
        }
    }
    ShowBox(MainWindow, CatalogueText(MSG_ARCHIVER_MISSING), CP_ACP, MB_OK);
    return FALSE;
}
