// The stub side of sealing: checking the PE32 image, adding the `_kestro_` section and
// filling the StubRecord the way the stub reads and checks it.
#include <algorithm>
#include <cstring>

#include "seal.h"

namespace seal {

namespace {

// Each new section header takes this many bytes; ReadStub and SealedHead both step through the
// section table in units of it.
const uint32_t SECTION_HEADER_SIZE = 40;
const uint32_t SECTION_CHARACTERISTICS = 0xE2000040;  // data, discardable, rwx
const char SECTION_NAME[8] = {'_', 'k', 'e', 's', 't', 'r', 'o', '_'};
const uint16_t MACHINE_I386 = 0x14C;
const uint16_t PE32_MAGIC = 0x10B;

// Offsets inside the optional header (PE32).
const uint32_t OPT_ENTRY_POINT = 16, OPT_SECTION_ALIGNMENT = 32, OPT_FILE_ALIGNMENT = 36,
               OPT_SIZE_OF_IMAGE = 56, OPT_SIZE_OF_HEADERS = 60, OPT_CHECKSUM = 64,
               OPT_DIRECTORY_COUNT = 92, OPT_DIRECTORIES = 96;
const uint32_t SECURITY_DIRECTORY = 4;

// StubRecord fields, at their offsets in the record's layout.
const uint32_t REC_IMAGE_CRC = offsetof(StubRecord, ImageCrc),
               REC_ARCHIVE = offsetof(StubRecord, ArchiveOffset),
               REC_SETTINGS = offsetof(StubRecord, SettingsOffset),
               REC_END_RECORD = offsetof(StubRecord, EndRecordOffset),
               REC_TOTAL = offsetof(StubRecord, TotalSize), REC_FLAGS = offsetof(StubRecord, Flags),
               REC_KIND = offsetof(StubRecord, KindMarker),
               REC_EXTENSION = offsetof(StubRecord, ExtensionOffset),
               REC_BUILD_COMPLETE = offsetof(StubRecord, BuildComplete),
               REC_RESERVED44 = offsetof(StubRecord, Reserved44),
               REC_ENTRY_POINT = offsetof(StubRecord, EntryPointRva);

// Every check in this file ends through here, so a refused stub or layout stops sealing with a
// Failure exception rather than a return value.
[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

// Rounds up to a multiple of `alignment`; for example AlignUp(1000, 512) gives 1536, and a value
// already aligned is kept as it is.
uint64_t AlignUp(uint64_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t OptionalHeader(const StubImage &s) { return s.peOffset + 24; }

// Counts every match of `pattern` that starts and ends below `limit`, overlapping matches
// included, and stores the offset of the first one in `*first` when asked.
size_t FindAll(const Bytes &f, const char *pattern, size_t length, size_t limit,
               size_t *first) {
    size_t count = 0;
    for (size_t at = 0; at + length <= limit; at++) {
        if (f[at] == (uint8_t)pattern[0] && memcmp(&f[at], pattern, length) == 0) {
            if (count++ == 0 && first) *first = at;
        }
    }
    return count;
}

}  // namespace

StubImage ReadStub(Bytes file) {
    StubImage s;
    s.file = std::move(file);
    const Bytes &f = s.file;
    // The MZ header's field at 0x3C gives the offset of the PE header, which every later offset in
    // this file is measured from.
    if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') Refuse("the stub is not a Windows program (no MZ header)");
    s.peOffset = GetU32(f, 0x3C);
    if ((uint64_t)s.peOffset + SEAL_PE_HEADERS > f.size() || GetU32(f, s.peOffset) != 0x00004550)
        Refuse("the stub is not a PE image");
    if (GetU16(f, s.peOffset + 4) != MACHINE_I386) Refuse("the stub is not an i386 image");
    s.sectionCount = GetU16(f, s.peOffset + 6);
    uint16_t optionalSize = GetU16(f, s.peOffset + 20);
    uint32_t opt = OptionalHeader(s);
    if (optionalSize < OPT_DIRECTORIES || GetU16(f, opt) != PE32_MAGIC)
        Refuse("the stub is not a PE32 image");
    s.sectionTable = opt + optionalSize;
    s.entryPoint = GetU32(f, opt + OPT_ENTRY_POINT);
    s.sectionAlignment = GetU32(f, opt + OPT_SECTION_ALIGNMENT);
    s.fileAlignment = GetU32(f, opt + OPT_FILE_ALIGNMENT);
    // File alignment must be a power of two of at least 512, and section alignment a power of two
    // no smaller than it; AlignUp and the section layout in SealedHead rely on both.
    if (!IsPowerOfTwo(s.fileAlignment) || s.fileAlignment < 512 || !IsPowerOfTwo(s.sectionAlignment) ||
        s.sectionAlignment < s.fileAlignment)
        Refuse("the stub has unusual alignments; it cannot be sealed");
    if ((uint64_t)s.sectionTable + (uint64_t)SECTION_HEADER_SIZE * s.sectionCount > f.size())
        Refuse("the stub's section table is cut short");

    // Room for one more section header: up to the headers' end and the first raw data, and
    // nothing stored there yet.
    uint32_t headersEnd = GetU32(f, opt + OPT_SIZE_OF_HEADERS);
    // Sections with no raw data are skipped, so the new header may run up to the lowest raw data
    // actually stored, or up to SizeOfHeaders if that is lower.
    uint32_t firstRaw = headersEnd;
    for (unsigned i = 0; i < s.sectionCount; i++) {
        uint32_t h = s.sectionTable + i * SECTION_HEADER_SIZE;
        if (memcmp(&f[h], SECTION_NAME, 8) == 0) Refuse("the stub is sealed already");
        uint32_t raw = GetU32(f, h + 20), rawSize = GetU32(f, h + 16);
        if (rawSize != 0 && raw < firstRaw) firstRaw = raw;
        if ((uint64_t)raw + rawSize > f.size()) Refuse("the stub's sections are cut short");
    }
    uint32_t newHeader = s.sectionTable + s.sectionCount * SECTION_HEADER_SIZE;
    // The new header must end before the first section's raw data and inside the file, so writing
    // it cannot overwrite anything stored there.
    if (newHeader + SECTION_HEADER_SIZE > firstRaw || newHeader + SECTION_HEADER_SIZE > f.size())
        Refuse("the stub has no room for one more section header");
    for (uint32_t i = 0; i < SECTION_HEADER_SIZE; i++)
        if (f[newHeader + i] != 0) Refuse("the space after the stub's section table is in use");

    size_t first = 0;
    // The marker must occur exactly once. ImageCrcOf later takes the first marker below the
    // archive again, and the stub's bytes come first in the sealed file, so that first marker is
    // this record.
    size_t markers = FindAll(f, RECORD_MARKER_BYTES, 8, f.size(), &first);
    if (markers == 0) Refuse("the stub holds no StubRecord (marker not found)");
    if (markers > 1) Refuse("the stub holds its StubRecord marker " + std::to_string(markers) +
                            " times; it must be unique");
    if (first + STUB_RECORD_SIZE > f.size()) Refuse("the stub's StubRecord is cut short");
    // A marker that lay in the PE headers or the new header's space would be overwritten when the
    // section is added.
    if (first < newHeader + SECTION_HEADER_SIZE) Refuse("the StubRecord marker lies in the PE headers");
    s.recordOffset = (uint32_t)first;
    // A nonzero BuildComplete or ArchiveOffset means SealedHead has already filled this record.
    if (GetU16(f, first + REC_BUILD_COMPLETE) != 0 || GetU32(f, first + REC_ARCHIVE) != 0)
        Refuse("the stub's StubRecord is filled in already");

    // Each kind of signature found adds its own warning, so one stub can give up to five.
    const char *signatures[] = {"PK\3\4", "PK\1\2", "PK\5\6", "PK00", "PK\7\10"};
    for (const char *sig : signatures) {
        if (FindAll(f, sig, 4, f.size(), nullptr) != 0)
            s.warnings.push_back("the stub contains a ZIP signature; readers that scan the file "
                                 "may take it for a record");
    }
    // The security directory exists only when more than four directories are declared; a nonzero
    // size in that entry means the image carries a signature, which SealedHead clears.
    if (GetU32(f, opt + OPT_DIRECTORY_COUNT) > SECURITY_DIRECTORY &&
        GetU32(f, opt + OPT_DIRECTORIES + 8 * SECURITY_DIRECTORY + 4) != 0)
        s.warnings.push_back("the stub is signed; sealing drops its signature");
    return s;
}

SealedLayout PlanSealed(const StubImage &stub, size_t settingsSize) {
    // For example, a 70000-byte stub with 512-byte file alignment puts the settings at 70144 and
    // the archive right after the settings.
    uint64_t settings = AlignUp(stub.file.size(), stub.fileAlignment);
    uint64_t archive = settings + settingsSize;
    if (archive > 0x7FFFFFFF) Refuse("the stub is too large");
    return SealedLayout{(uint32_t)settings, (uint32_t)archive};
}

uint32_t ImageCrcOf(const Bytes &file, uint32_t archiveOffset, bool afterHeaders) {
    size_t first = 0;
    if (FindAll(file, RECORD_MARKER_BYTES, 8, archiveOffset, &first) == 0)
        Refuse("no StubRecord marker below the archive");
    // The CRC covers only the bytes below the archive, on a copy, so the four bytes right after
    // the marker can be taken as zero without touching `file`.
    Bytes block(file.begin(), file.begin() + archiveOffset);
    PutU32(block, first + 8, 0);
    // With the after-headers flag the CRC starts SEAL_PE_HEADERS bytes past the PE header, which
    // leaves the PE checksum outside it.
    uint32_t start = afterHeaders ? GetU32(block, 0x3C) + SEAL_PE_HEADERS : 0;
    if (start >= archiveOffset) Refuse("the CRC would start beyond the archive");
    return Crc32(block.data() + start, archiveOffset - start);
}

void AddExtensionItem(Bytes &block, uint16_t tag, const Bytes &data) {
    // An item's length is stored in 16 bits, and the whole block, counting each item's header, may
    // not pass EXTENSION_BLOCK_MAX.
    if (data.size() > 0xFFFF || block.size() + EXTENSION_ITEM_HEADER + data.size() > EXTENSION_BLOCK_MAX)
        Refuse("the settings beyond the basic ones take more than " +
               std::to_string(EXTENSION_BLOCK_MAX) + " bytes");
    AppendU16(block, tag);
    AppendU16(block, (uint16_t)data.size());
    block.insert(block.end(), data.begin(), data.end());
}

uint64_t SealedPadding(const StubImage &stub, const SealedLayout &layout, size_t settingsSize,
                       uint64_t archiveSize) {
    (void)layout;
    // Pads settings plus archive up to the file alignment; for example, 300 + 1000 = 1300 bytes
    // rounds to 1536, giving 236 zero bytes.
    return AlignUp(settingsSize + archiveSize, stub.fileAlignment) - settingsSize - archiveSize;
}

Bytes SealedHead(const StubImage &stub, const SealedLayout &layout, const Bytes &settings,
                 uint64_t archiveSize, const RecordValues &values) {
    const uint32_t opt = OptionalHeader(stub);
    // The raw size covers settings, archive and padding, which is why the 2 GiB check has to be
    // made on it here.
    uint64_t rawSize = AlignUp(settings.size() + archiveSize, stub.fileAlignment);
    if ((uint64_t)layout.settingsOffset + rawSize > 0x7FFFFFFF)
        Refuse("the sealed file would exceed 2 GiB, which the self-extractor cannot address");
    Bytes out = stub.file;
    out.resize(layout.settingsOffset, 0);
    out.insert(out.end(), settings.begin(), settings.end());

    // The section follows the last one in memory; only the settings block is mapped, so the
    // archive takes no address space.
    uint64_t virtualEnd = 0;
    for (unsigned i = 0; i < stub.sectionCount; i++) {
        uint32_t h = stub.sectionTable + i * SECTION_HEADER_SIZE;
        // When a section's virtual size is zero, its raw size is used as its extent in memory.
        uint32_t size = GetU32(out, h + 8) ? GetU32(out, h + 8) : GetU32(out, h + 16);
        uint64_t end = (uint64_t)GetU32(out, h + 12) + size;
        if (end > virtualEnd) virtualEnd = end;
    }
    uint64_t address = AlignUp(virtualEnd, stub.sectionAlignment);
    uint64_t imageSize = AlignUp(address + settings.size(), stub.sectionAlignment);
    if (imageSize > 0x7FFFFFFF) Refuse("the image would be too large");
    uint32_t h = stub.sectionTable + stub.sectionCount * SECTION_HEADER_SIZE;
    memcpy(&out[h], SECTION_NAME, 8);
    // The virtual size is the settings alone, while the raw size at +16 spans the archive as well,
    // so only the settings are mapped.
    PutU32(out, h + 8, (uint32_t)settings.size());
    PutU32(out, h + 12, (uint32_t)address);
    PutU32(out, h + 16, (uint32_t)rawSize);
    PutU32(out, h + 20, layout.settingsOffset);
    PutU32(out, h + 36, SECTION_CHARACTERISTICS);
    PutU16(out, stub.peOffset + 6, (uint16_t)(stub.sectionCount + 1));
    PutU32(out, opt + OPT_SIZE_OF_IMAGE, (uint32_t)imageSize);
    // The old checksum is invalid once headers change; it stays zero unless FinishSealed computes
    // a new one.
    PutU32(out, opt + OPT_CHECKSUM, 0);
    if (GetU32(out, opt + OPT_DIRECTORY_COUNT) > SECURITY_DIRECTORY) {
        // Both the offset and the size of the security directory are cleared, because the added
        // section and record make any signature invalid.
        PutU32(out, opt + OPT_DIRECTORIES + 8 * SECURITY_DIRECTORY, 0);
        PutU32(out, opt + OPT_DIRECTORIES + 8 * SECURITY_DIRECTORY + 4, 0);
    }

    uint32_t r = stub.recordOffset;
    // Everything after the marker is zeroed first, so fields not set below, such as ImageCrc when
    // no CRC is asked for, read as zero.
    memset(&out[r + RECORD_MARKER_SIZE], 0, STUB_RECORD_SIZE - RECORD_MARKER_SIZE);
    PutU32(out, r + REC_ARCHIVE, layout.archiveOffset);
    PutU32(out, r + REC_SETTINGS, layout.settingsOffset);
    PutU32(out, r + REC_END_RECORD, values.endRecordOffset);
    PutU32(out, r + REC_TOTAL, values.totalSize);
    PutU32(out, r + REC_FLAGS, values.flags);
    if (values.extended) PutU32(out, r + REC_KIND, KIND_EXTENDED);
    if (values.extensionStart != 0) {
        // The extension offset is valid only in an extended record and must start inside the
        // settings; it is stored as a file offset.
        if (!values.extended || values.extensionStart >= settings.size())
            Refuse("the extension block lies outside the settings");
        PutU32(out, r + REC_EXTENSION, layout.settingsOffset + values.extensionStart);
    }
    PutU16(out, r + REC_BUILD_COMPLETE, values.buildComplete);
    PutU32(out, r + REC_RESERVED44, 8);
    PutU32(out, r + REC_ENTRY_POINT, stub.entryPoint);

    bool afterHeaders = (values.flags & SFX_CRC_AFTER_HEADERS) != 0;
    // The CRC is taken last, after every other record field and header is written, because it
    // covers them. Its own field is still zero from the memset.
    if (values.imageCrc)
        PutU32(out, r + REC_IMAGE_CRC, ImageCrcOf(out, layout.archiveOffset, afterHeaders));
    return out;
}

void FinishSealed(Sink &out, const StubImage &stub, const RecordValues &values) {
    // The PE checksum covers the ImageCrc field, which covers the checksum unless the image
    // check starts after the headers: only then can both be right.
    if (!(values.flags & SFX_CRC_AFTER_HEADERS)) return;
    const uint32_t field = OptionalHeader(stub) + OPT_CHECKSUM;
    uint64_t size = out.Position();
    // A sum of 16-bit words with the carries folded in, the checksum field taken as 0, over
    // pieces of an even size; then the file's size added.
    uint64_t sum = 0;
    // The pieces are 1 MiB, an even size, so a 16-bit word never spans two pieces and only the
    // file's final byte can be unpaired.
    Bytes piece(1u << 20);
    for (uint64_t at = 0; at < size;) {
        size_t n = (size_t)std::min<uint64_t>(size - at, piece.size());
        out.ReadBack(at, piece.data(), n);
        for (size_t i = 0; i < n; i += 2) {
            uint64_t where = at + i;
            uint32_t word = piece[i] | (i + 1 < n ? piece[i + 1] << 8 : 0);
            // Words inside the checksum field count as zero, so the sum does not depend on
            // whatever is stored there.
            if (where >= field && where < field + 4) word = 0;
            sum += word;
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        at += n;
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    uint8_t checksum[4];
    // The folded sum plus the file size, cut to 32 bits, is written little-endian over the
    // checksum field.
    uint32_t value = (uint32_t)(sum + size);
    for (int i = 0; i < 4; i++) checksum[i] = (uint8_t)(value >> (8 * i));
    out.Patch(field, checksum, 4);
}

Bytes BuildSealed(const StubImage &stub, const SealedLayout &layout, const Bytes &settings,
                  const Bytes &archive, RecordValues values) {
    MemorySink out;
    // The order matters: head, archive, padding, then FinishSealed, which reads back the finished
    // bytes, so the checksum has to come after everything else is written.
    out.Write(SealedHead(stub, layout, settings, archive.size(), values));
    out.Write(archive);
    out.WriteZeros(SealedPadding(stub, layout, settings.size(), archive.size()));
    FinishSealed(out, stub, values);
    return out.bytes;
}

}  // namespace seal
