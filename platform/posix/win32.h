// The subset of Win32 that the stub uses, declared for non-Windows hosts and implemented
// over POSIX in this folder. Written from what the stub needs of each call; sizes follow the
// 32-bit Windows ABI where the stub depends on them (DWORD, LONG and WORD are fixed widths).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define FAR
#define NEAR

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// On LP64 hosts a C long is 8 bytes, so LONG is int32_t to keep the 4-byte width of the Windows
// long; RECT, POINT and HRESULT inherit that width.
typedef int32_t LONG;
typedef uint64_t ULONGLONG;
typedef int32_t INT32;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
// BOOL is a plain int, so any nonzero value counts as true; test results for nonzero rather than
// comparing them with TRUE.
typedef int BOOL;
typedef char CHAR;
typedef unsigned char UCHAR;
// WCHAR is a 16-bit UTF-16 code unit, not wchar_t, which is 32 bits on common POSIX hosts; wide
// strings here are uint16_t arrays and do not match L"" literals there.
typedef uint16_t WCHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
// The _PTR types, WPARAM and LPARAM follow the host pointer width, so an LPARAM can carry a
// pointer (such as the text of WM_SETTEXT) on a 64-bit host while DWORD stays 32 bits.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef LONG HRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef BYTE *LPBYTE;
typedef WORD *LPWORD;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
// HANDLE stays an untyped pointer, so any handle converts to it; only the window and GDI handles
// below get distinct types.
typedef void *HANDLE;
typedef int HFILE;

// Distinct handle types, as STRICT Windows headers declare them.
#define KESTRO_DECLARE_HANDLE(name) \
    struct name##__ { int unused; };   \
    typedef struct name##__ *name
// Each use makes its own struct type, so passing an HDC where an HWND is wanted fails to compile
// instead of converting silently; the int member is there because C allows no empty struct.
KESTRO_DECLARE_HANDLE(HWND);
KESTRO_DECLARE_HANDLE(HINSTANCE);
KESTRO_DECLARE_HANDLE(HDC);
KESTRO_DECLARE_HANDLE(HFONT);
KESTRO_DECLARE_HANDLE(HCURSOR);
KESTRO_DECLARE_HANDLE(HICON);
KESTRO_DECLARE_HANDLE(HBRUSH);
KESTRO_DECLARE_HANDLE(HMENU);
KESTRO_DECLARE_HANDLE(HKEY);
// HGDIOBJ is void*, so fonts and brushes convert to it for SelectObject and DeleteObject; HMODULE
// is the same type as HINSTANCE.
typedef void *HGDIOBJ;
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;

// CALLBACK and WINAPI expand to nothing, so these callbacks use the host's default calling
// convention.
typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(WINAPI *FARPROC)(void);
typedef void(CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define HFILE_ERROR ((HFILE)-1)
// Casting -1 through intptr_t gives an all-ones pointer at any host width; it is distinct from
// NULL, so each call's failure value must be checked separately.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define S_OK ((HRESULT)0)
#define ERROR_SUCCESS 0L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_ELEVATION_REQUIRED 740L
#define ERROR_CANCELLED 1223L

// LOWORD and HIWORD split the low 32 bits: for 0x00020001 LOWORD gives 1 and HIWORD gives 2; bits
// above 31 of a 64-bit WPARAM are ignored.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
// Each half is cut to 16 bits first: MAKEWPARAM(5, BN_CLICKED) is 0x00000005, and
// MAKEWPARAM(0x10001, 0) is 1.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)(((WORD)(l)) | (((DWORD)(WORD)(h)) << 16)))
// The resource id rides in the pointer value itself: MAKEINTRESOURCEA(32512) is the pointer
// 0x7F00, which must never be dereferenced; ids above 65535 are truncated to 16 bits.
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
// Red lands in the low byte and blue in bits 16 to 23: RGB(0x12, 0x34, 0x56) is 0x00563412.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))

typedef struct tagRECT { LONG left, top, right, bottom; } RECT, *LPRECT;
typedef const RECT *LPCRECT;
typedef struct tagPOINT { LONG x, y; } POINT, *LPPOINT;
// What SetWindowPos is about to do, as WM_WINDOWPOSCHANGING shows it (flags may be changed).
typedef struct {
    // hwndInsertAfter is the window this one is placed behind in z-order; it is ignored when flags
    // contain SWP_NOZORDER.
    HWND hwnd, hwndInsertAfter;
    int x, y, cx, cy;
    UINT flags;
} WINDOWPOS;
typedef struct tagSIZE { LONG cx, cy; } SIZE, *LPSIZE;
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;
// The two DWORDs are halves of one 64-bit count of 100-nanosecond units since 1601; rebuild it as
// ((ULONGLONG)dwHighDateTime << 32) | dwLowDateTime.
typedef struct _FILETIME { DWORD dwLowDateTime, dwHighDateTime; } FILETIME, *LPFILETIME;
typedef const FILETIME *LPCFILETIME;
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    // The size is split the same way, high * 2^32 + low: a 5 GiB file has nFileSizeHigh 1 and
    // nFileSizeLow 0x40000000.
    DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
    // cFileName holds only the last path component, NUL-terminated within MAX_PATH bytes.
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
// Declared as an incomplete type, so only a pointer to it, such as NULL, can be passed.
typedef struct _SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

// Jobs: the one class of information the program asks for.
#define JobObjectBasicAccountingInformation 1
// Times are 64-bit counts of 100-nanosecond units; int64_t takes the place of LARGE_INTEGER with
// the same 8-byte size.
typedef struct _JOBOBJECT_BASIC_ACCOUNTING_INFORMATION {
    int64_t TotalUserTime, TotalKernelTime, ThisPeriodTotalUserTime, ThisPeriodTotalKernelTime;
    DWORD TotalPageFaultCount, TotalProcesses, ActiveProcesses, TotalTerminatedProcesses;
} JOBOBJECT_BASIC_ACCOUNTING_INFORMATION;
typedef int JOBOBJECTINFOCLASS;

// The shell's start of a file by what it is (a program, a package, a script).
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
// SEE_MASK_NOCLOSEPROCESS asks for hProcess to be filled in, so the caller can wait on the started
// program and must close that handle afterwards.
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_FLAG_NO_UI 0x00000400
typedef struct _SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb, lpFile, lpParameters, lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIconOrMonitor;
    HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

#define LF_FACESIZE 32
// A negative lfHeight asks GDI for a character height, a positive one for a cell height;
// lfFaceName fits 31 characters plus the terminator.
typedef struct tagLOGFONTA {
    LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
        lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA;
// rcPaint is the part of the window BeginPaint asks to be redrawn; the same struct must then be
// handed to EndPaint.
typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore, fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;
typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra, cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName, lpszClassName;
} WNDCLASSA;

// Dialog templates as they are laid out in memory (packed to 2 bytes, as on Windows).
#pragma pack(push, 2)
typedef struct {
    // Packed to 2 bytes this is 18 bytes (4+4+2+4*2), where natural alignment would make 20; x, y,
    // cx and cy are dialog units, and the menu, class and title arrays follow it in memory.
    DWORD style, dwExtendedStyle;
    WORD cdit;
    short x, y, cx, cy;
} DLGTEMPLATE, *LPDLGTEMPLATEA;
typedef const DLGTEMPLATE *LPCDLGTEMPLATEA;
typedef const DLGTEMPLATE *LPCDLGTEMPLATEW;
// Also 18 bytes (4+4+4*2+2); in a template each item must start on a 4-byte boundary, as Windows
// lays templates out.
typedef struct {
    DWORD style, dwExtendedStyle;
    short x, y, cx, cy;
    WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)

// Shell folder browser.
typedef struct _ITEMIDLIST { BYTE mkid[2]; } ITEMIDLIST, *LPITEMIDLIST;
typedef const ITEMIDLIST *LPCITEMIDLIST;
// The callback gets the browser window and a message, with BROWSEINFOA.lParam passed as its last
// argument.
typedef int(CALLBACK *BFFCALLBACK)(HWND, UINT, LPARAM, LPARAM);
typedef struct _browseinfoA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    // pszDisplayName receives the chosen folder's display name and must point to at least MAX_PATH
    // characters.
    LPSTR pszDisplayName;
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
} BROWSEINFOA, *LPBROWSEINFOA;
// Only Release and Free are declared; as a class with virtual members this part of the header
// compiles only as C++, and the virtual destructor lets an object be deleted through an IMalloc
// pointer.
struct IMalloc {
    virtual ULONG Release() = 0;
    virtual void Free(void *block) = 0;
    virtual ~IMalloc() {}
};
typedef IMalloc *LPMALLOC;
#define BIF_RETURNONLYFSDIRS 0x0001
#define BIF_RETURNFSANCESTORS 0x0008

// File handles (the old interface).
#define OF_READ 0x0000
// OF_READ is 0, so a mode without OF_WRITE or OF_READWRITE opens for reading; the sharing flags
// are ORed in on top.
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_NONE 0x0040
// Seek origins for _llseek, in the same order as SEEK_SET, SEEK_CUR and SEEK_END.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_NORMAL 0x80
// GENERIC_READ is the top bit, so access masks need the unsigned DWORD and do not fit a positive
// LONG.
#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define DELETE 0x00010000
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory; FILE_FLAG_OPEN_REPARSE_POINT opens
// a link itself rather than its target.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000
// CREATE_NEW fails if the file exists, CREATE_ALWAYS truncates it, OPEN_EXISTING fails if it is
// absent.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_READONLY 0x01
#define FILE_ATTRIBUTE_HIDDEN 0x02
#define FILE_ATTRIBUTE_SYSTEM 0x04
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define ERROR_ALREADY_EXISTS 183L
#define INFINITE 0xFFFFFFFF
// CREATE_SUSPENDED keeps the child's first thread stopped until ResumeThread, leaving time to
// assign the process to a job before it runs.
#define CREATE_SUSPENDED 0x00000004
#define WAIT_OBJECT_0 0
// WAIT_FAILED has the same all-ones value as INFINITE, but one is a result and the other an
// argument.
#define WAIT_FAILED 0xFFFFFFFF
// GetExitCodeProcess reports STILL_ACTIVE while the process runs, so a program exiting with 259
// looks as if it were still running.
#define STILL_ACTIVE 259
// Without STARTF_USESHOWWINDOW in dwFlags, CreateProcessA ignores wShowWindow.
#define STARTF_USESHOWWINDOW 0x1

typedef struct _STARTUPINFOA {
    // cb must be set to sizeof(STARTUPINFOA) before the call.
    DWORD cb;
    LPSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;
typedef struct _PROCESS_INFORMATION {
    // Both handles from CreateProcessA belong to the caller and need CloseHandle.
    HANDLE hProcess, hThread;
    DWORD dwProcessId, dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOOPENFILEERRORBOX 0x8000
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800

// Code pages.
#define CP_ACP 0
// CP_ACP and CP_OEMCP stand for whatever GetACP and GetOEMCP return, not for fixed code pages.
#define CP_OEMCP 1
#define CP_UTF8 65001
// MB_ERR_INVALID_CHARS makes MultiByteToWideChar fail on invalid bytes instead of substituting;
// WC_NO_BEST_FIT_CHARS stops look-alike replacements when converting back.
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Memory.
#define GMEM_FIXED 0x0000
// GHND memory is moveable and needs GlobalLock for a pointer; GPTR and LPTR memory is fixed, so
// the handle is the pointer; all three are zero-filled.
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Message boxes.
#define MB_OK 0x0000
// The low nibble picks the buttons and the next nibble the icon, combined by OR: MB_YESNO |
// MB_ICONQUESTION is 0x24.
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_RETRYCANCEL 0x0005
#define MB_ICONSTOP 0x0010
#define MB_ICONHAND 0x0010
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONINFORMATION 0x0040
#define MB_DEFBUTTON2 0x0100
#define MB_TASKMODAL 0x2000
// In a dialog, Enter and Escape arrive as WM_COMMAND with IDOK and IDCANCEL.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Windows, dialogs, controls.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_SETICON 0x0080
#define ICON_SMALL 0
#define ICON_BIG 1
#define WM_SETCURSOR 0x0020
#define WM_VKEYTOITEM 0x002E
#define WM_SETFONT 0x0030
#define WM_GETDLGCODE 0x0087
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
// From a control, LOWORD(wParam) is the control id and HIWORD(wParam) the notification, such as
// BN_CLICKED.
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
// Private messages count up from WM_USER, so DM_SETDEFID is 0x0401.
#define WM_USER 0x0400
#define DM_SETDEFID (WM_USER + 1)
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define EM_LIMITTEXT 0x00C5
#define BN_CLICKED 0
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BS_PUSHBUTTON 0x0000
#define BS_DEFPUSHBUTTON 0x0001
#define BS_AUTOCHECKBOX 0x0003
#define DLGC_STATIC 0x0100
#define PM_NOREMOVE 0x0000
// PM_REMOVE takes the message off the queue; PM_NOREMOVE only looks at it.
#define PM_REMOVE 0x0001
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
// SWP_NOSIZE and SWP_NOMOVE make SetWindowPos ignore cx/cy and x/y, so a move-only call can pass 0
// for the size.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_SHOWWINDOW 0x0040
#define SWP_NOACTIVATE 0x0010
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
// GetKeyState returns a negative SHORT, high bit set, while the key is down.
#define VK_SHIFT 0x10
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define GWL_STYLE (-16)

// WS_CAPTION (0x00C00000) includes the WS_BORDER bit (0x00800000).
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// DS_SETFONT means a point size and face name follow the title in the template.
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_3DLOOK 0x0004L
// SS_LEFT and ES_LEFT are 0, so ORing them in changes nothing.
#define SS_LEFT 0x0000L
#define SS_CENTER 0x0001L
#define SS_NOPREFIX 0x0080L
#define ES_LEFT 0x0000L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L

#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)

// GDI.
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
// GetDeviceCaps(dc, LOGPIXELSY) gives vertical dots per inch, which turns points into pixels: 9
// points at 96 dpi is 9 * 96 / 72 = 12.
#define LOGPIXELSY 90
#define TA_TOP 0
#define TA_CENTER 6
// ETO_OPAQUE fills the rectangle with the background colour first; ETO_CLIPPED cuts the text to
// that rectangle.
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
#define SHIFTJIS_CHARSET 128
#define DEFAULT_CHARSET 1
#define CLIP_STROKE_PRECIS 2
#define CLIP_LH_ANGLES 0x10
#define PROOF_QUALITY 2
#define VARIABLE_PITCH 2

// Registry.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000)

#ifdef __cplusplus
extern "C" {
#endif

// Kernel: files.
HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attributes);
UINT _lread(HFILE file, LPVOID buffer, UINT count);
UINT _lwrite(HFILE file, LPCSTR buffer, UINT count);
// Offset and result are 32-bit LONG, so positions past 2 GiB minus one cannot be reached through
// _llseek.
LONG _llseek(HFILE file, LONG offset, int origin);
HFILE _lclose(HFILE file);
// FindFirstFileA fails with INVALID_HANDLE_VALUE rather than NULL, and a good handle is released
// with FindClose.
HANDLE FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);
BOOL DeleteFileA(LPCSTR path);
BOOL RemoveDirectoryA(LPCSTR path);
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
DWORD GetTempPathA(DWORD size, LPSTR buffer);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD attributes, HANDLE templateFile);
HANDLE FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL DeleteFileW(LPCWSTR path);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
UINT GetDriveTypeA(LPCSTR root);
BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial,
                           LPDWORD maxComponent, LPDWORD fsFlags, LPSTR fsName, DWORD fsNameSize);
// DosDateTimeToFileTime yields local time; LocalFileTimeToFileTime converts that to UTC before
// SetFileTime.
BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME fileTime);
BOOL LocalFileTimeToFileTime(LPCFILETIME local, LPFILETIME utc);
BOOL SetFileTime(HANDLE file, LPCFILETIME created, LPCFILETIME accessed, LPCFILETIME written);

// Kernel: memory.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);
// GlobalHandle maps a locked pointer back to the handle GlobalFree expects.
HGLOBAL GlobalHandle(LPCVOID pointer);
HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalFree(HLOCAL block);

// Kernel: process, environment, modules.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
HMODULE GetModuleHandleA(LPCSTR name);
LPSTR GetCommandLineA(void);
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
UINT GetACP(void);
UINT GetOEMCP(void);
// The major version sits in LOBYTE(LOWORD(v)) and the minor in the byte above it.
DWORD GetVersion(void);
UINT SetErrorMode(UINT mode);
HMODULE LoadLibraryA(LPCSTR name);
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
// The returned FARPROC must be cast to the function's real signature before it is called.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
UINT WinExec(LPCSTR command, UINT show);
BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES process,
                    LPSECURITY_ATTRIBUTES thread, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION information);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD ResumeThread(HANDLE thread);
void Sleep(DWORD milliseconds);
HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES security, LPCSTR name);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
// size is the byte size of information, such as sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION).
BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS type, LPVOID information, DWORD size,
                               LPDWORD returned);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
BOOL CloseHandle(HANDLE object);
DWORD GetLastError(void);
// Milliseconds since the host clock started (see HostAdvanceClock), wrapping at 2^32.
DWORD GetTickCount(void);
void ExitProcess(UINT code);
int lstrlenA(LPCSTR text);
LPSTR lstrcpyA(LPSTR to, LPCSTR from);
// size counts the terminator: size 4 copies at most 3 characters and then a NUL.
LPSTR lstrcpynA(LPSTR to, LPCSTR from, int size);
LPSTR lstrcatA(LPSTR to, LPCSTR from);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
int lstrlenW(LPCWSTR text);
LPWSTR lstrcpyW(LPWSTR to, LPCWSTR from);
LPWSTR lstrcpynW(LPWSTR to, LPCWSTR from, int size);
LPWSTR lstrcatW(LPWSTR to, LPCWSTR from);

// Code pages and text.
BOOL OemToCharBuffA(LPCSTR from, LPSTR to, DWORD length);
// CharNextA steps over two bytes when the first is a DBCS lead byte, so ANSI text must be walked
// with it rather than with ++.
LPSTR CharNextA(LPCSTR text);
BOOL IsDBCSLeadByte(BYTE b);
// A length of -1 means NUL-terminated input, and the count returned then includes the terminator;
// a wideSize of 0 writes nothing and returns the size needed.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                        int wideSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text,
                        int textSize, LPCSTR defaultChar, BOOL *usedDefaultChar);
// No buffer size is passed, so the buffer must hold the whole formatted result.
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);

// Windows and dialogs.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog, HWND owner,
                                DLGPROC proc, LPARAM param);
// The wide form makes the dialog and its controls wide windows: an edit keeps any character.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND owner,
                                DLGPROC proc, LPARAM param);
// result becomes the return value of the DialogBoxIndirectParam call that opened the dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
// SendMessageA runs the window procedure and returns its result, whereas PostMessageA only queues
// the message.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// WM_SETTEXT and WM_GETTEXT in UTF-16; every other message as the A form.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetWindowTextA(HWND window, LPCSTR text);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A NULL window stands for the screen, so from NULL converts screen coordinates into the target
// window's.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
int GetWindowTextA(HWND window, LPSTR buffer, int size);
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL GetClientRect(HWND window, LPRECT rect);
int GetSystemMetrics(int index);
BOOL SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL DestroyWindow(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int show);
BOOL IsWindowVisible(HWND window);
BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase);
BOOL UpdateWindow(HWND window);
BOOL SetForegroundWindow(HWND window);
HWND SetActiveWindow(HWND window);
// With proc NULL the timer arrives as WM_TIMER with the id in wParam; KillTimer needs the same
// window and id.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);
HWND GetLastActivePopup(HWND window);
BOOL PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
HWND GetParent(HWND window);
SHORT GetKeyState(int key);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
ATOM RegisterClassA(const WNDCLASSA *cls);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG GetWindowLongA(HWND window, int index);
WORD GetWindowWord(HWND window, int index);
WORD SetWindowWord(HWND window, int index, WORD value);
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT *paint);
DWORD GetSysColor(int index);

// GDI.
HFONT CreateFontIndirectA(const LOGFONTA *font);
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const void *mode);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);
// SelectObject returns the object it replaced, which should be selected back before the new one is
// deleted.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF SetTextColor(HDC dc, COLORREF colour);
UINT SetTextAlign(HDC dc, UINT align);
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size);
// A NULL spacing uses the font's own advances; rect is used only with ETO_OPAQUE or ETO_CLIPPED.
BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT *rect, LPCSTR text, UINT length,
                 const INT *spacing);

// Registry.
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR value, PLONG size);

#ifdef __cplusplus
}
#endif
