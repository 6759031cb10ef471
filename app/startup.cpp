// The main routine: the fixed start-up order, the main dialog, and release at exit.
// Everything before the main dialog runs under the start-up frame: an unwind to it ends the
// program at once with 0 and skips release (the process is ending anyway).
#include <string.h>

#include "app/startup.h"
#include "base/abort.h"
#include "base/face.h"
#include "app/options.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "base/paths.h"
#include "extract/names.h"
#include "extract/plumbing.h"
#include "extract/spanned.h"
#include "extract/walker.h"
#include "image/catalogue.h"
#include "image/stubrecord.h"
#include "image/verify.h"
#include "ui/deffolder.h"
#include "ui/maindlg.h"
#include "ui/meter.h"
#include "ui/password.h"
#include "ui/runafter.h"


#define MODULE_PATH_BUFFER 512
#define FORMAT_BLOCK_SIZE FORMAT_BUFFER_SIZE
#define MAIN_DIALOG_BLOCK 1024
#define VERSION_WIN9X 0x80000000UL

LPSTR CutCommandTail(LPSTR commandLine)
{
    if (!commandLine || !*commandLine) return commandLine;
    char delimiter = commandLine[0] == '"' ? '"' : ' ';
    LPSTR p = commandLine + 1;
    while (*p && *p != delimiter) p++;
    if (*p) p++;
    // Blanks after a closing quote stay: the tail then begins with that blank.
    return p;
}

// Far-East code pages get a font that can show their texts; the template font cannot.
static void CreateLocaleFont()
{
    UINT codePage = GetACP();
    if (codePage != 874 && codePage != 932 && codePage != 936 && codePage != 949 &&
        codePage != 950)
        return;
    LOGFONTA font;
    memset(&font, 0, sizeof(font));
    font.lfHeight = 14;
    font.lfCharSet = SHIFTJIS_CHARSET;
    font.lfClipPrecision = CLIP_STROKE_PRECIS | CLIP_LH_ANGLES;
    font.lfQuality = PROOF_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH;
    lstrcpyA(font.lfFaceName, "Helv");
    LocaleFont = CreateFontIndirectA(&font);
}

// Relative entry names and the "." folder are taken against the program's own folder.
static void EnterProgramFolder(HINSTANCE module)
{
    char path[MODULE_PATH_BUFFER];
    if (!GetModuleFileNameA(module, path, sizeof(path))) return;
    path[sizeof(path) - 1] = 0;
    LPSTR cut = NULL;
    for (LPSTR p = path; *p; p++) {
        if (*p == '\\') cut = p;
    }
    // A program in a drive root leaves "C:", which makes that drive's current folder current.
    if (cut) *cut = 0;
    SetCurrentDirectoryA(path);
}

// A program saved under a name the ANSI code page cannot hold (a browser keeps the name it
// was offered) gets '?' for those characters from GetModuleFileNameA: it opens itself by
// the wide name then.
static void TakeWideExePath(HINSTANCE module)
{
    DWORD length = GetModuleFileNameW(module, ExePathWide, PATH_BUFFER_SIZE);
    if (!length || length >= PATH_BUFFER_SIZE) {
        ExePathWide[0] = 0;
        return;
    }
    char ansi[2 * PATH_BUFFER_SIZE];
    BOOL usedDefault = FALSE;
    // (A UTF-8 code page refuses the flag; it holds every name.)
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, ExePathWide, -1, ansi, sizeof(ansi), NULL,
                            &usedDefault) > 0 && usedDefault)
        ExePathIsWide = 1;
}

static LPSTR AllocateTextBlock(DWORD size)
{
    HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, size);
    return block ? (LPSTR)GlobalLock(block) : NULL;
}

static void FreeTextBlock(LPSTR *text)
{
    if (!*text) return;
    HGLOBAL block = GlobalHandle(*text);
    GlobalUnlock(block);
    GlobalFree(block);
    *text = NULL;
}

static void FreeWorkBlock(BYTE **block)
{
    if (!*block) return;
    LocalFree((HLOCAL)*block);
    *block = NULL;
}

// Initialisation under the start-up frame: every failure here unwinds and ends the program.
static void Initialise(LPCSTR commandTail)
{
    BuildSignatures();
    BuildCrcTable();
    OpenArchiveFile();
    if (TheStubRecord.ImageCrc) CheckImageCrc();
    // The spanned-set flags are read from the record wherever they are needed (SpannedSet,
    // RunExtension); the record never changes.
    SlideWindow = (BYTE *)LocalAlloc(LMEM_ZEROINIT, SLIDE_WINDOW_ALLOC);
    InputBuffer = (BYTE *)LocalAlloc(LMEM_ZEROINIT, CHUNK_ALLOC);
    OutputBuffer = (BYTE *)LocalAlloc(LMEM_ZEROINIT, CHUNK_ALLOC);
    if (!SlideWindow || !InputBuffer || !OutputBuffer) ImageCorrupt();
    DecodeCatalogue();
    // A silent file started with NOAUTO has somebody there: the disk prompt of a spanned set
    // may ask them for the first disk.
    if (SilentMode && TurnsAutoOff(commandTail)) SilentMode = 0;
    if (SpannedSet()) ChangeDisk(1, ".EXE");
    ReadSettingsBlock();
    if (!SpannedSet() && TheStubRecord.EndRecordOffset) ProbeEndRecord();
}

// The packager's UTF-8 title, when the file has one.
static char FaceTitle[FACE_TITLE_MAX + 1];
// The start-up message's code page: CP_UTF8 when it came from the ExtensionBlock.
static UINT MessagePage = CP_ACP;

static DWORD FaceWord(const BYTE *at) { return at[0] | at[1] << 8 | at[2] << 16 | (DWORD)at[3] << 24; }

// A UTF-8 text item as a terminated copy of its own, or null when the file has none.
static LPSTR CopyFaceText(WORD tag)
{
    DWORD size;
    const BYTE *item = FindExtension(tag, &size);
    if (!item || !size || size > FACE_MESSAGE_MAX) return NULL;
    LPSTR text = (LPSTR)LocalAlloc(LMEM_ZEROINIT, size + 1);
    if (!text) ImageCorrupt();
    memcpy(text, item, size);
    return text;
}

static void ExpandPath(LPWSTR path)
{
    if ((FaceFlags & FACE_EXPAND_FOLDER) && !ExpandVariables(path)) FatalError(FormatBuffer);
}

// A path item in UTF-16 (PATH_BUFFER_SIZE units), with its variables expanded when the file
// asks for it; a path that cannot be had ends the run with its reason.
static BOOL ReadFacePath(WORD tag, LPWSTR path)
{
    DWORD size;
    const BYTE *text = FindExtension(tag, &size);
    if (!text) return FALSE;
    // The builder writes no empty path item, so an empty result is always a failure.
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (LPCSTR)text, (int)size, path,
                                     PATH_BUFFER_SIZE - 1);
    path[length] = 0;
    if (!length) FatalError(UnsupportedCharactersText);
    ExpandPath(path);
    return TRUE;
}

// The packager's texts and windows from the ExtensionBlock (nothing in files without it).
static void ReadFace()
{
    DWORD size;
    MessagePage = CP_ACP;
    const BYTE *item = FindExtension(FACE_ITEM, &size);
    if (item && size >= 4) FaceFlags = FaceWord(item);
    item = FindExtension(FACE_TITLE_ITEM, &size);
    if (item && size < sizeof FaceTitle) {
        memcpy(FaceTitle, item, size);
        FaceTitle[size] = 0;
        ShownTitle = FaceTitle;
        TitlePage = CP_UTF8;
    }
    LPSTR message = CopyFaceText(FACE_MESSAGE_ITEM);
    if (message) {
        if (StartupMessage) LocalFree((HLOCAL)StartupMessage);
        StartupMessage = message;
        MessagePage = CP_UTF8;
    }
    if ((FaceFlags & FACE_PLAIN) && ShownTitle[0]) {
        BoxCaption = ShownTitle;
        BoxCaptionPage = TitlePage;
    }
    // The log first: a folder that cannot be had is told there too.
    WCHAR logPath[PATH_BUFFER_SIZE];
    if (ReadFacePath(FACE_LOG_ITEM, logPath)) {
        LogFile = CreateWideFile(logPath);
        if (LogFile == HFILE_ERROR) LogFile = 0;
    }
    // The folder in UTF-16: from its UTF-8 item, or the SettingsBlock's with its variables.
    if (!ReadFacePath(FACE_FOLDER_ITEM, TargetFolderWide)) {
        if (!(FaceFlags & FACE_EXPAND_FOLDER)) return;
        MultiByteToWideChar(CP_ACP, 0, TargetFolder, -1, TargetFolderWide, PATH_BUFFER_SIZE);
        ExpandPath(TargetFolderWide);
    }
    FolderMayBeWide = 1;
    TakeWideFolder();
}

static void CloseLog()
{
    if (!LogFile) return;
    char line[32];
    wsprintfA(line, "Exit code %d", ExitCode);
    LogLine(line);
    _lclose(LogFile);
    LogFile = 0;
}

// Shows the builder's message before the dialog; false when the user declined it. A silent
// run shows nothing and goes on, as if the message had been accepted.
static BOOL ShowStartupMessage()
{
    if (!StartupMessage) return TRUE;
    if (SilentMode) {
        LocalFree((HLOCAL)StartupMessage);
        StartupMessage = NULL;
        return TRUE;
    }
    DWORD flags = TheStubRecord.Flags;
    UINT style = MB_OK;
    if (flags & SFX_PROMPT_YESNO) style = (flags & SFX_PROMPT_OKCANCEL) ? MB_OKCANCEL : MB_YESNO;
    style |= MB_TASKMODAL;
    if ((flags & SFX_TITLE) && ShownTitle[0]) {
        BoxCaption = ShownTitle;
        BoxCaptionPage = TitlePage;
    }
    int answer = ShowBox(NULL, StartupMessage, MessagePage, style);
    if (!(FaceFlags & FACE_PLAIN)) {
        BoxCaption = ProgramCaption;
        BoxCaptionPage = CP_ACP;
    }
    if (answer == IDNO || answer == IDCANCEL) {
        ExitCode = EXIT_CANCELLED;
        return FALSE;
    }
    LocalFree((HLOCAL)StartupMessage);
    StartupMessage = NULL;
    return TRUE;
}

// Reads the settings that decide whether this run may show anything: unattended mode from
// the builder and the command line, and the builder's silent flag on top of it.
static void ReadRunMode(LPSTR commandTail)
{
    if (TheStubRecord.Flags & SFX_AUTO) AutoMode = 1;
    ParseOptions(commandTail);
    SilentMode = 0;
    if ((RecordFlags() & SFX_SILENT) && AutoMode)
        SilentMode = (FaceFlags & FACE_PROGRESS_ONLY) ? SILENT_WINDOW : SILENT_RUN;
}

static void RunMainDialog(HINSTANCE module)
{
    // Without its dialog the program has done nothing: never report that as success.
    INT_PTR result = -1;
    HGLOBAL block = GlobalAlloc(GHND, MAIN_DIALOG_BLOCK);
    LPVOID dialog = block ? GlobalLock(block) : NULL;
    if (dialog) {
        // The template sits at an odd offset inside the catalogue; the dialog manager gets an
        // aligned copy of its own.
        memcpy(dialog, CatalogueText(MAIN_TEMPLATE_ENTRY), MAIN_DIALOG_BLOCK);
        if (HiddenRun()) ((DLGTEMPLATE *)dialog)->style &= ~WS_VISIBLE;
        // A folder that may hold any character needs a folder box that keeps any character:
        // the controls of a dialog made by the wide call are wide ones.
        if (FolderMayBeWide)
            result = DialogBoxIndirectParamW(module, (LPCDLGTEMPLATEW)dialog, NULL, MainDialogProc, 0);
        else
            result = DialogBoxIndirectParamA(module, (LPCDLGTEMPLATEA)dialog, NULL, MainDialogProc, 0);
        GlobalUnlock(block);
    }
    if (block) GlobalFree(block);
    if (result == -1) ExitCode = EXIT_UNZIP_FAILED;
}

static void Release()
{
    FreeWorkBlock(&SlideWindow);
    FreeWorkBlock(&InputBuffer);
    FreeWorkBlock(&OutputBuffer);
    if (ArchiveFile) {
        _lclose(ArchiveFile);
        ArchiveFile = 0;
    }
    if (OutputFile) {
        _lclose(OutputFile);
        OutputFile = 0;
    }
    FreeTextBlock(&Title);
    FreeTextBlock(&InfoText);
    FreeTextBlock(&FormatBuffer);
    FreeTextBlock(&CatalogueBlock);
    if (Shell32Module) {
        FreeLibrary(Shell32Module);
        Shell32Module = NULL;
        ShBrowseForFolder = NULL;
        ShGetMalloc = NULL;
        ShGetPathFromIDList = NULL;
    }
}

static int RunProgram(HINSTANCE module, LPSTR commandTail)
{
    // Until the command line has been read, a silent file is taken as running silent: damage
    // found before that point is told by the exit code alone.
    DWORD flags = RecordFlags();
    SilentMode = ((flags & SFX_SILENT) && (flags & SFX_AUTO)) ? 1 : 0;
    ExitCode = EXIT_DONE;
    // (Set here, not by initial values: the stub has no initialised writable data.)
    BoxCaption = ProgramCaption;
    CurrentDisk = 1;
    CreateLocaleFont();
    WaitCursor = LoadCursorA(NULL, IDC_WAIT);
    ArrowCursor = LoadCursorA(NULL, IDC_ARROW);
    EnterProgramFolder(module);
    ModuleHandle = module;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    VersionWord = GetVersion();
    // Shell32 is loaded when the Browse button is first pressed (ui/maindlg.cpp): most runs
    // never need it, and it and what it is made of were a third of a run's start-up. COM's
    // library is the exception: the input method support loads it by name as the dialog
    // opens, so it is loaded first, from the system folder, and found loaded by that name.
    LoadSystemLibrary("ole32.dll");

    Title = AllocateTextBlock(TITLE_SIZE);
    InfoText = AllocateTextBlock(INFO_TEXT_SIZE);
    FormatBuffer = AllocateTextBlock(FORMAT_BLOCK_SIZE);
    if (!Title || !InfoText || !FormatBuffer) {
        // Nothing below can work without these blocks, and no catalogue exists yet.
        ShowEndingBox(NULL, HeaderCorruptText, MB_ICONSTOP, EXIT_DAMAGED_STUB);
        return ExitCode;
    }

    // GetModuleFileNameA may leave a full buffer unterminated.
    GetModuleFileNameA(module, ExePath, PATH_BUFFER_SIZE);
    ExePath[PATH_BUFFER_SIZE - 1] = 0;
    TakeWideExePath(module);
    // The '?' of a name the code page lacks would be taken for a wildcard.
    if (!ExePathIsWide) LongName(ExePath);

    CurrentFrame = &StartupFrame;
    if (FRAME_SAVE(StartupFrame.context)) {
        // The password is wiped whichever way the program ends.
        ReleasePassword();
        RemovePrivateFolder();
        return ExitCode;
    }

    ShownTitle = Title;
    Initialise(commandTail);
    ReadFace();

    if (!EntryPointIsIntact()) {
        ShowEndingBox(MainWindow, CatalogueText(MSG_DAMAGED), MB_ICONSTOP, EXIT_DAMAGED_STUB);
        return ExitCode;
    }
    TakeProgramArguments(commandTail);
    if (HasInfoOption(commandTail)) {
        LPCSTR info = CopyFaceText(FACE_INFO_ITEM);
        ShowBox(NULL, info ? info : InfoText, info ? CP_UTF8 : CP_ACP, MB_OK);
        return 0;
    }
    BYTE major = (BYTE)(VersionWord & 0xFF);
    if (VersionWord & VERSION_WIN9X) {
        if (major < 4) {
            ShowEndingBox(NULL, CatalogueText(MSG_NEEDS_WIN95), MB_OK, EXIT_DAMAGED_STUB);
            return ExitCode;
        }
        BrowseAvailable = TRUE;
    } else if (major >= 4) {
        BrowseAvailable = TRUE;
    }
    if (TheStubRecord.BuildComplete == 0) {
        ShowEndingBox(MainWindow, CatalogueText(MSG_INCOMPLETE), MB_ICONSTOP, EXIT_DAMAGED_STUB);
        return ExitCode;
    }
    OverwriteFiles = (TheStubRecord.Flags & SFX_OVERWRITE) ? 1 : 0;
    EntryEncrypted = (TheStubRecord.Flags & SFX_PASSWORD) ? 1 : 0;
    RegisterMeterClass(module);
    if (flags & SFX_SILENT) {
        // A silent file learns from the command line whether anybody is meant to be there
        // before the start-up message; the options change nothing that the message shows.
        ReadRunMode(commandTail);
        if (!ShowStartupMessage()) return ExitCode;
    } else {
        if (!ShowStartupMessage()) return ExitCode;
        ReadRunMode(commandTail);
    }

    RunMainDialog(module);

    RemovePrivateFolder();
    ReleasePassword();
    Release();
    return ExitCode;
}

int KestroMain(HINSTANCE module, LPSTR commandTail)
{
    int code = RunProgram(module, commandTail);
    if (LogFile) {
        ExitCode = code;
        CloseLog();
    }
    return code;
}
