// Zipping a folder in the builder itself: no outside program, and the same archive bytes on
// every platform the builder runs on. Files are read and packed one at a time, in pieces,
// while the archive is laid: libdeflate at its strongest level for files that may be held
// whole, zlib's deflate for larger ones (libdeflate packs only whole buffers).
#include <algorithm>
#include <cstring>
#include <ctime>

#include "files.h"
#include "libdeflate.h"
#include "seal.h"
#include "zlib.h"

namespace seal {

namespace {

const int STRONGEST = 12;
const int ZLIB_STRONGEST = 9;
const size_t PIECE = 1u << 20;
const uint16_t FLAG_UTF8 = 0x800;
const uint16_t MADE_BY = 20;  // ZIP 2.0, MS-DOS attributes: the same from every platform
const uint32_t ATTRIBUTE_FOLDER = 0x10, ATTRIBUTE_ARCHIVE = 0x20;

[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

struct Item {
    std::string name;  // in the archive
    std::string path;  // on disk
    bool folder = false;
    uint64_t size = 0;
    time_t modified = 0;
};

bool IsUtf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || i + more >= text.size()) return false;
        for (int k = 1; k <= more; k++)
            if (((unsigned char)text[i + k] & 0xC0) != 0x80) return false;
        i += (size_t)more + 1;
    }
    return true;
}

bool IsAscii(const std::string &text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Every folder and file below `path`, depth first, each folder's entries in byte order.
void Collect(const std::string &path, const std::string &prefix, std::vector<Item> &items,
             std::vector<std::string> &warnings) {
    std::vector<FolderEntry> entries = ListFolder(path);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry &a, const FolderEntry &b) { return a.name < b.name; });
    for (const FolderEntry &e : entries) {
        std::string full = path + "/" + e.name;
        Item item;
        item.path = full;
        item.modified = e.modified;
        if (e.directory) {
            // A link to a folder may lead back up the tree: its files are left out.
            if (e.link) {
                warnings.push_back(full + " is a link to a folder; left out");
                continue;
            }
            item.name = prefix + e.name + "/";
            item.folder = true;
            items.push_back(item);
            Collect(full, item.name, items, warnings);
        } else if (e.regular) {
            item.name = prefix + e.name;
            item.size = e.size;
            items.push_back(item);
        } else {
            warnings.push_back(full + " is not a regular file; left out");
        }
    }
}

void DosTime(time_t t, uint16_t &time, uint16_t &date) {
    t = (t + 1) & ~(time_t)1;  // DOS times count in two seconds: round up, as zip does
    struct tm *local = std::localtime(&t);
    if (!local || local->tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;  // 1980-01-01, the earliest a DOS date holds
        return;
    }
    if (local->tm_year > 207) {
        time = (23 << 11) | (59 << 5) | 29;
        date = (127 << 9) | (12 << 5) | 31;
        return;
    }
    time = (uint16_t)(local->tm_hour << 11 | local->tm_min << 5 | local->tm_sec / 2);
    date = (uint16_t)((local->tm_year - 80) << 9 | (local->tm_mon + 1) << 5 | local->tm_mday);
}

// Bytes read from the folder's files so far, against their listed sizes: the progress shown.
uint64_t zipped = 0, zipTotal = 0;

[[noreturn]] void Changed(const std::string &path) { Refuse(ChangedWhileRead(path)); }

// Reads a file in pieces from its start, exactly `size` bytes, and checks that no more follow.
struct Reader {
    const Source &file;
    const std::string &path;
    uint64_t size, done = 0;
    uint32_t crc = 0;
    Bytes piece;

    Reader(const Source &file, const std::string &path, uint64_t size)
        : file(file), path(path), size(size), piece((size_t)std::min<uint64_t>(std::max<uint64_t>(size, 1), PIECE)) {}
    // The next piece (empty at the end); its bytes are counted in the CRC.
    size_t Next(bool counted) {
        size_t n = (size_t)std::min<uint64_t>(size - done, piece.size());
        if (n == 0) {
            if (file.ReadSome(done, piece.data(), 1) != 0) Changed(path);
            return 0;
        }
        if (file.ReadSome(done, piece.data(), n) != n) Changed(path);
        crc = libdeflate_crc32(crc, piece.data(), n);
        done += n;
        if (counted) {
            zipped += n;
            ShowProgress("zipping", zipped, zipTotal);
        }
        return n;
    }
};

// The file stored, read once more from its start: it must still be what was packed.
void WriteStored(Sink &out, const Source &file, const std::string &path, uint64_t size, uint32_t crc) {
    Reader again(file, path, size);
    while (size_t n = again.Next(false)) out.Write(again.piece.data(), n);
    if (again.crc != crc) Changed(path);
}

// A file too large to hold, through zlib's deflate; returns its CRC.
uint32_t DeflateStream(Sink &out, const Source &file, const std::string &path, uint64_t size) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, ZLIB_STRONGEST, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        Refuse("out of memory");
    Bytes packed(PIECE);
    Reader reader(file, path, size);
    try {
        for (;;) {
            size_t n = reader.Next(true);
            z.next_in = reader.piece.data();
            z.avail_in = (uInt)n;
            int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            int result;
            do {
                z.next_out = packed.data();
                z.avail_out = (uInt)packed.size();
                result = deflate(&z, flush);
                if (result == Z_STREAM_ERROR) Refuse("the Deflate encoder failed on " + path);
                out.Write(packed.data(), packed.size() - z.avail_out);
            } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
            if (n == 0) break;
        }
    } catch (...) {
        deflateEnd(&z);
        throw;
    }
    deflateEnd(&z);
    return reader.crc;
}

void CountPiece(void *context, const uint8_t *data, size_t size) {
    uint32_t &crc = *(uint32_t *)context;
    crc = libdeflate_crc32(crc, data, size);
    zipped += size;
    ShowProgress("zipping", zipped, zipTotal);
}

}  // namespace

std::string ChangedWhileRead(const std::string &path) {
    return path + " changed while it was read; seal the folder again once nothing writes to it";
}

ZipArchive FolderArchive(const std::string &folder, std::vector<std::string> &warnings, bool lzma) {
    std::vector<Item> items;
    Collect(folder, "", items, warnings);
    if (items.empty()) Refuse("the folder " + folder + " holds nothing to zip");
    ZipArchive a;
    a.lzma = lzma;
    a.pack = PackEntryData;
    for (const Item &item : items) {
        ZipEntry e;
        e.madeBy = MADE_BY;
        e.localFlags = e.centralFlags = IsAscii(item.name) ? 0 : IsUtf8(item.name) ? FLAG_UTF8 : 0;
        DosTime(item.modified, e.localTime, e.localDate);
        e.centralTime = e.localTime;
        e.centralDate = e.localDate;
        e.localNeeded = e.centralNeeded = 10;
        e.externalAttributes = item.folder ? ATTRIBUTE_FOLDER : ATTRIBUTE_ARCHIVE;
        e.localName = e.centralName = item.name;
        e.uncompressedSize = e.compressedSize = item.size;
        if (!item.folder) e.packFrom = item.path;
        CheckEntryName(e, a.warnings);
        a.fileOrder.push_back(a.entries.size());
        a.entries.push_back(e);
        a.totalSize += item.size;
    }
    zipped = 0;
    zipTotal = a.totalSize;
    return a;
}

// Small files are packed whole, as they always were (the same bytes as before); a file too
// large to hold is streamed, and when its packed form comes out no smaller than the file it
// is written again, stored, over what was packed.
void PackEntryData(Sink &out, ZipEntry &e, bool lzma) {
    std::shared_ptr<Source> file = OpenSource(e.packFrom, "file");
    const std::string &path = e.packFrom;
    uint64_t size = e.uncompressedSize;
    if (file->Size() != size) Changed(path);
    uint64_t start = out.Position();
    e.method = 0;
    e.localNeeded = e.centralNeeded = 10;
    if (size <= PACK_WHOLE_LIMIT) {
        Bytes data;
        data.reserve((size_t)size);
        Reader reader(*file, path, size);
        while (size_t n = reader.Next(true)) data.insert(data.end(), reader.piece.begin(), reader.piece.begin() + n);
        e.crc = reader.crc;
        Bytes packed;
        const Bytes *stored = &data;
        if (!data.empty() && lzma) {
            if (LzmaPack(data, packed) && packed.size() < data.size()) {
                stored = &packed;
                e.method = METHOD_LZMA;
            }
        } else if (!data.empty()) {
            // One compressor for the whole run: it takes a few megabytes to make.
            static struct libdeflate_compressor *compressor = libdeflate_alloc_compressor(STRONGEST);
            if (!compressor) Refuse("out of memory");
            packed.resize(libdeflate_deflate_compress_bound(compressor, data.size()));
            size_t n = libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                                   packed.data(), packed.size());
            if (n != 0 && n < data.size()) {
                packed.resize(n);
                stored = &packed;
                e.method = 8;
            }
        }
        out.Write(*stored);
    } else {
        if (lzma) {
            e.crc = 0;
            if (!LzmaPackStream(*file, path, size, out, CountPiece, &e.crc))
                Refuse("the LZMA encoder failed on " + path);
            e.method = METHOD_LZMA;
        } else {
            e.crc = DeflateStream(out, *file, path, size);
            e.method = 8;
        }
        if (out.Position() - start >= size) {
            out.Rewind(start);
            WriteStored(out, *file, path, size, e.crc);
            e.method = 0;
        }
    }
    e.compressedSize = out.Position() - start;
    e.localNeeded = e.centralNeeded = e.method == METHOD_LZMA ? 63 : e.method == 8 ? 20 : 10;
}

Bytes ZipFolder(const std::string &folder, std::vector<std::string> &warnings, bool lzma) {
    ZipArchive a = FolderArchive(folder, warnings, lzma);
    return LayArchive(a, 0).bytes;
}

}  // namespace seal
