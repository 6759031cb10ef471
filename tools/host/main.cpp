// kestro-sfx-host: the stub's main routine on Linux, with a sealed file as its own image.
// Message boxes and dialogs are answered from a script; what the program shows is printed
// to stderr as it happens, one transcript line each.
#include "app/startup.h"
#include "tools/host/host.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

static const char Usage[] =
    "usage: kestro-sfx-host [options] SEALED_FILE [command tail...]\n"
    "  --answers LIST         message-box answers, e.g. yes,no,retry@A=/disk2 (env KESTRO_ANSWERS)\n"
    "  --actions LIST         dialog actions, e.g. text:106=C:\\out;click:1 (env KESTRO_ACTIONS)\n"
    "  --drive X=FOLDER[,TYPE] map drive X (TYPE: removable, fixed, remote, cdrom or a number)\n"
    "  --unc SERVER/SHARE=FOLDER  map a UNC root\n"
    "  --env NAME=VALUE       set an environment variable of the program\n"
    "  --windir PATH          the Windows directory (C:\\WINDOWS)\n"
    "  --version HEX          what GetVersion returns (1DB10106)\n"
    "  --acp N                the ANSI code page (1252); the OEM page follows it\n"
    "  --oemcp N              the OEM code page, given after --acp (437; 850 on most of Europe)\n"
    "  --registry VALUE       the archiver command in HKEY_CLASSES_ROOT\n"
    "  --shift                the Shift key is held down\n"
    "  --browse PATH          what the folder browser returns\n"
    "  --module WINPATH       the program's own path (Z: and the sealed file's full path)\n"
    "  --write-limit BYTES    the disk is full after BYTES written\n"
    "  --short-name WINPATH=ALIAS  give an existing file an 8.3 alias (may repeat)\n"
    "  --process-exit N       the exit code of a program the stub starts (0)\n"
    "  --elevation WHAT       programs ask for administrator rights: 'consent' (the user\n"
    "                         accepts the prompt) or 'refuse' (the user refuses it)\n"
    "  --child-lifetime MS    a started program hands off to a child that runs MS ms longer\n"
    "  --plant-link NAME=TARGET  a started program plants a symbolic link in its folder\n"
    "The command tail is the remaining arguments joined by blanks, as they stand.\n";

// Prints the message and detail, adding the usage text unless usage is false. It always returns 2,
// so callers return it directly as the exit code.
static int Fail(const char *message, const char *detail, bool usage = true) {
    fprintf(stderr, "kestro-sfx-host: %s%s\n%s", message, detail ? detail : "", usage ? Usage : "");
    return 2;
}

// Names match exactly and with case. Otherwise strtoul with base 0 takes "3", "0x3" or "03". Empty
// text or trailing characters fail and leave type untouched.
static bool DriveType(const char *text, UINT &type) {
    static const struct { const char *name; UINT type; } names[] = {
        {"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED}, {"remote", DRIVE_REMOTE},
        {"cdrom", DRIVE_CDROM}, {"unknown", DRIVE_UNKNOWN}, {"noroot", DRIVE_NO_ROOT_DIR}};
    for (const auto &entry : names) {
        if (strcmp(text, entry.name) == 0) {
            type = entry.type;
            return true;
        }
    }
    char *end;
    unsigned long value = strtoul(text, &end, 0);
    if (*text == 0 || *end) return false;
    type = (UINT)value;
    return true;
}

// These pages serve as their own OEM page and any other ANSI page gets 437. So --acp 932 gives
// 932/932, and --acp 1252 gives 1252/437.
static UINT OemPageFor(UINT acp) {
    switch (acp) {
    case 874:
    case 932:
    case 936:
    case 949:
    case 950:
    case 65001: return acp;
    default: return 437;
    }
}

int main(int argc, char **argv) {
    // The reset comes first so the options below set state on a fresh host with the robot's hooks
    // installed and Z: mapped.
    HostReset();
    // The environment only gives defaults. --answers and --actions replace these strings wholly;
    // they do not append.
    std::string answers = getenv("KESTRO_ANSWERS") ? getenv("KESTRO_ANSWERS") : "";
    std::string actions = getenv("KESTRO_ACTIONS") ? getenv("KESTRO_ACTIONS") : "";
    std::string module;
    int at = 1;
    // Options stop at the first argument not starting with "--", or at a lone "--". The "--"
    // itself is skipped, so a sealed file whose name starts with "--" can follow it.
    for (; at < argc && strncmp(argv[at], "--", 2) == 0; at++) {
        std::string option = argv[at];
        if (option == "--") {
            at++;
            break;
        }
        if (option == "--help") {
            fputs(Usage, stdout);
            return 0;
        }
        if (option == "--shift") {
            HostSetShiftDown(true);
            continue;
        }
        // Every option from here on takes the next argument as its value, so a value may itself
        // begin with "--".
        if (at + 1 >= argc) return Fail("missing value after ", option.c_str());
        std::string value = argv[++at];
        if (option == "--answers") {
            answers = value;
        } else if (option == "--actions") {
            actions = value;
        } else if (option == "--drive") {
            size_t equals = value.find('=');
            // The letter must be at index 0 and '=' at index 1, as in "A=/disks/1,removable".
            if (equals != 1 || !isalpha((unsigned char)value[0])) return Fail("bad --drive ", value.c_str());
            std::string folder = value.substr(2);
            UINT type = DRIVE_FIXED;
            size_t comma = folder.rfind(',');
            // Only text after the last comma that parses as a type is cut off. "/d,removable"
            // gives folder "/d" and DRIVE_REMOVABLE, but "/x,y" keeps the comma in the folder and
            // stays fixed.
            if (comma != std::string::npos && DriveType(folder.c_str() + comma + 1, type)) folder.resize(comma);
            HostMapDrive(value[0], folder.c_str(), type);
        } else if (option == "--unc") {
            // The slash must come before the '='. "srv/data=/mnt/d" gives server "srv", share
            // "data" and folder "/mnt/d", while "srv=/a/b" fails.
            size_t slash = value.find('/'), equals = value.find('=');
            if (slash == std::string::npos || equals == std::string::npos || slash > equals)
                return Fail("bad --unc ", value.c_str());
            HostMapUnc(value.substr(0, slash).c_str(), value.substr(slash + 1, equals - slash - 1).c_str(),
                       value.substr(equals + 1).c_str());
        } else if (option == "--env") {
            size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) return Fail("bad --env ", value.c_str());
            HostSetEnv(value.substr(0, equals).c_str(), value.substr(equals + 1).c_str());
        } else if (option == "--windir") {
            HostSetWindowsDirectory(value.c_str());
        } else if (option == "--version") {
            // Read as hex with no check. Text that does not parse gives 0.
            HostSetVersion((DWORD)strtoul(value.c_str(), nullptr, 16));
        } else if (option == "--acp") {
            UINT acp = (UINT)strtoul(value.c_str(), nullptr, 10);
            // --acp sets the OEM page too, through OemPageFor. --oemcp reads the current ANSI page
            // back through GetACP, so it only holds when given after --acp, which would otherwise
            // overwrite it.
            HostSetCodePages(acp, OemPageFor(acp));
        } else if (option == "--oemcp") {
            HostSetCodePages(GetACP(), (UINT)strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--registry") {
            HostSetRegistryValue("kestro\\shell\\open\\command", value.c_str());
        } else if (option == "--browse") {
            HostSetBrowseResult(value.c_str());
        } else if (option == "--module") {
            module = value;
        } else if (option == "--short-name") {
            // The last '=' splits the argument, so the Windows path may itself contain '='. A
            // rejected alias fails as a bad option.
            size_t equals = value.rfind('=');
            if (equals == std::string::npos || equals == 0 ||
                !HostSetShortName(value.substr(0, equals).c_str(), value.substr(equals + 1).c_str()))
                return Fail("bad --short-name ", value.c_str());
        } else if (option == "--process-exit") {
            HostSetProcessExitCode((DWORD)strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--elevation") {
            if (value != "consent" && value != "refuse") return Fail("bad --elevation ", value.c_str());
            // Both values turn elevation on. The second argument is true only for "refuse".
            HostSetElevation(true, value == "refuse");
        } else if (option == "--child-lifetime") {
            HostSetChildLifetime((DWORD)strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--plant-link") {
            size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) return Fail("bad --plant-link ", value.c_str());
            HostSetPlantedLink(value.substr(0, equals).c_str(), value.substr(equals + 1).c_str());
        } else if (option == "--write-limit") {
            HostSetWriteLimit(strtoll(value.c_str(), nullptr, 10));
        } else {
            return Fail("unknown option ", option.c_str());
        }
    }
    // The sealed file is the first argument left after the options, and everything after it
    // becomes the command tail.
    if (at >= argc) return Fail("no sealed file", nullptr);
    const char *sealed = argv[at++];
    // Arguments were well formed here, so the usage text is left out.
    if (!HostLoadStubRecord(sealed)) return Fail("no stub record in ", sealed, false);
    // Without --module, the program's path is the sealed file's full host path on Z: with slashes
    // turned into backslashes, e.g. /tmp/a.exe gives Z:\tmp\a.exe.
    if (module.empty()) {
        char full[PATH_MAX];
        if (!realpath(sealed, full)) return Fail("cannot find ", sealed, false);
        module = std::string("Z:") + full;
        for (char &c : module)
            if (c == '/') c = '\\';
    }
    // The command line is the module path in quotes, then the remaining arguments joined by single
    // blanks, unquoted, as they stand.
    std::string line = "\"" + module + "\"";
    for (; at < argc; at++) line += std::string(" ") + argv[at];
    HostSetModulePath(module.c_str());
    HostSetCommandLine(line.c_str());
    // Queued after the reset and options. keyafter and clickafter count output writes from the
    // moment they are queued here.
    HostQueueAnswers(answers.c_str());
    HostQueueActions(actions.c_str());
    HostSetTranscriptEcho(true);
    HostKeepLogs(false);  // lines are echoed as they come; nothing here reads them again
    // The stub's main routine gets the module handle and what CutCommandTail makes of the command
    // line built above; its result becomes the exit code.
    int result = KestroMain(GetModuleHandleA(nullptr), CutCommandTail(GetCommandLineA()));
    // Runs after the main routine returns and before the handle count below is read.
    HostFinishProcesses();
    // Every handle of a started program is closed again before the end.
    if (HostOpenProcessHandles()) fprintf(stderr, "leak process-handles=%d\n", HostOpenProcessHandles());
    // stderr carries the transcript and the leak line, so it is flushed before the exit code is
    // returned.
    fflush(stderr);
    return result;
}
