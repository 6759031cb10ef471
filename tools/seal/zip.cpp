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
const size_t LOCAL_SIZE = 30, CENTRAL_SIZE = 46, END_SIZE = 22;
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

bool HasZip64Extra(const std::string &extra) {
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        uint16_t id = (uint16_t)((uint8_t)extra[i] | ((uint8_t)extra[i + 1] << 8));
        uint16_t size = (uint16_t)((uint8_t)extra[i + 2] | ((uint8_t)extra[i + 3] << 8));
        if (id == EXTRA_ZIP64) return true;
        i += 4 + (size_t)size;
    }
    return false;
}

// The end record: the last "PK\5\6" whose comment reaches exactly to the end of the file.
size_t FindEndRecord(const Bytes &f) {
    if (f.size() < END_SIZE) Refuse("not a ZIP archive (too short for an end record)");
    size_t lowest = f.size() > END_SIZE + 0xFFFF ? f.size() - END_SIZE - 0xFFFF : 0;
    for (size_t at = f.size() - END_SIZE + 1; at-- > lowest;) {
        if (GetU32(f, at) == SIG_END && at + END_SIZE + GetU16(f, at + 20) == f.size())
            return at;
    }
    for (size_t at = f.size() - END_SIZE + 1; at-- > lowest;) {
        if (GetU32(f, at) == SIG_END) return at;  // trailing bytes after the comment
    }
    Refuse("not a ZIP archive (no end of central directory record)");
}

std::string Slice(const Bytes &f, uint64_t at, uint64_t size) {
    return std::string((const char *)f.data() + at, (size_t)size);
}

void ReadLocalHeader(const Bytes &f, ZipEntry &e, uint64_t centralStart) {
    uint64_t at = e.localOffset;
    if (at + LOCAL_SIZE > centralStart || GetU32(f, at) != SIG_LOCAL)
        Refuse("entry \"" + Printable(e.centralName) + "\": no local header where the central "
               "directory says");
    e.localNeeded = GetU16(f, at + 4);
    e.localFlags = GetU16(f, at + 6);
    uint16_t method = GetU16(f, at + 8);
    e.localTime = GetU16(f, at + 10);
    e.localDate = GetU16(f, at + 12);
    uint32_t crc = GetU32(f, at + 14), csize = GetU32(f, at + 18), usize = GetU32(f, at + 22);
    uint16_t nameLength = GetU16(f, at + 26), extraLength = GetU16(f, at + 28);
    e.dataOffset = at + LOCAL_SIZE + nameLength + extraLength;
    if (e.dataOffset + e.compressedSize > centralStart)
        Refuse("entry \"" + Printable(e.centralName) + "\": its data runs into the central "
               "directory");
    e.localName = Slice(f, at + LOCAL_SIZE, nameLength);
    e.localExtra = Slice(f, at + LOCAL_SIZE + nameLength, extraLength);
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
    if (HasZip64Extra(e.localExtra) || csize == 0xFFFFFFFF || usize == 0xFFFFFFFF)
        Refuse("entry \"" + name + "\" uses ZIP64, which the self-extractor cannot read");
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
    ZipArchive a;
    a.file = std::move(file);
    const Bytes &f = a.file;
    size_t end = FindEndRecord(f);
    if (end >= 20 && GetU32(f, end - 20) == SIG_ZIP64_LOCATOR)
        Refuse("the archive uses ZIP64, which the self-extractor cannot read");
    uint16_t thisDisk = GetU16(f, end + 4), centralDisk = GetU16(f, end + 6);
    uint16_t onDisk = GetU16(f, end + 8), total = GetU16(f, end + 10);
    uint32_t centralSize = GetU32(f, end + 12), centralOffset = GetU32(f, end + 16);
    if (total == 0xFFFF || centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF)
        Refuse("the archive uses ZIP64, which the self-extractor cannot read");
    if (thisDisk != 0 || centralDisk != 0 || onDisk != total)
        Refuse("the archive is split over several files; seal a single-file archive");
    size_t commentLength = std::min<size_t>(GetU16(f, end + 20), f.size() - end - END_SIZE);
    a.comment = Slice(f, end + END_SIZE, commentLength);
    if (centralSize > end) Refuse("damaged archive: the central directory does not fit");
    // Archives with bytes in front (an older self-extractor, say) keep offsets that count
    // from the archive's own start: the difference shifts every stored offset.
    uint64_t centralStart = end - centralSize;
    if (centralOffset > centralStart) Refuse("damaged archive: bad central directory offset");
    uint64_t shift = centralStart - centralOffset;

    uint64_t at = centralStart;
    for (unsigned i = 0; i < total; i++) {
        if (at + CENTRAL_SIZE > end || GetU32(f, at) != SIG_CENTRAL)
            Refuse("damaged archive: central directory entry " + std::to_string(i + 1) +
                   " is not where expected");
        ZipEntry e;
        e.madeBy = GetU16(f, at + 4);
        e.centralNeeded = GetU16(f, at + 6);
        e.centralFlags = GetU16(f, at + 8);
        e.method = GetU16(f, at + 10);
        e.centralTime = GetU16(f, at + 12);
        e.centralDate = GetU16(f, at + 14);
        e.crc = GetU32(f, at + 16);
        e.compressedSize = GetU32(f, at + 20);
        e.uncompressedSize = GetU32(f, at + 24);
        uint16_t nameLength = GetU16(f, at + 28), extraLength = GetU16(f, at + 30),
                 commentLen = GetU16(f, at + 32), disk = GetU16(f, at + 34);
        e.internalAttributes = GetU16(f, at + 36);
        e.externalAttributes = GetU32(f, at + 38);
        uint32_t offset = GetU32(f, at + 42);
        if (at + CENTRAL_SIZE + nameLength + extraLength + commentLen > end)
            Refuse("damaged archive: central directory entry " + std::to_string(i + 1) +
                   " runs past the directory");
        e.centralName = Slice(f, at + CENTRAL_SIZE, nameLength);
        e.centralExtra = Slice(f, at + CENTRAL_SIZE + nameLength, extraLength);
        e.comment = Slice(f, at + CENTRAL_SIZE + nameLength + extraLength, commentLen);
        at += CENTRAL_SIZE + nameLength + extraLength + commentLen;
        std::string name = Printable(e.centralName);
        if (e.compressedSize == 0xFFFFFFFF || e.uncompressedSize == 0xFFFFFFFF ||
            offset == 0xFFFFFFFF || disk == 0xFFFF || HasZip64Extra(e.centralExtra))
            Refuse("entry \"" + name + "\" uses ZIP64, which the self-extractor cannot read");
        if (nameLength > SEAL_NAME_LIMIT)
            Refuse("entry \"" + name + "\": the name has " + std::to_string(nameLength) +
                   " bytes; the self-extractor takes at most 200");
        if (e.method != 0 && e.method != 8 && e.method != METHOD_LZMA)
            Refuse("entry \"" + name + "\" uses compression method " + std::to_string(e.method) +
                   "; the self-extractor handles only stored (0), Deflate (8) and LZMA (14)");
        if (e.centralFlags & FLAG_STRONG)
            Refuse("entry \"" + name + "\" uses strong encryption; the self-extractor handles "
                   "only the traditional ZIP encryption");
        if (disk != 0) Refuse("the archive is split over several files");
        e.localOffset = shift + offset;
        ReadLocalHeader(f, e, centralStart);
        // The self-extractor walks the local names, each up to a NUL in it.
        std::string walked = e.localName.substr(0, e.localName.find('\0'));
        std::string reason = UnsafeNameReason(walked);
        if (!reason.empty())
            a.warnings.push_back("entry \"" + Printable(walked) + "\": the name " + reason +
                                 "; the self-extractor stops at it with \"unsafe name\"");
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
        sum += e.uncompressedSize;
    }
    if (sum > 0xFFFFFFFFu) {
        a.warnings.push_back("the entries hold more than 4 GiB in all; progress figures will "
                             "be off");
        sum = 0xFFFFFFFFu;
    }
    a.totalSize = (uint32_t)sum;
    return a;
}

namespace {

// One entry's local header, name, extra field, data and (when flagged) data descriptor.
void AppendLocalRecord(Bytes &out, const ZipArchive &a, const ZipEntry &e) {
    AppendU32(out, SIG_LOCAL);
    AppendU16(out, e.localNeeded);
    AppendU16(out, e.localFlags);
    AppendU16(out, e.method);
    AppendU16(out, e.localTime);
    AppendU16(out, e.localDate);
    AppendU32(out, e.crc);
    AppendU32(out, e.compressedSize);
    AppendU32(out, e.uncompressedSize);
    AppendU16(out, (uint16_t)e.localName.size());
    AppendU16(out, (uint16_t)e.localExtra.size());
    out.insert(out.end(), e.localName.begin(), e.localName.end());
    out.insert(out.end(), e.localExtra.begin(), e.localExtra.end());
    out.insert(out.end(), a.file.begin() + (long)e.dataOffset,
               a.file.begin() + (long)(e.dataOffset + e.compressedSize));
}

void AppendDescriptor(Bytes &out, const ZipEntry &e) {
    // Always with its signature: the stub skips 16 bytes after the data.
    AppendU32(out, SIG_DESCRIPTOR);
    AppendU32(out, e.crc);
    AppendU32(out, e.compressedSize);
    AppendU32(out, e.uncompressedSize);
}

void AppendCentralHeader(Bytes &out, const ZipEntry &e, uint32_t localOffset, uint16_t disk) {
    AppendU32(out, SIG_CENTRAL);
    AppendU16(out, e.madeBy);
    AppendU16(out, e.centralNeeded);
    AppendU16(out, e.centralFlags);
    AppendU16(out, e.method);
    AppendU16(out, e.centralTime);
    AppendU16(out, e.centralDate);
    AppendU32(out, e.crc);
    AppendU32(out, e.compressedSize);
    AppendU32(out, e.uncompressedSize);
    AppendU16(out, (uint16_t)e.centralName.size());
    AppendU16(out, (uint16_t)e.centralExtra.size());
    AppendU16(out, (uint16_t)e.comment.size());
    AppendU16(out, disk);
    AppendU16(out, e.internalAttributes);
    AppendU32(out, e.externalAttributes);
    AppendU32(out, localOffset);
    out.insert(out.end(), e.centralName.begin(), e.centralName.end());
    out.insert(out.end(), e.centralExtra.begin(), e.centralExtra.end());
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
                                   "self-extractor cannot address");
    return (uint32_t)value;
}

}  // namespace

LaidArchive LayArchive(const ZipArchive &a, uint32_t base) {
    LaidArchive laid;
    Bytes &out = laid.bytes;
    std::vector<uint32_t> offsets(a.entries.size());
    for (size_t i : a.fileOrder) {
        const ZipEntry &e = a.entries[i];
        offsets[i] = Offset32((uint64_t)base + out.size());
        AppendLocalRecord(out, a, e);
        if (e.localFlags & FLAG_DESCRIPTOR) AppendDescriptor(out, e);
        Offset32((uint64_t)base + out.size());
    }
    uint32_t centralOffset = Offset32((uint64_t)base + out.size());
    for (size_t i = 0; i < a.entries.size(); i++)
        AppendCentralHeader(out, a.entries[i], offsets[i], 0);
    uint32_t centralSize = (uint32_t)((uint64_t)base + out.size() - centralOffset);
    laid.endRecord = Offset32(out.size());
    Offset32((uint64_t)base + out.size());
    uint16_t count = (uint16_t)a.entries.size();
    AppendEndRecord(out, 0, 0, count, count, centralSize, centralOffset, a.comment);
    Offset32((uint64_t)base + out.size());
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
    DiskWriter w{{}, firstCapacity, capacity};
    w.NewDisk();
    uint8_t marker[4] = {'P', 'K', 7, 8};
    w.Atomic(marker, 4, "the spanning marker");
    std::vector<uint32_t> offsets(a.entries.size());
    std::vector<uint16_t> disks(a.entries.size());
    for (size_t i : a.fileOrder) {
        const ZipEntry &e = a.entries[i];
        Bytes record;
        AppendLocalRecord(record, a, e);
        if (e.localFlags & FLAG_DESCRIPTOR) AppendDescriptor(record, e);
        size_t headerSize = LOCAL_SIZE + e.localName.size() + e.localExtra.size();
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
        size_t tail = record.size() - headerSize - e.compressedSize;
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
