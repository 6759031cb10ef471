// The process-wide state. Its owners fill it (start-up, the SettingsBlock reader, the
// dialogs); this file only holds it.
#include "base/state.h"

#include "base/abort.h"
#include "base/face.h"

HINSTANCE ModuleHandle;
HFONT LocaleFont;
HCURSOR WaitCursor;
HCURSOR ArrowCursor;
DWORD VersionWord;
HMODULE Shell32Module;
SHBrowseForFolderProc ShBrowseForFolder;
SHGetMallocProc ShGetMalloc;
SHGetPathFromIDListProc ShGetPathFromIDList;
LPSTR Title;
LPSTR InfoText;
char ExePath[PATH_BUFFER_SIZE];
WCHAR ExePathWide[PATH_BUFFER_SIZE];
DWORD ExePathIsWide;
BOOL BrowseAvailable;
DWORD OverwriteFiles;
DWORD AutoMode;
char TargetFolder[PATH_BUFFER_SIZE];
DWORD FolderMayBeWide;
DWORD FolderIsWide;
WCHAR TargetFolderWide[PATH_BUFFER_SIZE];
LPSTR Password;

// Puts each global back to its starting value by assignment alone. Character buffers are emptied
// through their first byte only, so the old text behind it stays in memory but reads as an empty
// string.
void ResetProcessState()
{
    ModuleHandle = NULL;
    LocaleFont = NULL;
    WaitCursor = ArrowCursor = NULL;
    VersionWord = 0;
    Shell32Module = NULL;
    ShBrowseForFolder = NULL;
    ShGetMalloc = NULL;
    ShGetPathFromIDList = NULL;
    Title = InfoText = NULL;
    ExePath[0] = 0;
    ExePathWide[0] = 0;
    ExePathIsWide = 0;
    BrowseAvailable = FALSE;
    OverwriteFiles = 0;
    AutoMode = 0;
    TargetFolder[0] = 0;
    FolderMayBeWide = FolderIsWide = 0;
    TargetFolderWide[0] = 0;
    Password = NULL;
    // From here on the values belong to the abort convention and the face, which are declared in
    // the two headers included above. They are reset as well, so a fresh run starts with no frame
    // to unwind to and no main window.
    CurrentFrame = NULL;
    UnwindCode = 0;
    FormatBuffer = NULL;
    MainWindow = NULL;
    // These are not all zero: ExitCode starts at EXIT_DONE, the caption points at ProgramCaption
    // again, and both code pages are CP_ACP.
    ExitCode = EXIT_DONE;
    SilentMode = 0;
    FaceFlags = 0;
    BoxCaption = ProgramCaption;
    BoxCaptionPage = TitlePage = CP_ACP;
    ShownTitle = NULL;
    LogFile = 0;
}
