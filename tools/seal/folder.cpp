// Zipping a folder in the builder itself, with libdeflate at its strongest level: no outside
// program, and the same archive bytes on every platform the builder runs on.
#include <algorithm>
#include <ctime>

#include "files.h"
#include "libdeflate.h"
#include "seal.h"

namespace seal {

namespace {

const int STRONGEST = 12;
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
            if (e.size >= 0xFFFFFFFFull)
                Refuse(full + " has " + std::to_string(e.size) + " bytes; a file in the "
                       "archive holds less than 4 GiB");
            item.name = prefix + e.name;
            item.size = e.size;
            items.push_back(item);
        } else {
            warnings.push_back(full + " is not a regular file; left out");
        }
        if (items.size() > 0xFFFF) Refuse("the folder holds more than 65535 files and folders");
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

struct Written {
    uint16_t needed, flags, method, time, date;
    uint32_t crc, compressedSize, size, offset, attributes;
    std::string name;
};

void AppendHeader(Bytes &out, const Written &w, bool central) {
    AppendU32(out, central ? 0x02014B50 : 0x04034B50);
    if (central) AppendU16(out, MADE_BY);
    AppendU16(out, w.needed);
    AppendU16(out, w.flags);
    AppendU16(out, w.method);
    AppendU16(out, w.time);
    AppendU16(out, w.date);
    AppendU32(out, w.crc);
    AppendU32(out, w.compressedSize);
    AppendU32(out, w.size);
    AppendU16(out, (uint16_t)w.name.size());
    AppendU16(out, 0);  // no extra field
    if (central) {
        AppendU16(out, 0);  // comment
        AppendU16(out, 0);  // disk
        AppendU16(out, 0);  // internal attributes
        AppendU32(out, w.attributes);
        AppendU32(out, w.offset);
    }
    out.insert(out.end(), w.name.begin(), w.name.end());
}

}  // namespace

Bytes ZipFolder(const std::string &folder, std::vector<std::string> &warnings, bool lzma) {
    std::vector<Item> items;
    Collect(folder, "", items, warnings);
    if (items.empty()) Refuse("the folder " + folder + " holds nothing to zip");
    uint64_t total = 0;
    for (const Item &i : items) total += i.size;

    struct libdeflate_compressor *compressor = libdeflate_alloc_compressor(STRONGEST);
    if (!compressor) Refuse("out of memory");
    Bytes out, central, packed;
    std::vector<Written> written;
    uint64_t done = 0;
    try {
        for (const Item &item : items) {
            Written w{};
            w.name = item.name;
            w.flags = IsAscii(item.name) ? 0 : IsUtf8(item.name) ? FLAG_UTF8 : 0;
            DosTime(item.modified, w.time, w.date);
            w.offset = (uint32_t)out.size();
            w.attributes = item.folder ? ATTRIBUTE_FOLDER : ATTRIBUTE_ARCHIVE;
            Bytes data;
            if (!item.folder) data = ReadWhole(item.path, "file");
            if (data.size() >= 0xFFFFFFFFull)
                Refuse(item.path + " grew beyond 4 GiB while it was read");
            w.size = (uint32_t)data.size();
            w.crc = libdeflate_crc32(0, data.data(), data.size());
            w.method = 0;
            w.needed = 10;
            const Bytes *stored = &data;
            if (!data.empty() && lzma) {
                if (LzmaPack(data, packed) && packed.size() < data.size()) {
                    stored = &packed;
                    w.method = METHOD_LZMA;
                    w.needed = 63;
                }
            } else if (!data.empty()) {
                packed.resize(libdeflate_deflate_compress_bound(compressor, data.size()));
                size_t n = libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                                       packed.data(), packed.size());
                if (n != 0 && n < data.size()) {
                    packed.resize(n);
                    stored = &packed;
                    w.method = 8;
                    w.needed = 20;
                }
            }
            w.compressedSize = (uint32_t)stored->size();
            if (out.size() + 30 + w.name.size() + stored->size() > 0x7FFFFFFF)
                Refuse("the folder " + folder + " zips to more than 2 GiB, which the "
                       "self-extractor cannot address");
            AppendHeader(out, w, false);
            out.insert(out.end(), stored->begin(), stored->end());
            written.push_back(w);
            done += item.size;
            ShowProgress("zipping", done, total);
        }
    } catch (...) {
        libdeflate_free_compressor(compressor);
        throw;
    }
    libdeflate_free_compressor(compressor);
    uint32_t centralOffset = (uint32_t)out.size();
    for (const Written &w : written) AppendHeader(central, w, true);
    out.insert(out.end(), central.begin(), central.end());
    AppendEndRecords(out, written.size(), central.size(), centralOffset, "");
    return out;
}

}  // namespace seal
