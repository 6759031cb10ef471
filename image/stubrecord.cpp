// ZIP signatures and the SettingsBlock reader.
#include "image/stubrecord.h"

#include "base/abort.h"
#include "base/state.h"
#include "image/verify.h"

#include <string.h>

BYTE SigLocalHeader[5];
BYTE SigCentralHeader[5];
BYTE SigEndRecord[5];
BYTE SigSingleSpan[5];
BYTE SigSpanMarker[5];
BYTE SigZip64End[5];
BYTE SigZip64Locator[5];

LPSTR StartupMessage;
char RunAfterCommand[RUN_AFTER_SIZE];
BYTE *ExtensionBlock;
DWORD ExtensionSize;

// Only the 3-byte tails stand in the stub's data, so that nothing before the archive looks
// like a ZIP record to a reader that scans the file. The order of the tails is fixed.
static const char SignatureTails[7][4] = {
    {'K', 0x07, 0x08, 0}, {'K', '0', '0', 0}, {'K', 0x05, 0x06, 0},
    {'K', 0x01, 0x02, 0}, {'K', 0x03, 0x04, 0}, {'K', 0x06, 0x06, 0}, {'K', 0x06, 0x07, 0},
};

static void AssembleSignature(BYTE *signature, const char *tail) {
    // Hide the tail's value from the optimiser: folded into an immediate operand, a whole
    // signature would appear in the code.
    __asm__("" : "+r"(tail));
    signature[0] = 'P';
    for (int i = 0; i < 4; i++) signature[i + 1] = (BYTE)tail[i];
}

void BuildSignatures() {
    AssembleSignature(SigSpanMarker, SignatureTails[0]);
    AssembleSignature(SigSingleSpan, SignatureTails[1]);
    AssembleSignature(SigEndRecord, SignatureTails[2]);
    AssembleSignature(SigCentralHeader, SignatureTails[3]);
    AssembleSignature(SigLocalHeader, SignatureTails[4]);
    AssembleSignature(SigZip64End, SignatureTails[5]);
    AssembleSignature(SigZip64Locator, SignatureTails[6]);
}

BOOL SignatureIs(const BYTE *bytes, const BYTE *signature) {
    return bytes[0] == signature[0] && bytes[1] == signature[1] && bytes[2] == signature[2] &&
           bytes[3] == signature[3];
}

// The string that starts at *position inside block[0, length): returns it and moves
// *position past its terminator. A block that ends before the terminator is corrupt.
static LPSTR NextSetting(BYTE *block, DWORD length, DWORD *position, DWORD *stringLength) {
    DWORD start = *position;
    DWORD end = start;
    while (end < length && block[end] != 0) end++;
    if (end >= length) ImageCorrupt();
    *stringLength = end - start;
    *position = end + 1;
    return (LPSTR)block + start;
}

// Copies a setting into a destination of `capacity` bytes. A string that does not fit is a
// damaged block: cutting it would silently change, say, the unzip-to folder.
static void CopySetting(LPSTR target, DWORD capacity, LPCSTR text, DWORD length) {
    if (length >= capacity) ImageCorrupt();
    memcpy(target, text, length);
    target[length] = 0;
}

static WORD ItemWord(const BYTE *at) { return (WORD)(at[0] | (at[1] << 8)); }

const BYTE *FindExtension(WORD tag, DWORD *size) {
    DWORD position = 0;
    while (position < ExtensionSize) {
        const BYTE *item = ExtensionBlock + position;
        DWORD length = ItemWord(item + 2);
        if (ItemWord(item) == tag) {
            *size = length;
            return item + EXTENSION_ITEM_HEADER;
        }
        position += EXTENSION_ITEM_HEADER + length;
    }
    return NULL;
}

ULONGLONG RunTotalSize() {
    DWORD size = 0;
    const BYTE *item = ExtendedKind() ? FindExtension(EXTENSION_TOTAL_SIZE, &size) : NULL;
    if (!item || size != 8) return TheStubRecord.TotalSize;
    ULONGLONG total;
    memcpy(&total, item, sizeof(total));
    return total;
}

// Reads [ExtensionOffset, ArchiveOffset) and checks that its items fill it exactly, so that
// FindExtension never reads past the block.
static void ReadExtensionBlock(DWORD offset, DWORD length) {
    if (length < EXTENSION_ITEM_HEADER || length > EXTENSION_BLOCK_MAX) ImageCorrupt();
    BYTE *block = (BYTE *)LocalAlloc(LMEM_ZEROINIT, length);
    if (!block) ImageCorrupt();
    if (_llseek(ArchiveFile, (LONG)offset, FILE_BEGIN) != (LONG)offset ||
        _lread(ArchiveFile, block, length) != length) {
        LocalFree(block);
        ImageCorrupt();
    }
    DWORD position = 0;
    while (position + EXTENSION_ITEM_HEADER <= length)
        position += EXTENSION_ITEM_HEADER + ItemWord(block + position + 2);
    if (position != length) {
        LocalFree(block);
        ImageCorrupt();
    }
    ExtensionBlock = block;
    ExtensionSize = length;
}

void ReadSettingsBlock() {
    const StubRecord &record = TheStubRecord;
    if (record.SettingsOffset == 0) return;
    // The block lies below the archive and holds five strings at most 1256 bytes long; in a
    // file of the extended kind an ExtensionBlock may follow it, up to the archive.
    if (record.ArchiveOffset <= record.SettingsOffset) ImageCorrupt();
    DWORD settingsEnd = record.ArchiveOffset;
    if (ExtendedKind() && record.ExtensionOffset != 0) {
        if (record.ExtensionOffset <= record.SettingsOffset ||
            record.ExtensionOffset >= record.ArchiveOffset)
            ImageCorrupt();
        settingsEnd = record.ExtensionOffset;
    }
    DWORD length = settingsEnd - record.SettingsOffset;
    if (length < 5 || length > SETTINGS_BLOCK_MAX) ImageCorrupt();

    if (SpannedSet()) ChangeDisk(1, ".EXE");

    if (record.SettingsOffset > 0x7FFFFFFF ||
        _llseek(ArchiveFile, (LONG)record.SettingsOffset, FILE_BEGIN) != (LONG)record.SettingsOffset)
        ImageCorrupt();
    BYTE block[SETTINGS_BLOCK_MAX];
    if (_lread(ArchiveFile, block, length) != length) ImageCorrupt();

    DWORD position = 0;
    DWORD size;
    LPSTR text = NextSetting(block, length, &position, &size);
    CopySetting(TargetFolder, PATH_BUFFER_SIZE, text, size);

    // The second line is used only by files that ask for a program to run after unzipping;
    // any other file may hold anything there.
    text = NextSetting(block, length, &position, &size);
    if (RecordFlags() & SFX_RUN_AFTER) CopySetting(RunAfterCommand, RUN_AFTER_SIZE, text, size);

    text = NextSetting(block, length, &position, &size);
    if (size != 0) {
        if (size >= STARTUP_MESSAGE_SIZE) ImageCorrupt();
        StartupMessage = (LPSTR)LocalAlloc(LMEM_ZEROINIT, STARTUP_MESSAGE_SIZE);
        if (!StartupMessage) ImageCorrupt();
        CopySetting(StartupMessage, STARTUP_MESSAGE_SIZE, text, size);
    }

    text = NextSetting(block, length, &position, &size);
    if (record.Flags & SFX_TITLE) CopySetting(Title, TITLE_SIZE, text, size);

    text = NextSetting(block, length, &position, &size);
    CopySetting(InfoText, INFO_TEXT_SIZE, text, size);

    if (settingsEnd != record.ArchiveOffset)
        ReadExtensionBlock(settingsEnd, record.ArchiveOffset - settingsEnd);
}
