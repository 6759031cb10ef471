// The machine's drive letters and UNC roots, as folders of the host; the layer asks for them
// through its Drive and UncRoot hooks.
#include "tools/host/robot.h"

#include <string>
#include <vector>

// Each letter has one slot. With mapped false, the letter does not exist for the program; when
// mapped with an empty folder, it is a drive with no disk.
struct DriveMapping {
    bool mapped;
    std::string folder;  // empty: a drive without a disk
    UINT type;
};

struct UncMapping {
    std::string server, share, folder;
};

// Indexed by the upper-cased letter minus 'A', so slot 0 is A: and slot 25 is Z:.
static DriveMapping Drives[26];
static std::vector<UncMapping> UncRoots;

// Only ASCII a-z is folded, so letters and UNC names compare the same under any locale.
static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

static bool AsciiEqualNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

// Letters still outside A-Z after folding are ignored. A null folder resets the slot to unmapped
// with no type.
void HostMapDrive(char letter, const char *folder, UINT type) {
    letter = UpperAscii(letter);
    if (letter < 'A' || letter > 'Z') return;
    DriveMapping &d = Drives[letter - 'A'];
    if (!folder) {
        d = DriveMapping();
        return;
    }
    d.mapped = true;
    d.folder = folder;
    d.type = type;
}

// An already mapped drive keeps its type, while a letter that was unmapped becomes removable. A
// null folder becomes "" (no disk), so a swap never unmaps.
void RobotSwapDisk(char letter, const char *folder) {
    letter = UpperAscii(letter);
    if (letter < 'A' || letter > 'Z') return;
    DriveMapping &d = Drives[letter - 'A'];
    UINT type = d.mapped ? d.type : DRIVE_REMOVABLE;
    HostMapDrive(letter, folder ? folder : "", type);
    RobotSay(std::string("swap ") + letter + ": folder=" + HostQuote(folder ? folder : ""));
}

// Any entry for the same server and share, compared without regard to case, is removed first so
// each pair appears at most once; a null folder then only removes.
void HostMapUnc(const char *server, const char *share, const char *folder) {
    if (!server || !share) return;
    for (size_t i = 0; i < UncRoots.size(); i++) {
        if (AsciiEqualNoCase(UncRoots[i].server, server) && AsciiEqualNoCase(UncRoots[i].share, share)) {
            UncRoots.erase(UncRoots.begin() + i);
            break;
        }
    }
    if (folder) UncRoots.push_back(UncMapping{server, share, folder});
}

bool RobotDrive(char letter, HostDrive *drive) {
    letter = UpperAscii(letter);
    if (letter < 'A' || letter > 'Z') return false;
    const DriveMapping &d = Drives[letter - 'A'];
    if (!d.mapped) return false;
    // The pointer refers into the stored string and stays valid until the letter is mapped again
    // or the drives are reset.
    drive->folder = d.folder.c_str();
    drive->type = d.type;
    return true;
}

// Linear search. The first server and share pair that matches without regard to case wins, and no
// match gives null.
const char *RobotUncRoot(const char *server, const char *share) {
    for (const UncMapping &m : UncRoots)
        if (AsciiEqualNoCase(m.server, server) && AsciiEqualNoCase(m.share, share)) return m.folder.c_str();
    return nullptr;
}

void RobotResetDrives() {
    for (DriveMapping &d : Drives) d = DriveMapping();
    UncRoots.clear();
    // After everything is cleared, Z: maps the host root as a fixed drive, as HostReset promises.
    HostMapDrive('Z', "/", DRIVE_FIXED);
}
