// Reading an archive with everything the stub relies on checked, and writing it again in the
// form the stub reads: the stub walks local headers in file order and takes CRC and sizes
// from each local header, never from the central directory.
#include "libdeflate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "seal.h"

namespace seal {

uint16_t GetU16(const Bytes &b, size_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }
uint32_t GetU32(const Bytes &b, size_t at) {
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) |
           ((uint32_t)b[at + 3] << 24);
}
void PutU16(Bytes &b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void PutU32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
void AppendU16(Bytes &b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void AppendU32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
uint32_t Crc32(const uint8_t *data, size_t size) { return libdeflate_crc32(0, data, size); }

namespace {

const uint32_t SIG_LOCAL = 0x04034B50;
const uint32_t SIG_CENTRAL = 0x02014B50;
const uint32_t SIG_END = 0x06054B50;
const uint32_t SIG_DESCRIPTOR = 0x08074B50;
const uint32_t SIG_ZIP64_LOCATOR = 0x07064B50;
const uint32_t SIG_ZIP64_END = 0x06064B50;
const size_t LOCAL_SIZE = 30, CENTRAL_SIZE = 46, END_SIZE = 22;
const size_t ZIP64_END_SIZE = 56, ZIP64_LOCATOR_SIZE = 20;
const uint32_t MARK32 = 0xFFFFFFFF;
const uint16_t MARK16 = 0xFFFF;
const uint16_t ZIP64_NEEDED = 45;
const uint16_t FLAG_ENCRYPTED = 0x1, FLAG_DESCRIPTOR = 0x8, FLAG_STRONG = 0x40;
const uint16_t EXTRA_ZIP64 = 0x0001;

[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

std::string Printable(const std::string &name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) out += (char)c;
        else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out.size() > 80 ? out.substr(0, 77) + "..." : out;
}

uint64_t GetU64(const Bytes &b, size_t at) { return GetU32(b, at) | (uint64_t)GetU32(b, at + 4) << 32; }

// The data of the first ZIP64 field of an extra field; false when there is none (or the
// items of the extra field break off before one).
bool FindZip64Field(const std::string &extra, std::string &data) {
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        uint16_t id = (uint16_t)((uint8_t)extra[i] | ((uint8_t)extra[i + 1] << 8));
        uint16_t size = (uint16_t)((uint8_t)extra[i + 2] | ((uint8_t)extra[i + 3] << 8));
        if (i + 4 + size > extra.size()) return false;
        if (id == EXTRA_ZIP64) {
            data = extra.substr(i + 4, size);
            return true;
        }
        i += 4 + (size_t)size;
    }
    return false;
}

// The values of a ZIP64 field, taken in the format's order: each field that the header marks
// with all ones is the next one in the ZIP64 field (8 bytes, the disk number 4).
struct Zip64Values {
    std::string data;
    size_t at = 0;
    bool present = false, ok = true;

    explicit Zip64Values(const std::string &extra) { present = FindZip64Field(extra, data); }
    void Take(bool marked, uint64_t &value, size_t width = 8) {
        if (!marked || !ok) return;
        if (!present || at + width > data.size()) {
            ok = false;
            return;
        }
        value = 0;
        for (size_t k = width; k-- > 0;) value = value << 8 | (uint8_t)data[at + k];
        at += width;
    }
};

// The extra field without its ZIP64 fields: the builder writes its own where needed.
std::string WithoutZip64(const std::string &extra) {
    std::string out;
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        uint16_t id = (uint16_t)((uint8_t)extra[i] | ((uint8_t)extra[i + 1] << 8));
        uint16_t size = (uint16_t)((uint8_t)extra[i + 2] | ((uint8_t)extra[i + 3] << 8));
        if (i + 4 + size > extra.size()) break;
        if (id != EXTRA_ZIP64) out += extra.substr(i, 4 + (size_t)size);
        i += 4 + (size_t)size;
    }
    // Bytes that do not make up an item are kept as they were.
    if (i < extra.size()) out += extra.substr(i);
    return out;
}

// The end record: the last "PK\5\6" whose comment reaches exactly to the end of the file.
uint64_t FindEndRecord(const Source &source) {
    uint64_t size = source.Size();
    if (size < END_SIZE) Refuse("not a ZIP archive (too short for an end record)");
    uint64_t lowest = size > END_SIZE + 0xFFFF ? size - END_SIZE - 0xFFFF : 0;
    Bytes f = source.Read(lowest, (size_t)(size - lowest));
    for (size_t at = f.size() - END_SIZE + 1; at-- > 0;) {
        if (GetU32(f, at) == SIG_END && at + END_SIZE + GetU16(f, at + 20) == f.size())
            return lowest + at;
    }
    for (size_t at = f.size() - END_SIZE + 1; at-- > 0;) {
        if (GetU32(f, at) == SIG_END) return lowest + at;  // trailing bytes after the comment
    }
    Refuse("not a ZIP archive (no end of central directory record)");
}

std::string Slice(const Bytes &f, uint64_t at, uint64_t size) {
    return std::string((const char *)f.data() + at, (size_t)size);
}

void ReadLocalHeader(const Source &source, ZipEntry &e, uint64_t centralStart) {
    uint64_t at = e.localOffset;
    Bytes f;
    if (at <= centralStart && centralStart - at >= LOCAL_SIZE) f = source.Read(at, LOCAL_SIZE);
    if (f.empty() || GetU32(f, 0) != SIG_LOCAL)
        Refuse("entry \"" + Printable(e.centralName) + "\": no local header where the central "
               "directory says");
    e.localNeeded = GetU16(f, 4);
    e.localFlags = GetU16(f, 6);
    uint16_t method = GetU16(f, 8);
    e.localTime = GetU16(f, 10);
    e.localDate = GetU16(f, 12);
    uint32_t crc = GetU32(f, 14);
    uint64_t csize = GetU32(f, 18), usize = GetU32(f, 22);
    uint16_t nameLength = GetU16(f, 26), extraLength = GetU16(f, 28);
    e.dataOffset = at + LOCAL_SIZE + nameLength + extraLength;
    if (e.dataOffset > centralStart || e.compressedSize > centralStart - e.dataOffset)
        Refuse("entry \"" + Printable(e.centralName) + "\": its data runs into the central "
               "directory");
    Bytes variable = source.Read(at + LOCAL_SIZE, (size_t)nameLength + extraLength);
    e.localName = Slice(variable, 0, nameLength);
    e.localExtra = Slice(variable, nameLength, extraLength);
    std::string name = Printable(e.localName);
    if (nameLength > SEAL_NAME_LIMIT)
        Refuse("entry \"" + name + "\": the name has " + std::to_string(nameLength) +
               " bytes; the self-extractor takes at most 200");
    if (method != e.method)
        Refuse("entry \"" + name + "\": local header and central directory disagree on the "
               "compression method");
    if (e.localName != e.centralName)
        Refuse("entry \"" + name + "\": local header and central directory disagree on the "
               "name");
    // A local ZIP64 field holds both sizes; one that holds only the marked one is taken too.
    if (usize == MARK32 || csize == MARK32) {
        Zip64Values z(e.localExtra);
        bool both = z.present && z.data.size() >= 16;
        z.Take(usize == MARK32 || both, usize);
        z.Take(csize == MARK32 || both, csize);
        if (!z.ok)
            Refuse("damaged archive: entry \"" + name + "\": its local header's ZIP64 field is "
                   "missing or too short");
    }
    e.localExtra = WithoutZip64(e.localExtra);
    // Without a data descriptor the local values are what the stub uses: they must agree.
    if (!(e.localFlags & FLAG_DESCRIPTOR) &&
        (crc != e.crc || csize != e.compressedSize || usize != e.uncompressedSize))
        Refuse("entry \"" + name + "\": local header and central directory disagree on CRC "
               "or sizes");
    if ((e.localFlags & FLAG_ENCRYPTED) != (e.centralFlags & FLAG_ENCRYPTED))
        Refuse("entry \"" + name + "\": local header and central directory disagree on "
               "encryption");
}

}  // namespace

namespace {

bool IsSeparatorChar(char c) { return c == '/' || c == '\\'; }

// The base of a component (before any extension, without trailing dots and blanks) names a
// device on Windows, in any folder.
bool IsDeviceComponent(const std::string &part) {
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    std::string upper;
    for (size_t i = 0; i < base.size(); i++) {
        unsigned char c = (unsigned char)base[i];
        // A UTF-8 superscript 1, 2 or 3 counts as its Latin-1 byte.
        if (c == 0xC2 && i + 1 < base.size() &&
            ((unsigned char)base[i + 1] == 0xB9 || (unsigned char)base[i + 1] == 0xB2 ||
             (unsigned char)base[i + 1] == 0xB3))
            c = (unsigned char)base[++i];
        upper += (char)toupper(c);
    }
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == device) return true;
    if (upper.size() != 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0))
        return false;
    unsigned char digit = (unsigned char)upper[3];
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace

std::string UnsafeNameReason(const std::string &name) {
    if (name.empty()) return "is empty";
    if (name.find(':') != std::string::npos) return "holds a drive letter or a stream name";
    if (IsSeparatorChar(name[0]) && name.size() > 1 && IsSeparatorChar(name[1]))
        return "starts at a root";
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); i++) {
        if (i < name.size() && !IsSeparatorChar(name[i])) continue;
        std::string part = name.substr(start, i - start);
        start = i + 1;
        // Windows drops trailing dots and blanks: "..", ". ." or "..." may lead up a level.
        if (part.find_first_not_of(". ") == std::string::npos &&
            std::count(part.begin(), part.end(), '.') >= 2)
            return "leads out of the folder";
        if (IsDeviceComponent(part)) return "names a device (\"" + part + "\")";
    }
    return "";
}

ZipArchive ReadArchive(Bytes file) {
    return ReadArchive(std::make_shared<MemorySource>(std::move(file)));
}

void CheckEntryName(const ZipEntry &e, std::vector<std::string> &warnings) {
    if (e.localName.size() > SEAL_NAME_LIMIT)
        Refuse("entry \"" + Printable(e.localName) + "\": the name has " +
               std::to_string(e.localName.size()) + " bytes; the self-extractor takes at most 200");
    // The self-extractor walks the local names, each up to a NUL in it.
    std::string walked = e.localName.substr(0, e.localName.find('\0'));
    std::string reason = UnsafeNameReason(walked);
    if (!reason.empty())
        warnings.push_back("entry \"" + Printable(walked) + "\": the name " + reason +
                           "; the self-extractor stops at it with \"unsafe name\"");
}

ZipArchive ReadArchive(std::shared_ptr<const Source> source) {
    ZipArchive a;
    a.source = source;
    const Source &src = *source;
    uint64_t fileSize = src.Size();
    uint64_t end = FindEndRecord(src);
    Bytes f = src.Read(end, (size_t)std::min<uint64_t>(fileSize - end, END_SIZE + 0xFFFF));
    uint16_t thisDisk = GetU16(f, 4), centralDisk = GetU16(f, 6);
    uint64_t onDisk = GetU16(f, 8), total = GetU16(f, 10);
    uint64_t centralSize = GetU32(f, 12), centralOffset = GetU32(f, 16);
    size_t commentLength = std::min<size_t>(GetU16(f, 20), f.size() - END_SIZE);
    a.comment = Slice(f, END_SIZE, commentLength);
    // The central directory ends where the end records begin.
    uint64_t directoryEnd = end;
    if (end >= ZIP64_LOCATOR_SIZE &&
        GetU32(src.Read(end - ZIP64_LOCATOR_SIZE, 4), 0) == SIG_ZIP64_LOCATOR) {
        // The ZIP64 end record is where the locator says, or (in an archive with bytes in
        // front) right before the locator.
        uint64_t locator = end - ZIP64_LOCATOR_SIZE;
        Bytes l = src.Read(locator, ZIP64_LOCATOR_SIZE);
        uint64_t record = GetU64(l, 8);
        if (record > locator || locator - record < ZIP64_END_SIZE ||
            GetU32(src.Read(record, 4), 0) != SIG_ZIP64_END)
            record = locator >= ZIP64_END_SIZE ? locator - ZIP64_END_SIZE : locator;
        if (GetU32(src.Read(record, 4), 0) != SIG_ZIP64_END)
            Refuse("damaged archive: no ZIP64 end record where its locator says");
        Bytes r = src.Read(record, ZIP64_END_SIZE);
        if (GetU32(l, 4) != 0 || GetU32(l, 16) > 1 || GetU32(r, 16) != 0 || GetU32(r, 20) != 0)
            Refuse("the archive is split over several files; seal a single-file archive");
        if (onDisk == MARK16) onDisk = GetU64(r, 24);
        if (total == MARK16) total = GetU64(r, 32);
        if (centralSize == MARK32) centralSize = GetU64(r, 40);
        if (centralOffset == MARK32) centralOffset = GetU64(r, 48);
        if (thisDisk == MARK16) thisDisk = 0;
        if (centralDisk == MARK16) centralDisk = 0;
        directoryEnd = record;
    }
    if (thisDisk != 0 || centralDisk != 0 || onDisk != total)
        Refuse("the archive is split over several files; seal a single-file archive");
    if (centralSize > directoryEnd) Refuse("damaged archive: the central directory does not fit");
    // Archives with bytes in front (an older self-extractor, say) keep offsets that count
    // from the archive's own start: the difference shifts every stored offset.
    uint64_t centralStart = directoryEnd - centralSize;
    if (centralOffset > centralStart) Refuse("damaged archive: bad central directory offset");
    uint64_t shift = centralStart - centralOffset;
    // Every entry takes at least a central header: a count beyond that is damage, not a
    // reason to reserve memory.
    if (total > centralSize / CENTRAL_SIZE)
        Refuse("damaged archive: the central directory is too small for its " +
               std::to_string(total) + " entries");
    end = directoryEnd;

    uint64_t at = centralStart;
    for (unsigned i = 0; i < total; i++) {
        Bytes f;
        if (at + CENTRAL_SIZE <= end) f = src.Read(at, CENTRAL_SIZE);
        if (f.empty() || GetU32(f, 0) != SIG_CENTRAL)
            Refuse("damaged archive: central directory entry " + std::to_string(i + 1) +
                   " is not where expected");
        ZipEntry e;
        e.madeBy = GetU16(f, 4);
        e.centralNeeded = GetU16(f, 6);
        e.centralFlags = GetU16(f, 8);
        e.method = GetU16(f, 10);
        e.centralTime = GetU16(f, 12);
        e.centralDate = GetU16(f, 14);
        e.crc = GetU32(f, 16);
        uint32_t csize = GetU32(f, 20), usize = GetU32(f, 24);
        e.compressedSize = csize;
        e.uncompressedSize = usize;
        uint16_t nameLength = GetU16(f, 28), extraLength = GetU16(f, 30),
                 commentLen = GetU16(f, 32), disk = GetU16(f, 34);
        e.internalAttributes = GetU16(f, 36);
        e.externalAttributes = GetU32(f, 38);
        uint64_t offset = GetU32(f, 42);
        if (at + CENTRAL_SIZE + nameLength + extraLength + commentLen > end)
            Refuse("damaged archive: central directory entry " + std::to_string(i + 1) +
                   " runs past the directory");
        Bytes variable = src.Read(at + CENTRAL_SIZE, (size_t)nameLength + extraLength + commentLen);
        e.centralName = Slice(variable, 0, nameLength);
        e.centralExtra = Slice(variable, nameLength, extraLength);
        e.comment = Slice(variable, (size_t)nameLength + extraLength, commentLen);
        at += CENTRAL_SIZE + nameLength + extraLength + commentLen;
        std::string name = Printable(e.centralName);
        Zip64Values z(e.centralExtra);
        uint64_t diskNumber = disk;
        z.Take(usize == MARK32, e.uncompressedSize);
        z.Take(csize == MARK32, e.compressedSize);
        z.Take(offset == MARK32, offset);
        z.Take(disk == MARK16, diskNumber, 4);
        if (!z.ok)
            Refuse("damaged archive: entry \"" + name + "\": its ZIP64 field is missing or too "
                   "short");
        e.centralExtra = WithoutZip64(e.centralExtra);
        if (nameLength > SEAL_NAME_LIMIT)
            Refuse("entry \"" + name + "\": the name has " + std::to_string(nameLength) +
                   " bytes; the self-extractor takes at most 200");
        if (e.method != 0 && e.method != 8 && e.method != METHOD_LZMA)
            Refuse("entry \"" + name + "\" uses compression method " + std::to_string(e.method) +
                   "; the self-extractor handles only stored (0), Deflate (8) and LZMA (14)");
        if (e.centralFlags & FLAG_STRONG)
            Refuse("entry \"" + name + "\" uses strong encryption; the self-extractor handles "
                   "only the traditional ZIP encryption");
        if (diskNumber != 0) Refuse("the archive is split over several files");
        e.localOffset = shift + offset;
        ReadLocalHeader(src, e, centralStart);
        CheckEntryName(e, a.warnings);
        a.entries.push_back(std::move(e));
    }
    if (at != end)
        a.warnings.push_back("the central directory is followed by " +
                             std::to_string(end - at) + " unexpected bytes; they are dropped");

    for (size_t i = 0; i < a.entries.size(); i++) a.fileOrder.push_back(i);
    std::stable_sort(a.fileOrder.begin(), a.fileOrder.end(), [&](size_t x, size_t y) {
        return a.entries[x].localOffset < a.entries[y].localOffset;
    });
    uint64_t previousEnd = 0, sum = 0;
    for (size_t i : a.fileOrder) {
        const ZipEntry &e = a.entries[i];
        if (e.localOffset < previousEnd)
            Refuse("damaged archive: entry \"" + Printable(e.centralName) + "\" overlaps the "
                   "one before it");
        previousEnd = e.dataOffset + e.compressedSize;
        sum = sum + e.uncompressedSize < sum ? UINT64_MAX : sum + e.uncompressedSize;
    }
    a.totalSize = sum;
    return a;
}

namespace {

// A ZIP64 field with the given values, in the order they are given.
std::string Zip64Extra(const std::vector<uint64_t> &values) {
    Bytes field;
    AppendU16(field, EXTRA_ZIP64);
    AppendU16(field, (uint16_t)(8 * values.size()));
    for (uint64_t v : values) {
        AppendU32(field, (uint32_t)v);
        AppendU32(field, (uint32_t)(v >> 32));
    }
    return std::string(field.begin(), field.end());
}

// One entry's local header, name and extra field. An entry of 4 GiB or more says so with
// both sizes all ones and a ZIP64 field holding them.
Bytes LocalHeader(const ZipEntry &e) {
    bool wide = NeedsZip64(e);
    std::string extra = wide ? Zip64Extra({e.uncompressedSize, e.compressedSize}) + e.localExtra
                             : e.localExtra;
    Bytes out;
    AppendU32(out, SIG_LOCAL);
    AppendU16(out, wide ? std::max(e.localNeeded, ZIP64_NEEDED) : e.localNeeded);
    AppendU16(out, e.localFlags);
    AppendU16(out, e.method);
    AppendU16(out, e.localTime);
    AppendU16(out, e.localDate);
    AppendU32(out, e.crc);
    AppendU32(out, wide ? MARK32 : (uint32_t)e.compressedSize);
    AppendU32(out, wide ? MARK32 : (uint32_t)e.uncompressedSize);
    AppendU16(out, (uint16_t)e.localName.size());
    AppendU16(out, (uint16_t)extra.size());
    out.insert(out.end(), e.localName.begin(), e.localName.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

void AppendDescriptor(Bytes &out, const ZipEntry &e);

// An entry's data as the input holds it, copied in pieces.
void CopyData(Sink &out, const ZipArchive &a, const ZipEntry &e, uint64_t &copied, uint64_t total) {
    if (e.compressedSize == 0) return;
    Bytes piece((size_t)std::min<uint64_t>(e.compressedSize, 1u << 20));
    for (uint64_t done = 0; done < e.compressedSize;) {
        size_t n = (size_t)std::min<uint64_t>(e.compressedSize - done, piece.size());
        a.source->Read(e.dataOffset + done, piece.data(), n);
        out.Write(piece.data(), n);
        done += n;
        copied += n;
        ShowProgress("writing", copied, total);
    }
}

// One entry's local header, data and (when flagged) data descriptor. A folder's file is
// packed on the way: its header goes out with provisional values (the compressed size taken
// as the file's size, which packing never exceeds, so the header keeps its length) and is
// written again once the data is.
void WriteLocalRecord(Sink &out, const ZipArchive &a, ZipEntry &e, uint64_t &copied, uint64_t total) {
    if (!e.packFrom.empty()) {
        e.compressedSize = e.uncompressedSize;
        uint64_t at = out.Position();
        Bytes provisional = LocalHeader(e);
        out.Write(provisional);
        if (!a.pack) Refuse("internal error: a folder's file without a way to pack it");
        a.pack(out, e, a.lzma);
        Bytes header = LocalHeader(e);
        if (header.size() != provisional.size()) Refuse("internal error: a local header changed its size");
        out.Patch(at, header.data(), header.size());
    } else {
        out.Write(LocalHeader(e));
        CopyData(out, a, e, copied, total);
    }
    if (e.localFlags & FLAG_DESCRIPTOR) {
        Bytes descriptor;
        AppendDescriptor(descriptor, e);
        out.Write(descriptor);
    }
}

void AppendDescriptor(Bytes &out, const ZipEntry &e) {
    // Always with its signature: the stub skips 16 bytes after the data (24 after an entry
    // with ZIP64 sizes, whose descriptor holds them as 8 bytes each).
    AppendU32(out, SIG_DESCRIPTOR);
    AppendU32(out, e.crc);
    if (NeedsZip64(e)) {
        AppendU32(out, (uint32_t)e.compressedSize);
        AppendU32(out, (uint32_t)(e.compressedSize >> 32));
        AppendU32(out, (uint32_t)e.uncompressedSize);
        AppendU32(out, (uint32_t)(e.uncompressedSize >> 32));
        return;
    }
    AppendU32(out, (uint32_t)e.compressedSize);
    AppendU32(out, (uint32_t)e.uncompressedSize);
}

void AppendCentralHeader(Bytes &out, const ZipEntry &e, uint64_t localOffset, uint16_t disk) {
    // Each value too large for its field is all ones there and follows in the ZIP64 field.
    std::vector<uint64_t> wide;
    if (e.uncompressedSize >= MARK32) wide.push_back(e.uncompressedSize);
    if (e.compressedSize >= MARK32) wide.push_back(e.compressedSize);
    if (localOffset >= MARK32) wide.push_back(localOffset);
    std::string extra = wide.empty() ? e.centralExtra : Zip64Extra(wide) + e.centralExtra;
    AppendU32(out, SIG_CENTRAL);
    AppendU16(out, e.madeBy);
    AppendU16(out, wide.empty() ? e.centralNeeded : std::max(e.centralNeeded, ZIP64_NEEDED));
    AppendU16(out, e.centralFlags);
    AppendU16(out, e.method);
    AppendU16(out, e.centralTime);
    AppendU16(out, e.centralDate);
    AppendU32(out, e.crc);
    AppendU32(out, (uint32_t)std::min<uint64_t>(e.compressedSize, MARK32));
    AppendU32(out, (uint32_t)std::min<uint64_t>(e.uncompressedSize, MARK32));
    AppendU16(out, (uint16_t)e.centralName.size());
    AppendU16(out, (uint16_t)extra.size());
    AppendU16(out, (uint16_t)e.comment.size());
    AppendU16(out, disk);
    AppendU16(out, e.internalAttributes);
    AppendU32(out, e.externalAttributes);
    AppendU32(out, (uint32_t)std::min<uint64_t>(localOffset, MARK32));
    out.insert(out.end(), e.centralName.begin(), e.centralName.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), e.comment.begin(), e.comment.end());
}

void AppendEndRecord(Bytes &out, uint16_t thisDisk, uint16_t centralDisk, uint16_t onDisk,
                     uint16_t total, uint32_t centralSize, uint32_t centralOffset,
                     const std::string &comment) {
    AppendU32(out, SIG_END);
    AppendU16(out, thisDisk);
    AppendU16(out, centralDisk);
    AppendU16(out, onDisk);
    AppendU16(out, total);
    AppendU32(out, centralSize);
    AppendU32(out, centralOffset);
    AppendU16(out, (uint16_t)comment.size());
    out.insert(out.end(), comment.begin(), comment.end());
}

uint32_t Offset32(uint64_t value) {
    if (value > 0x7FFFFFFF) Refuse("the sealed file would exceed 2 GiB, which the "
                                   "self-extractor cannot address; --split SIZE puts the "
                                   "archive's rest into parts beside the program");
    return (uint32_t)value;
}

}  // namespace

bool NeedsZip64(const ZipEntry &e) {
    return e.compressedSize >= MARK32 || e.uncompressedSize >= MARK32;
}

void AppendEndRecords(Bytes &out, uint64_t count, uint64_t centralSize, uint64_t centralOffset,
                      const std::string &comment) {
    if (count >= MARK16 || centralSize >= MARK32 || centralOffset >= MARK32) {
        uint64_t record = centralOffset + centralSize;
        AppendU32(out, SIG_ZIP64_END);
        AppendU32(out, (uint32_t)(ZIP64_END_SIZE - 12));  // its size after this field, as a u64
        AppendU32(out, 0);
        AppendU16(out, 45);  // made by: version 4.5
        AppendU16(out, ZIP64_NEEDED);
        AppendU32(out, 0);  // this disk
        AppendU32(out, 0);  // the central directory's disk
        for (uint64_t v : {count, count, centralSize, centralOffset}) {
            AppendU32(out, (uint32_t)v);
            AppendU32(out, (uint32_t)(v >> 32));
        }
        AppendU32(out, SIG_ZIP64_LOCATOR);
        AppendU32(out, 0);
        AppendU32(out, (uint32_t)record);
        AppendU32(out, (uint32_t)(record >> 32));
        AppendU32(out, 1);
    }
    uint16_t count16 = (uint16_t)std::min<uint64_t>(count, MARK16);
    AppendEndRecord(out, 0, 0, count16, count16, (uint32_t)std::min<uint64_t>(centralSize, MARK32),
                    (uint32_t)std::min<uint64_t>(centralOffset, MARK32), comment);
}

LaidStream LayArchiveTo(Sink &out, ZipArchive &a, uint32_t base, bool split) {
    uint64_t start = out.Position();
    // The place of what comes next: within 2 GiB of the file's start, unless the archive is
    // cut into a split set.
    auto here = [&]() {
        uint64_t value = (uint64_t)base + (out.Position() - start);
        return split ? value : Offset32(value);
    };
    uint64_t total = 0, copied = 0;
    for (const ZipEntry &e : a.entries)
        if (e.packFrom.empty()) total += e.compressedSize;
    std::vector<uint64_t> offsets(a.entries.size());
    for (size_t i : a.fileOrder) {
        offsets[i] = here();
        WriteLocalRecord(out, a, a.entries[i], copied, total);
        here();
    }
    uint64_t centralOffset = here();
    // The central directory goes out in pieces too: 200,000 entries take some 15 MB.
    Bytes central;
    uint64_t centralSize = 0;
    for (size_t i = 0; i < a.entries.size(); i++) {
        AppendCentralHeader(central, a.entries[i], offsets[i], 0);
        if (central.size() >= (1u << 20) || i + 1 == a.entries.size()) {
            out.Write(central);
            centralSize += central.size();
            central.clear();
        }
        here();
    }
    Bytes tail;
    AppendEndRecords(tail, a.entries.size(), centralSize, centralOffset, a.comment);
    out.Write(tail);
    LaidStream laid;
    laid.size = out.Position() - start;
    // Of a split set the end record lies in the last part; its place is not needed.
    laid.endRecord = split ? 0 : Offset32(laid.size - END_SIZE - a.comment.size());
    here();
    return laid;
}

LaidArchive LayArchive(const ZipArchive &archive, uint32_t base) {
    ZipArchive a = archive;
    MemorySink out;
    LaidStream stream = LayArchiveTo(out, a, base);
    LaidArchive laid;
    laid.bytes = std::move(out.bytes);
    laid.endRecord = stream.endRecord;
    return laid;
}

namespace {

// Fills disks one after another. Atomic pieces never straddle two disks; a piece that does
// not fit in what is left of a disk starts the next one.
struct DiskWriter {
    std::vector<Bytes> parts;
    uint64_t firstCapacity, capacity;

    uint64_t Capacity(size_t disk) const { return disk == 0 ? firstCapacity : capacity; }
    uint64_t Room() const { return Capacity(parts.size() - 1) - parts.back().size(); }
    void NewDisk() {
        if (parts.size() >= 0xFFFF) Refuse("the set would need more than 65535 disks");
        parts.emplace_back();
    }
    void Atomic(const uint8_t *data, size_t size, const char *what) {
        if (size > capacity) Refuse(std::string("the disk size is too small for ") + what);
        if (size > Room()) NewDisk();
        parts.back().insert(parts.back().end(), data, data + size);
    }
    // Data that may be cut anywhere, followed by a tail that must lie on the disk where the
    // data ends.
    void Splittable(const uint8_t *data, size_t size, const uint8_t *tail, size_t tailSize) {
        if (tailSize + 1 > capacity) Refuse("the disk size is too small");
        while (size + tailSize > Room()) {
            // Fill the disk with data; when the data would end here but its tail would not
            // fit, keep the last data byte back so that data end and tail share a disk.
            uint64_t room = Room();
            size_t take = size > room ? (size_t)room : (size > 0 ? size - 1 : 0);
            parts.back().insert(parts.back().end(), data, data + take);
            data += take;
            size -= take;
            NewDisk();
        }
        parts.back().insert(parts.back().end(), data, data + size);
        parts.back().insert(parts.back().end(), tail, tail + tailSize);
    }
};

}  // namespace

std::vector<Bytes> LaySpannedArchive(const ZipArchive &a, uint64_t firstCapacity,
                                     uint64_t capacity, bool firstPartPadded) {
    if (capacity < 64 || firstCapacity < 4) Refuse("the disk size is too small");
    if (a.entries.size() >= MARK16) Refuse("a spanned set holds at most 65534 entries");
    DiskWriter w{{}, firstCapacity, capacity};
    w.NewDisk();
    uint8_t marker[4] = {'P', 'K', 7, 8};
    w.Atomic(marker, 4, "the spanning marker");
    std::vector<uint32_t> offsets(a.entries.size());
    std::vector<uint16_t> disks(a.entries.size());
    for (size_t i : a.fileOrder) {
        const ZipEntry &e = a.entries[i];
        if (!e.packFrom.empty()) Refuse("internal error: a spanned set is laid from packed entries");
        Bytes record = LocalHeader(e);
        size_t at = record.size();
        record.resize(at + (size_t)e.compressedSize);
        a.source->Read(e.dataOffset, record.data() + at, (size_t)e.compressedSize);
        if (e.localFlags & FLAG_DESCRIPTOR) AppendDescriptor(record, e);
        size_t tail = (e.localFlags & FLAG_DESCRIPTOR) ? (NeedsZip64(e) ? 24 : 16) : 0;
        size_t headerSize = record.size() - (size_t)e.compressedSize - tail;
        // A whole entry that fits on one disk stays on one disk: the stub passes over skipped
        // data by seeking, which cannot follow the data onto the next disk.
        if (record.size() > w.Room() && record.size() <= capacity) w.NewDisk();
        // Zeros padding the first part are passed over between records but would be read as
        // data: there, data may only run on to the next disk at the very end of the part.
        if (firstPartPadded && w.parts.size() == 1 && record.size() > w.Room() &&
            headerSize + e.compressedSize <= w.Room())
            w.NewDisk();
        w.Atomic(record.data(), headerSize, "an entry's local header");
        offsets[i] = (uint32_t)(w.parts.back().size() - headerSize);
        disks[i] = (uint16_t)(w.parts.size() - 1);
        w.Splittable(record.data() + headerSize, e.compressedSize,
                     record.data() + headerSize + e.compressedSize, tail);
    }
    uint16_t centralDisk = 0;
    uint32_t centralOffset = 0, centralSize = 0;
    uint16_t onLastDisk = 0;
    for (size_t i = 0; i < a.entries.size(); i++) {
        Bytes header;
        AppendCentralHeader(header, a.entries[i], offsets[i], disks[i]);
        size_t before = w.parts.size();
        w.Atomic(header.data(), header.size(), "a central directory header");
        if (w.parts.size() != before) onLastDisk = 0;
        if (i == 0) {
            centralDisk = (uint16_t)(w.parts.size() - 1);
            centralOffset = (uint32_t)(w.parts.back().size() - header.size());
        }
        centralSize += (uint32_t)header.size();
        onLastDisk++;
    }
    if (a.entries.empty()) {
        centralDisk = (uint16_t)(w.parts.size() - 1);
        centralOffset = (uint32_t)w.parts.back().size();
    }
    Bytes endRecord;
    AppendEndRecord(endRecord, 0, 0, 0, 0, 0, 0, a.comment);
    size_t before = w.parts.size();
    w.Atomic(endRecord.data(), endRecord.size(), "the end record");
    if (w.parts.size() != before) onLastDisk = 0;
    Bytes &last = w.parts.back();
    size_t at = last.size() - endRecord.size();
    PutU16(last, at + 4, (uint16_t)(w.parts.size() - 1));
    PutU16(last, at + 6, centralDisk);
    PutU16(last, at + 8, onLastDisk);
    PutU16(last, at + 10, (uint16_t)a.entries.size());
    PutU32(last, at + 12, centralSize);
    PutU32(last, at + 16, centralOffset);
    return w.parts;
}

}  // namespace seal
