// Entry names in one clear form for the stub. The stub takes a name as UTF-8 when its local
// header has bit 11 (or a Unicode Path extra field) and as OEM text otherwise. Archives say
// the same thing in other ways, and this puts them into that one form before the archive is
// laid out again:
// - a Unicode Path extra field (0x7075, version 1) whose CRC-32 matches the name: its UTF-8
//   name becomes the entry's name, with bit 11, and the field is dropped;
// - a name written on Unix (version made by, host 3) that is well-formed UTF-8 and has bytes
//   above 0x7F, without bit 11: Info-ZIP zip writes names so in a UTF-8 locale; it gets bit 11;
// - a name from a DOS or Windows host without either mark stays OEM text, as it always was.
// A warning is given only where the encoding cannot be told: a Unix name with bytes above
// 0x7F that is no UTF-8 (some other locale's bytes), or a bit-11 name or a Unicode Path
// field that is no UTF-8 (the stub refuses such a name and stops the run).
#include <string>

#include "seal.h"

namespace seal {

namespace {

const uint16_t FLAG_UTF8 = 0x800;
const uint16_t EXTRA_UNICODE_PATH = 0x7075;
const int HOST_UNIX = 3;

bool HasHighBytes(const std::string &name) {
    for (unsigned char c : name)
        if (c >= 0x80) return true;
    return false;
}

std::string Shown(const std::string &name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// The Unicode Path field of an extra field whose CRC matches `name`; empty when there is none.
bool FindUnicodePath(const std::string &extra, const std::string &name, std::string &found) {
    size_t at = 0;
    uint32_t crc = Crc32((const uint8_t *)name.data(), name.size());
    while (at + 4 <= extra.size()) {
        uint16_t id = (uint16_t)((uint8_t)extra[at] | ((uint8_t)extra[at + 1] << 8));
        size_t size = (uint8_t)extra[at + 2] | ((uint8_t)extra[at + 3] << 8);
        if (at + 4 + size > extra.size()) return false;
        const char *data = extra.data() + at + 4;
        at += 4 + size;
        if (id != EXTRA_UNICODE_PATH || size < 5 || (uint8_t)data[0] != 1) continue;
        uint32_t stored = (uint32_t)(uint8_t)data[1] | ((uint32_t)(uint8_t)data[2] << 8) |
                          ((uint32_t)(uint8_t)data[3] << 16) | ((uint32_t)(uint8_t)data[4] << 24);
        if (stored != crc) continue;
        found.assign(data + 5, size - 5);
        return true;
    }
    return false;
}

// The extra field without its Unicode Path fields (a field that overruns is kept as it is).
std::string WithoutUnicodePath(const std::string &extra) {
    std::string out;
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = (uint16_t)((uint8_t)extra[at] | ((uint8_t)extra[at + 1] << 8));
        size_t size = (uint8_t)extra[at + 2] | ((uint8_t)extra[at + 3] << 8);
        if (at + 4 + size > extra.size()) break;
        if (id != EXTRA_UNICODE_PATH) out.append(extra, at, 4 + size);
        at += 4 + size;
    }
    out.append(extra, at, std::string::npos);
    return out;
}

void MarkUtf8(ZipEntry &e, const std::string &name) {
    e.localName = name;
    e.centralName = name;
    e.localFlags |= FLAG_UTF8;
    e.centralFlags |= FLAG_UTF8;
}

}  // namespace

bool IsWellFormedUtf8(const std::string &text) {
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char lead = (unsigned char)text[i++];
        if (lead < 0x80) continue;
        int more;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) more = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        for (int k = 0; k < more; k++, i++) {
            if (i >= n) return false;
            unsigned char c = (unsigned char)text[i];
            if (c < (k ? 0x80 : low) || c > (k ? 0xBF : high)) return false;
        }
    }
    return true;
}

void NormaliseNames(ZipArchive &archive) {
    for (ZipEntry &e : archive.entries) {
        std::string unicode;
        bool field = FindUnicodePath(e.localExtra, e.localName, unicode) ||
                     FindUnicodePath(e.centralExtra, e.centralName, unicode);
        if (field && IsWellFormedUtf8(unicode) && unicode.find('\0') == std::string::npos &&
            unicode.size() <= SEAL_NAME_LIMIT) {
            MarkUtf8(e, unicode);
            e.localExtra = WithoutUnicodePath(e.localExtra);
            e.centralExtra = WithoutUnicodePath(e.centralExtra);
            continue;
        }
        // A field the name no longer fits (too long for a header) is left for the stub.
        if (field && IsWellFormedUtf8(unicode)) continue;
        if (field) {
            archive.warnings.push_back("entry \"" + Shown(e.localName) + "\" has a Unicode Path "
                                       "field that is not UTF-8; the self-extractor will refuse it");
            continue;
        }
        if (!HasHighBytes(e.localName)) continue;
        bool marked = (e.localFlags & FLAG_UTF8) != 0;
        bool utf8 = IsWellFormedUtf8(e.localName);
        if (marked) {
            if (!utf8)
                archive.warnings.push_back("entry \"" + Shown(e.localName) + "\" is marked as "
                                           "a UTF-8 name but is not UTF-8; the self-extractor "
                                           "will refuse it");
            else
                MarkUtf8(e, e.localName);  // the central directory says so too
            continue;
        }
        if ((e.madeBy >> 8) != HOST_UNIX) continue;  // OEM text, as DOS and Windows write it
        if (utf8)
            MarkUtf8(e, e.localName);
        else
            archive.warnings.push_back("entry \"" + Shown(e.localName) + "\" was named on Unix "
                                       "in an encoding that cannot be told (not UTF-8); the "
                                       "self-extractor will take it as OEM text");
    }
}

}  // namespace seal
