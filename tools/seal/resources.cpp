// The packager's icon and version information in the sealed file. The stub's resources are
// read into a list, the icon and version entries replaced, and the whole tree laid out again
// in a section of its own placed after the stub's sections (and before `_kestro_`); the
// resource directory entry of the PE header points at it. The stub's own code and its .rsrc
// section stay byte for byte as they were.
#include <algorithm>
#include <cstring>

#include "seal.h"

namespace seal {

namespace {

// Byte offsets counted from the start of the optional header. Directory entries start at 96 and
// are 8 bytes each (RVA, then size). Index 2 is the resource directory.
const uint32_t SECTION_HEADER_SIZE = 40;
const uint32_t OPT_SIZE_OF_INITIALIZED_DATA = 8, OPT_SIZE_OF_IMAGE = 56,
               OPT_DIRECTORY_COUNT = 92, OPT_DIRECTORIES = 96;
const uint32_t RESOURCE_DIRECTORY = 2;
const uint32_t RESOURCE_CHARACTERISTICS = 0x40000040;  // initialized data, readable
const char RESOURCE_SECTION_NAME[8] = {'.', 'r', 's', 'r', 'c', '2', 0, 0};
const uint16_t LANG_NEUTRAL_DEFAULT = 0x0409;  // US English, the usual language of a stub

// Every refusal leaves through a Failure exception, so no caller receives a partly built result.
[[noreturn]] void Refuse(const std::string &message) { throw Failure{message}; }

// Rounds up to a multiple of `alignment`, which must not be 0. For example, AlignUp(0x1234, 0x200)
// gives 0x1433 / 0x200 = 10, and 10 * 0x200 = 0x1400.
uint64_t AlignUp(uint64_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The optional header follows the 4-byte PE signature and the 20-byte file header.
uint32_t OptionalHeader(const StubImage &s) { return s.peOffset + 24; }

// File offset of an RVA inside one of the image's sections, or 0 when none holds `size`
// bytes there.
uint64_t FileOffsetOf(const StubImage &s, uint32_t rva, uint32_t size) {
    // Only a section's raw data counts. An RVA in the part of a section that exists only in memory
    // is not found, because it has no bytes in the file.
    for (unsigned i = 0; i < s.sectionCount; i++) {
        uint32_t h = s.sectionTable + i * SECTION_HEADER_SIZE;
        uint32_t va = GetU32(s.file, h + 12), rawSize = GetU32(s.file, h + 16),
                 raw = GetU32(s.file, h + 20);
        if (rva >= va && (uint64_t)rva + size <= (uint64_t)va + rawSize)
            return (uint64_t)raw + (rva - va);
    }
    // 0 serves as "not found", since offset 0 is the start of the file's headers.
    return 0;
}

struct TreeReader {
    const StubImage &stub;
    uint64_t base;  // file offset of the root directory
    uint32_t rva;   // its RVA
    uint32_t size;  // of the whole resource directory
    std::vector<Resource> found;

    // Offsets here count from the resource directory's start. The limit is the directory size from
    // the data directory entry, not the file size.
    void Need(uint64_t offset, uint64_t length) {
        if (offset + length > size) Refuse("the stub's resource directory is damaged");
    }
    ResourceName NameAt(uint32_t field) {
        ResourceName n;
        // With the high bit set, the low 31 bits give the offset of a string: a 16-bit length
        // followed by that many UTF-16 units, with no terminator. Without the high bit, the field
        // is a number.
        if (field & 0x80000000u) {
            uint32_t at = field & 0x7FFFFFFFu;
            Need(at, 2);
            uint16_t length = GetU16(stub.file, base + at);
            // The length is checked first, then the characters. For example, length 5 needs 2 + 10
            // = 12 bytes.
            Need(at, 2 + 2ull * length);
            for (uint16_t i = 0; i < length; i++)
                n.text.push_back((char16_t)GetU16(stub.file, base + at + 2 + 2 * i));
        } else {
            n.id = (uint16_t)field;
        }
        return n;
    }
    // Three levels: type, name, language.
    void Walk(uint32_t at, int level, Resource partial) {
        Need(at, 16);
        // The header counts named entries at +12 and numbered entries at +14. All entries follow
        // the 16-byte header, 8 bytes each.
        unsigned count = (unsigned)GetU16(stub.file, base + at + 12) + GetU16(stub.file, base + at + 14);
        Need(at + 16, 8ull * count);
        for (unsigned i = 0; i < count; i++) {
            uint64_t entry = base + at + 16 + 8 * i;
            uint32_t nameField = GetU32(stub.file, entry), target = GetU32(stub.file, entry + 4);
            // Each entry starts from a copy of what the levels above filled in, so siblings do not
            // see each other's type or name.
            Resource r = partial;
            if (level == 0) r.type = NameAt(nameField);
            else if (level == 1) r.name = NameAt(nameField);
            else r.language = (uint16_t)nameField;
            bool directory = (target & 0x80000000u) != 0;
            // Only levels 0 and 1 may point to subdirectories, and level 2 must point to data
            // entries. This also caps the recursion at three levels, even when a directory points
            // back at itself.
            if (directory != (level < 2)) Refuse("the stub's resource directory is damaged");
            if (directory) {
                Walk(target & 0x7FFFFFFFu, level + 1, r);
                continue;
            }
            Need(target, 16);
            // The data entry holds a data RVA, size, code page and one more field. The RVA is an
            // image address, not an offset within the directory, so it is mapped through the
            // sections.
            uint32_t dataRva = GetU32(stub.file, base + target), dataSize = GetU32(stub.file, base + target + 4);
            r.codePage = GetU32(stub.file, base + target + 8);
            uint64_t from = FileOffsetOf(stub, dataRva, dataSize);
            if (!from || from + dataSize > stub.file.size()) Refuse("the stub's resource data lies outside its sections");
            r.data.assign(stub.file.begin() + (long)from, stub.file.begin() + (long)(from + dataSize));
            found.push_back(std::move(r));
        }
    }
};

// This is the order a resource directory keeps. Text is compared by UTF-16 code unit, so u"ICON"
// comes before u"MAIN", and both come before id 1.
bool NameLess(const ResourceName &a, const ResourceName &b) {
    // Named entries first, in order of their text; then numbered ones, ascending.
    if (a.text.empty() != b.text.empty()) return !a.text.empty();
    if (!a.text.empty()) return a.text < b.text;
    return a.id < b.id;
}

// Both fields are compared. A named entry read by NameAt keeps id 0.
bool NameEqual(const ResourceName &a, const ResourceName &b) {
    return a.text == b.text && a.id == b.id;
}

void AppendUtf16(Bytes &out, const std::u16string &text) {
    for (char16_t c : text) AppendU16(out, (uint16_t)c);
}

void Pad4(Bytes &out) {
    while (out.size() % 4) out.push_back(0);
}

}  // namespace

// A stub without a resource directory entry, or with a zero RVA or size, gives an empty list
// rather than a refusal.
std::vector<Resource> ReadResources(const StubImage &stub) {
    uint32_t opt = OptionalHeader(stub);
    // The directory count must be at least 3 for index 2 to exist.
    if (GetU32(stub.file, opt + OPT_DIRECTORY_COUNT) <= RESOURCE_DIRECTORY) return {};
    uint32_t rva = GetU32(stub.file, opt + OPT_DIRECTORIES + 8 * RESOURCE_DIRECTORY);
    uint32_t size = GetU32(stub.file, opt + OPT_DIRECTORIES + 8 * RESOURCE_DIRECTORY + 4);
    if (rva == 0 || size == 0) return {};
    uint64_t base = FileOffsetOf(stub, rva, size);
    if (!base) Refuse("the stub's resource directory lies outside its sections");
    TreeReader reader{stub, base, rva, size, {}};
    reader.Walk(0, 0, Resource());
    return reader.found;
}

// The tree in the usual order: every directory, then the name strings, then the data
// entries, then the data, each piece aligned as the loader expects.
Bytes LayResources(std::vector<Resource> resources, uint32_t sectionRva) {
    // Sorting makes equal types and names adjacent, so the grouping below compares only with the
    // last group. Because the sort is stable, resources with the same type, name and language keep
    // their input order.
    std::stable_sort(resources.begin(), resources.end(), [](const Resource &a, const Resource &b) {
        if (!NameEqual(a.type, b.type)) return NameLess(a.type, b.type);
        if (!NameEqual(a.name, b.name)) return NameLess(a.name, b.name);
        return a.language < b.language;
    });
    // Group into types, names, languages.
    struct NameGroup { ResourceName name; std::vector<size_t> languages; };
    struct TypeGroup { ResourceName type; std::vector<NameGroup> names; };
    std::vector<TypeGroup> types;
    // Each language slot holds an index into the sorted list. That index also fixes the position
    // of the resource's data entry.
    for (size_t i = 0; i < resources.size(); i++) {
        const Resource &r = resources[i];
        if (types.empty() || !NameEqual(types.back().type, r.type)) types.push_back({r.type, {}});
        std::vector<NameGroup> &names = types.back().names;
        if (names.empty() || !NameEqual(names.back().name, r.name)) names.push_back({r.name, {}});
        names.back().languages.push_back(i);
    }
    // For one type with two names of one language each, the size is 24 (root) + 32 (type) + 2 * 24
    // (languages) = 104 bytes.
    auto directorySize = [](size_t entries) { return 16 + 8 * entries; };
    size_t directories = directorySize(types.size());
    for (const TypeGroup &t : types) {
        directories += directorySize(t.names.size());
        for (const NameGroup &n : t.names) directories += directorySize(n.languages.size());
    }
    // Name strings follow the directories; data entries and data follow the strings.
    std::vector<const ResourceName *> named;
    for (const TypeGroup &t : types) {
        if (!t.type.text.empty()) named.push_back(&t.type);
        for (const NameGroup &n : t.names)
            if (!n.name.text.empty()) named.push_back(&n.name);
    }
    size_t stringsSize = 0;
    // A name takes a 2-byte length plus 2 bytes per unit, so u"ABC" takes 8 bytes. A name used by
    // several groups is counted once per group, just as nameField writes it once per call.
    for (const ResourceName *n : named) stringsSize += 2 + 2 * n->text.size();
    // For example, 104 bytes of directories and 10 of strings put the entries at 116. With 3
    // resources the data starts at AlignUp(116 + 48, 8) = 168.
    size_t entriesAt = AlignUp(directories + stringsSize, 4);
    size_t dataAt = AlignUp(entriesAt + 16 * resources.size(), 8);

    Bytes out;
    size_t nextDirectory = directorySize(types.size());
    size_t nextString = directories;
    // A string's offset is where it will land once `strings` is appended after all directories.
    // The directories' total is a multiple of 8 and every string has an even length, so each
    // string starts on a 2-byte boundary.
    auto nameField = [&](const ResourceName &n, Bytes &strings) -> uint32_t {
        if (n.text.empty()) return n.id;
        uint32_t at = (uint32_t)(directories + strings.size());
        AppendU16(strings, (uint16_t)n.text.size());
        AppendUtf16(strings, n.text);
        return 0x80000000u | at;
    };
    Bytes strings;
    // Since names sort before numbers, the named count given here covers exactly the first entries
    // written after the header.
    auto header = [&](Bytes &into, const std::vector<ResourceName> &keys) {
        unsigned namedCount = 0;
        for (const ResourceName &k : keys) namedCount += !k.text.empty();
        AppendU32(into, 0);  // characteristics
        AppendU32(into, 0);  // time stamp: none, so that equal input gives equal output
        AppendU16(into, 4);  // version 4.0, as resource compilers write
        AppendU16(into, 0);
        AppendU16(into, (uint16_t)namedCount);
        AppendU16(into, (uint16_t)(keys.size() - namedCount));
    };
    // Root.
    std::vector<ResourceName> keys;
    for (const TypeGroup &t : types) keys.push_back(t.type);
    header(out, keys);
    std::vector<size_t> typeDirectories;
    for (const TypeGroup &t : types) {
        AppendU32(out, nameField(t.type, strings));
        // The high bit marks a subdirectory. The offset counts from the start of the section.
        AppendU32(out, 0x80000000u | (uint32_t)nextDirectory);
        typeDirectories.push_back(nextDirectory);
        nextDirectory += directorySize(t.names.size());
    }
    // Name level, then language level, in order; data entry i belongs to resources[i].
    std::vector<std::pair<size_t, const NameGroup *>> languageDirectories;
    for (const TypeGroup &t : types) {
        keys.clear();
        for (const NameGroup &n : t.names) keys.push_back(n.name);
        header(out, keys);
        for (const NameGroup &n : t.names) {
            AppendU32(out, nameField(n.name, strings));
            AppendU32(out, 0x80000000u | (uint32_t)nextDirectory);
            languageDirectories.push_back({nextDirectory, &n});
            nextDirectory += directorySize(n.languages.size());
        }
    }
    // Language directories are written in the order their offsets were handed out, and this check
    // confirms that the running size matches each one.
    for (const auto &[at, n] : languageDirectories) {
        if (out.size() != at) Refuse("internal error laying out resources");
        // Language keys are plain numbers, so the header counts them all as numbered entries.
        keys.assign(n->languages.size(), ResourceName());
        header(out, keys);
        for (size_t i : n->languages) {
            AppendU32(out, resources[i].language);
            // Without the high bit, this points at data entry i, the one written for resources[i]
            // in the loop below.
            AppendU32(out, (uint32_t)(entriesAt + 16 * i));
        }
    }
    (void)nextString;
    out.insert(out.end(), strings.begin(), strings.end());
    // This pads the strings up to the 4-aligned start of the data entries.
    out.resize(entriesAt, 0);
    size_t at = dataAt;
    for (const Resource &r : resources) {
        // Data entries hold RVAs, which is why the section's RVA must be known before laying. The
        // offset advances exactly as the copying loop below places the data. For example, data at
        // 168 with 10 bytes puts the next piece at 184.
        AppendU32(out, (uint32_t)(sectionRva + at));
        AppendU32(out, (uint32_t)r.data.size());
        AppendU32(out, r.codePage);
        AppendU32(out, 0);
        at = AlignUp(at + r.data.size(), 8);
    }
    out.resize(dataAt, 0);
    for (const Resource &r : resources) {
        out.insert(out.end(), r.data.begin(), r.data.end());
        out.resize(AlignUp(out.size(), 8), 0);
    }
    return out;
}

std::vector<Resource> IconResources(const Bytes &ico, const std::string &path, uint16_t groupId,
                                    uint16_t language) {
    const size_t header = 6, entry = 16;
    // An .ico file starts with a 6-byte header: a 0, then type 1, then the image count. One
    // 16-byte entry per image follows.
    if (ico.size() < header || GetU16(ico, 0) != 0 || GetU16(ico, 2) != 1)
        Refuse(path + ": not an icon file (.ico)");
    uint16_t count = GetU16(ico, 4);
    if (count == 0) Refuse(path + ": the icon file holds no image");
    if (header + entry * (size_t)count > ico.size()) Refuse(path + ": the icon file is cut short");
    std::vector<Resource> out;
    Resource group;
    group.type.id = RESOURCE_GROUP_ICON;
    group.name.id = groupId;
    group.language = language;
    AppendU16(group.data, 0);
    AppendU16(group.data, 1);
    AppendU16(group.data, count);
    for (uint16_t i = 0; i < count; i++) {
        size_t e = header + entry * i;
        // Bytes 8 to 11 of an entry hold the image size and bytes 12 to 15 its file offset. The
        // sum is taken in 64 bits so that it cannot wrap past the check.
        uint32_t size = GetU32(ico, e + 8), offset = GetU32(ico, e + 12);
        if (size == 0 || (uint64_t)offset + size > ico.size())
            Refuse(path + ": image " + std::to_string(i + 1) + " of the icon file lies outside it");
        Resource image;
        image.type.id = RESOURCE_ICON;
        // Images are numbered 1 to count, whatever `groupId` is.
        image.name.id = (uint16_t)(i + 1);
        image.language = language;
        image.data.assign(ico.begin() + offset, ico.begin() + offset + size);
        out.push_back(std::move(image));
        // The group's entry: the icon file's entry with the image's number in place of
        // its file offset.
        group.data.insert(group.data.end(), ico.begin() + (long)e, ico.begin() + (long)e + 12);
        AppendU16(group.data, (uint16_t)(i + 1));
    }
    // The group goes last and lists every image pushed before it.
    out.push_back(std::move(group));
    return out;
}

namespace {

// One node of a version resource: length, value length, type, key, value, children, with
// the 32-bit alignment every part of it keeps.
Bytes VersionNode(const std::u16string &key, const Bytes &value, uint16_t valueLength, bool text,
                  const std::vector<Bytes> &children) {
    Bytes out;
    // A placeholder for the total length, patched once the children are in.
    AppendU16(out, 0);
    // For text nodes this counts UTF-16 units including the terminator. For binary nodes it counts
    // bytes.
    AppendU16(out, valueLength);
    AppendU16(out, text ? 1 : 0);
    AppendUtf16(out, key);
    // The key ends with a 0 unit and is padded so that the value starts 4-aligned.
    AppendU16(out, 0);
    Pad4(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const Bytes &child : children) {
        Pad4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    // The length covers the key, the value and all children, but not any padding that follows the
    // node.
    PutU16(out, 0, (uint16_t)out.size());
    return out;
}

Bytes StringNode(const std::u16string &key, const std::u16string &value) {
    Bytes text;
    AppendUtf16(text, value);
    AppendU16(text, 0);
    // value.size() + 1 counts the terminator added just above, in units rather than bytes.
    return VersionNode(key, text, (uint16_t)(value.size() + 1), true, {});
}

}  // namespace

// Missing parts stay 0, so "1.2" gives 1, 2, 0, 0. Empty pieces fail, so "1..2", "1.2." and "" are
// all refused. A fifth number, as in "1.2.3.4.5", leaves the loop with count 4 and fails.
bool ParseVersion(const std::string &text, uint16_t parts[4]) {
    int count = 0;
    size_t at = 0;
    for (int i = 0; i < 4; i++) parts[i] = 0;
    while (at <= text.size() && count < 4) {
        size_t end = text.find('.', at);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(at, end - at);
        // Allowing at most five digits keeps strtoul within range before the 0xFFFF check, which
        // then refuses "65536".
        if (piece.empty() || piece.size() > 5 || piece.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long v = strtoul(piece.c_str(), nullptr, 10);
        if (v > 0xFFFF) return false;
        parts[count++] = (uint16_t)v;
        at = end + 1;
        if (end == text.size()) return true;
    }
    return false;
}

Bytes VersionResource(const VersionInfo &v) {
    uint16_t p[4];
    if (!ParseVersion(v.version, p)) Refuse("bad version " + v.version + " (up to four numbers 0-65535, as 1.2.3.4)");
    Bytes fixed;
    AppendU32(fixed, 0xFEEF04BD);  // signature
    AppendU32(fixed, 0x00010000);  // structure version 1.0
    AppendU32(fixed, (uint32_t)p[0] << 16 | p[1]);  // file version
    AppendU32(fixed, (uint32_t)p[2] << 16 | p[3]);
    AppendU32(fixed, (uint32_t)p[0] << 16 | p[1]);  // product version
    AppendU32(fixed, (uint32_t)p[2] << 16 | p[3]);
    AppendU32(fixed, 0x3F);     // flags mask
    AppendU32(fixed, 0);        // flags
    AppendU32(fixed, 0x40004);  // Windows NT, 32-bit
    AppendU32(fixed, 1);        // an application
    AppendU32(fixed, 0);
    AppendU32(fixed, 0);        // no file date
    AppendU32(fixed, 0);
    std::vector<Bytes> strings;
    // Empty values are dropped, so a string left unset produces no node.
    for (const auto &[key, value] : v.strings)
        if (!value.empty()) strings.push_back(StringNode(key, value));
    Bytes table = VersionNode(u"040904B0", {}, 0, true, strings);  // US English, UTF-16
    Bytes stringInfo = VersionNode(u"StringFileInfo", {}, 0, true, {table});
    Bytes translation;
    // This pair matches the table key above: 0x0409 and 1200, which is 0x04B0.
    AppendU16(translation, 0x0409);
    AppendU16(translation, 1200);
    Bytes var = VersionNode(u"Translation", translation, 4, false, {});
    Bytes varInfo = VersionNode(u"VarFileInfo", {}, 0, true, {var});
    // The fixed part is 13 words, so its value length is 52 bytes.
    return VersionNode(u"VS_VERSION_INFO", fixed, (uint16_t)fixed.size(), false, {stringInfo, varInfo});
}

// Replaces (or adds) every resource of `type` by `replacements`.
void ReplaceType(std::vector<Resource> &resources, uint16_t type, const std::vector<Resource> &replacements) {
    // Only resources with a numbered type are removed, and the replacements are appended.
    // LayResources sorts later, so their position here does not matter.
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [&](const Resource &r) { return r.type.text.empty() && r.type.id == type; }),
                    resources.end());
    resources.insert(resources.end(), replacements.begin(), replacements.end());
}

// The language of the first resource of that type, so that replacements can keep the stub's
// language.
uint16_t LanguageOf(const std::vector<Resource> &resources, uint16_t type) {
    for (const Resource &r : resources)
        if (r.type.text.empty() && r.type.id == type) return r.language;
    return LANG_NEUTRAL_DEFAULT;
}

// Named entries are skipped. Only a numbered name can be returned.
uint16_t FirstIdOf(const std::vector<Resource> &resources, uint16_t type, uint16_t otherwise) {
    for (const Resource &r : resources)
        if (r.type.text.empty() && r.type.id == type && r.name.text.empty()) return r.name.id;
    return otherwise;
}

StubImage WithResources(const StubImage &stub, const std::vector<Resource> &resources) {
    uint32_t opt = OptionalHeader(stub);
    if (GetU32(stub.file, opt + OPT_DIRECTORY_COUNT) <= RESOURCE_DIRECTORY)
        Refuse("the stub has no resource directory entry");
    // Two more section headers must fit: this one and `_kestro_`.
    uint32_t header = stub.sectionTable + stub.sectionCount * SECTION_HEADER_SIZE;
    // The search starts at the header size at offset 60 of the optional header and lowers it to
    // the earliest raw data of any section that has raw data. The new headers must end before that
    // point.
    uint32_t firstRaw = GetU32(stub.file, opt + 60);
    for (unsigned i = 0; i < stub.sectionCount; i++) {
        uint32_t h = stub.sectionTable + i * SECTION_HEADER_SIZE;
        if (GetU32(stub.file, h + 16) && GetU32(stub.file, h + 20) < firstRaw) firstRaw = GetU32(stub.file, h + 20);
    }
    if (header + 2 * SECTION_HEADER_SIZE > firstRaw)
        Refuse("the stub has no room for the resource section's header");
    // Both reserved headers must be all zeros. Only the first is filled here, and the second stays
    // free for the next section.
    for (uint32_t i = 0; i < 2 * SECTION_HEADER_SIZE; i++)
        if (stub.file[header + i] != 0) Refuse("the space after the stub's section table is in use");

    uint64_t virtualEnd = 0;
    for (unsigned i = 0; i < stub.sectionCount; i++) {
        uint32_t h = stub.sectionTable + i * SECTION_HEADER_SIZE;
        // The virtual size is used, or the raw size when the virtual size is 0.
        uint32_t size = GetU32(stub.file, h + 8) ? GetU32(stub.file, h + 8) : GetU32(stub.file, h + 16);
        virtualEnd = std::max<uint64_t>(virtualEnd, (uint64_t)GetU32(stub.file, h + 12) + size);
    }
    // For example, a virtual end of 0x5234 with 0x1000 alignment places the section at 0x6000.
    uint32_t address = (uint32_t)AlignUp(virtualEnd, stub.sectionAlignment);
    Bytes tree = LayResources(resources, address);
    // The section goes at the file's end, rounded up to the file alignment, and is zero padded to
    // whole alignment units.
    uint32_t raw = (uint32_t)AlignUp(stub.file.size(), stub.fileAlignment);
    uint32_t rawSize = (uint32_t)AlignUp(tree.size(), stub.fileAlignment);

    StubImage out = stub;
    out.file.resize(raw, 0);
    out.file.insert(out.file.end(), tree.begin(), tree.end());
    out.file.resize((size_t)raw + rawSize, 0);
    memcpy(&out.file[header], RESOURCE_SECTION_NAME, 8);
    // The virtual size is the tree's exact size, while the raw size is padded.
    PutU32(out.file, header + 8, (uint32_t)tree.size());
    PutU32(out.file, header + 12, address);
    PutU32(out.file, header + 16, rawSize);
    PutU32(out.file, header + 20, raw);
    PutU32(out.file, header + 36, RESOURCE_CHARACTERISTICS);
    out.sectionCount = (uint16_t)(stub.sectionCount + 1);
    // The count is kept both in the image's fields and in the file header's count at peOffset + 6.
    PutU16(out.file, stub.peOffset + 6, out.sectionCount);
    // The image now ends at the new section. For example, 0x6000 with a 0x300-byte tree gives
    // 0x7000.
    PutU32(out.file, opt + OPT_SIZE_OF_IMAGE, (uint32_t)AlignUp((uint64_t)address + tree.size(), stub.sectionAlignment));
    PutU32(out.file, opt + OPT_SIZE_OF_INITIALIZED_DATA,
           GetU32(out.file, opt + OPT_SIZE_OF_INITIALIZED_DATA) + rawSize);
    // The resource directory now points at the new tree. The stub's old resource bytes remain but
    // are no longer referenced.
    PutU32(out.file, opt + OPT_DIRECTORIES + 8 * RESOURCE_DIRECTORY, address);
    PutU32(out.file, opt + OPT_DIRECTORIES + 8 * RESOURCE_DIRECTORY + 4, (uint32_t)tree.size());
    return out;
}

}  // namespace seal
