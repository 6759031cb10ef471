// kestro-seal: turns a ZIP archive and a copy of the stub into a self-extracting file.
// The pieces: reading and re-laying the archive (zip.cpp), editing the stub's PE image and
// StubRecord (pe.cpp), and the command line (main.cpp).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The StubRecord's layout and Flags bits are the stub's own.
#include "image/record_layout.h"

// The builder's version, shown by --version and the default of --version-info.
#define KESTRO_SEAL_VERSION "1.0.0"

namespace seal {

using Bytes = std::vector<uint8_t>;

// Every refusal carries its message; the caller reports it and writes nothing.
struct Failure {
    std::string message;
};

uint16_t GetU16(const Bytes &b, size_t at);
uint32_t GetU32(const Bytes &b, size_t at);
void PutU16(Bytes &b, size_t at, uint16_t v);
void PutU32(Bytes &b, size_t at, uint32_t v);
void AppendU16(Bytes &b, uint16_t v);
void AppendU32(Bytes &b, uint32_t v);
uint32_t Crc32(const uint8_t *data, size_t size);

// Where the builder reads an archive from: a file read where its records are, or bytes in
// memory (tests, fuzzing). Entry data is copied from it in pieces, never held whole.
struct Source {
    virtual ~Source() {}
    virtual uint64_t Size() const = 0;
    // Up to `size` bytes at `at`; fewer only at the end of the source.
    virtual size_t ReadSome(uint64_t at, uint8_t *to, size_t size) const = 0;
    // Exactly `size` bytes at `at`, or a Failure naming what was cut short.
    void Read(uint64_t at, uint8_t *to, size_t size) const;
    Bytes Read(uint64_t at, size_t size) const;
};

struct MemorySource : Source {
    Bytes bytes;
    explicit MemorySource(Bytes b) : bytes(std::move(b)) {}
    uint64_t Size() const override { return bytes.size(); }
    size_t ReadSome(uint64_t at, uint8_t *to, size_t size) const override;
};

// Where the builder writes: bytes appended in pieces, and what can only be known at the end
// (sizes, CRCs, offsets) patched in place afterwards. Writing past `limit` is refused with
// `overLimit` before anything is written beyond it.
struct Sink {
    uint64_t limit = UINT64_MAX;
    std::string overLimit;

    virtual ~Sink() {}
    void Write(const uint8_t *data, size_t size);
    void Write(const Bytes &data) { Write(data.data(), data.size()); }
    void WriteZeros(uint64_t count);
    virtual uint64_t Position() const = 0;
    virtual void Patch(uint64_t at, const uint8_t *data, size_t size) = 0;
    virtual void ReadBack(uint64_t at, uint8_t *to, size_t size) = 0;
    // Drops everything from `at` on; the next write goes there.
    virtual void Rewind(uint64_t at) = 0;

protected:
    virtual void Append(const uint8_t *data, size_t size) = 0;
};

struct MemorySink : Sink {
    Bytes bytes;
    uint64_t Position() const override { return bytes.size(); }
    void Patch(uint64_t at, const uint8_t *data, size_t size) override;
    void ReadBack(uint64_t at, uint8_t *to, size_t size) override;
    void Rewind(uint64_t at) override { bytes.resize((size_t)at); }

protected:
    void Append(const uint8_t *data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

// The CRC-32 of `size` bytes of what was written, from `at`, read back in pieces.
uint32_t CrcOfWritten(Sink &out, uint64_t at, uint64_t size);

// Progress of long work on stderr (progress.cpp).
void StartProgress(bool quiet);
void ShowProgress(const char *what, uint64_t done, uint64_t total);
void EndProgress();

// --- the archive ----------------------------------------------------------------------

#define SEAL_NAME_LIMIT 200

struct ZipEntry {
    // Central directory.
    uint16_t madeBy = 0, centralNeeded = 0, centralFlags = 0, method = 0, centralTime = 0,
             centralDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0, uncompressedSize = 0;  // from the ZIP64 field where given
    std::string centralName, centralExtra, comment;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint64_t localOffset = 0;  // in the input file
    // Local header, kept as the tool that wrote the archive made it (flags and time decide
    // the password check byte of encrypted entries).
    uint16_t localNeeded = 0, localFlags = 0, localTime = 0, localDate = 0;
    std::string localName, localExtra;  // the extra fields without any ZIP64 field
    uint64_t dataOffset = 0;  // in the input file
    // A file of a folder, packed when the archive is laid (crc, sizes, method and the
    // versions needed are filled in then); empty for an entry of an archive.
    std::string packFrom;
};

// An entry of 4 GiB or more (either size) carries ZIP64 sizes in what the builder writes.
bool NeedsZip64(const ZipEntry &e);

struct ZipArchive {
    std::shared_ptr<const Source> source;  // the input archive, read in pieces
    bool lzma = false;  // a folder's files are packed with LZMA instead of Deflate
    // How a folder's file is packed when the archive is laid (PackEntryData).
    void (*pack)(struct Sink &out, ZipEntry &e, bool lzma) = nullptr;
    std::vector<ZipEntry> entries;  // in central directory order
    std::vector<size_t> fileOrder;  // indices into entries, by local header offset
    std::string comment;
    std::vector<std::string> warnings;
    uint64_t totalSize = 0;  // sum of the uncompressed sizes
};

// The end of the central directory: a ZIP64 end record and its locator first when the
// count or an offset does not fit the end record (which then holds 0xFFFF or 0xFFFFFFFF
// there), then the end record. Offsets count from the archive's start in the file.
void AppendEndRecords(Bytes &out, uint64_t count, uint64_t centralSize, uint64_t centralOffset,
                      const std::string &comment);

// Why the self-extractor will refuse an entry of this name as unsafe (empty, a drive or
// stream, a root, a parent level, a device), or "" when it will not.
std::string UnsafeNameReason(const std::string &name);

// Reads and checks an archive: everything the stub cannot extract is refused (Failure).
// Only the end records, the central directory and the local headers are read; entry data is
// read when the archive is laid.
ZipArchive ReadArchive(std::shared_ptr<const Source> source);
ZipArchive ReadArchive(Bytes file);

// The checks of an entry's name that every archive gets: refused when too long for the
// stub, a warning when the stub will stop at it.
void CheckEntryName(const ZipEntry &e, std::vector<std::string> &warnings);

// Puts every entry name into the one form the stub reads (names.cpp): UTF-8 names carry
// bit 11, taken from a Unicode Path extra field or from a Unix name that is UTF-8; OEM names
// stay as they are. Warns (archive.warnings) where a name's encoding cannot be told.
void NormaliseNames(ZipArchive &archive);
bool IsWellFormedUtf8(const std::string &text);

// A folder zipped in-process (folder.cpp): an entry for every folder (empty ones too) and
// every file below it, depth first in byte order of the names, each folder before what it
// holds; names with '/' and relative to the folder; Deflate, or stored when that is no
// smaller; DOS times in local time; non-ASCII names as UTF-8 with bit 11 set. The same
// folder gives the same bytes on every platform. With lzma, files are packed with LZMA
// (method 14) instead of Deflate, again stored when that is no smaller.
// FolderArchive lists the folder; each file is read and packed only when the archive is
// laid (PackEntryData), one at a time and in pieces. Files up to PACK_WHOLE_LIMIT are packed
// whole (libdeflate's strongest level, or LZMA in one call); larger ones are streamed through
// zlib's deflate at level 9 (or the LZMA encoder's stream form). A file whose size changes
// while it is read is refused.
const uint64_t PACK_WHOLE_LIMIT = 32u << 20;
ZipArchive FolderArchive(const std::string &folder, std::vector<std::string> &warnings, bool lzma = false);
// What a file whose size or bytes changed while it was read is refused with: its CRC and
// sizes in the archive could not be right.
std::string ChangedWhileRead(const std::string &path);
// Writes the data of a folder's entry at out's position and fills in its CRC, sizes, method
// and versions needed.
void PackEntryData(Sink &out, ZipEntry &e, bool lzma);
// The whole folder zipped into memory (tests; spanned sets, which are laid in memory).
Bytes ZipFolder(const std::string &folder, std::vector<std::string> &warnings, bool lzma = false);

// LZMA (lzma_pack.cpp): the data of a method-14 entry (version, properties size, properties
// and a stream without end marker), LZMA SDK level 9 with the longest match length, the
// dictionary the smallest power of two from 4 KiB that holds the file, at most
// LZMA_DICTIONARY_BOUND: the self-extractor needs the smaller of the dictionary and the
// file's size in memory while it unzips the file. False when the encoder fails.
const uint32_t LZMA_DICTIONARY_BOUND = 8u << 20;
uint32_t LzmaDictionaryFor(uint64_t size);
bool LzmaPack(const Bytes &data, Bytes &packed);
// The same for a file too large to hold: read from `source` (exactly `size` bytes), written
// to `out`; `take` sees every piece read (CRC, progress). False when the encoder fails.
bool LzmaPackStream(const Source &source, const std::string &path, uint64_t size, Sink &out,
                    void (*take)(void *context, const uint8_t *data, size_t size), void *context);
const uint16_t METHOD_LZMA = 14;

struct LaidArchive {
    Bytes bytes;
    uint32_t endRecord = 0;  // offset of the end record inside bytes
};

// Writes the archive again, entry by entry in file order: local headers carry the CRC and
// sizes (also when a data descriptor follows), every data descriptor has its signature, and
// every stored offset counts from `base` (the archive's place in the sealed file). The
// archive must end within 2 GiB of the file's start, unless it is to be cut into a split set
// (`split`): then offsets of 4 GiB and more go in ZIP64 fields and records. A folder's
// files are packed on the way (their entries get their values).
struct LaidStream {
    uint64_t size = 0;       // the archive's bytes
    uint32_t endRecord = 0;  // offset of the end record from the archive's start
};
LaidStream LayArchiveTo(Sink &out, ZipArchive &archive, uint32_t base, bool split = false);
// The same into memory, for a single file (the fuzz target, and spanned sets' records).
LaidArchive LayArchive(const ZipArchive &archive, uint32_t base);

// A spanned set: the spanning marker first, then the records, cut into parts so that no
// header straddles two parts. The first part holds at most firstCapacity bytes, later ones
// `capacity` each. firstPartPadded: the first part is followed by zero padding in its file,
// so entry data may leave it only at its full capacity. Offsets count from the start of
// each part.
std::vector<Bytes> LaySpannedArchive(const ZipArchive &archive, uint64_t firstCapacity,
                                     uint64_t capacity, bool firstPartPadded);

// --- the stub -------------------------------------------------------------------------

#define RECORD_MARKER_BYTES "JOV\x01sfx\x02"
#define SEAL_PE_HEADERS 248

struct StubImage {
    Bytes file;
    uint32_t peOffset = 0;        // e_lfanew
    uint32_t sectionTable = 0;    // file offset of the first section header
    uint16_t sectionCount = 0;
    uint32_t fileAlignment = 0;
    uint32_t sectionAlignment = 0;
    uint32_t entryPoint = 0;      // AddressOfEntryPoint
    uint32_t recordOffset = 0;    // file offset of the StubRecord
    std::vector<std::string> warnings;
};

StubImage ReadStub(Bytes file);

struct RecordValues {
    uint32_t archiveOffset = 0, settingsOffset = 0, endRecordOffset = 0, totalSize = 0,
             flags = 0;
    bool extended = false;        // KindMarker written: the file uses features beyond the record's first form
    uint32_t extensionStart = 0;  // where the ExtensionBlock starts inside the settings bytes, 0 = none
    uint16_t buildComplete = 0xFFFF;
    bool imageCrc = true;  // false: ImageCrc 0, no image check
};

// The sealed file: the stub, then the last section `_kestro_` holding the settings block
// and the archive (laid with LayArchive at base = the returned ArchiveOffset), padded to the
// file alignment; PE headers, StubRecord and ImageCrc filled in.
struct SealedLayout {
    uint32_t settingsOffset;
    uint32_t archiveOffset;
};
SealedLayout PlanSealed(const StubImage &stub, size_t settingsSize);
Bytes BuildSealed(const StubImage &stub, const SealedLayout &layout, const Bytes &settings,
                  const Bytes &archive, RecordValues values);

// The same in pieces: the head, [0, ArchiveOffset), for an archive of `archiveSize` bytes
// (PE headers, section, settings, StubRecord and ImageCrc filled in; the PE checksum 0); the
// zeros that pad the archive to the file alignment; and the PE checksum, computed over the
// written file read back in pieces and patched in, when the image check leaves the headers
// out. Write the head (again, once the archive's size is known), the archive, the padding.
Bytes SealedHead(const StubImage &stub, const SealedLayout &layout, const Bytes &settings,
                 uint64_t archiveSize, const RecordValues &values);
uint64_t SealedPadding(const StubImage &stub, const SealedLayout &layout, size_t settingsSize,
                       uint64_t archiveSize);
void FinishSealed(Sink &out, const StubImage &stub, const RecordValues &values);

// The CRC that the stub computes over its own file: [0, ArchiveOffset), or from the section
// table on with SFX_CRC_AFTER_HEADERS, with the 4 bytes after the first marker taken as 0.
uint32_t ImageCrcOf(const Bytes &file, uint32_t archiveOffset, bool afterHeaders);

// The ExtensionBlock (image/record_layout.h): one item appended to `block`; refused when the
// data does not fit an item or the block grows past its limit.
void AddExtensionItem(Bytes &block, uint16_t tag, const Bytes &data);

// --- resources: the packager's icon and version information (resources.cpp) ------------

const uint16_t RESOURCE_ICON = 3, RESOURCE_GROUP_ICON = 14, RESOURCE_VERSION = 16;

struct ResourceName {
    std::u16string text;  // a named entry when not empty
    uint16_t id = 0;
};

struct Resource {
    ResourceName type, name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    Bytes data;
};

struct VersionInfo {
    std::string version = "1.0.0.0";  // up to four numbers; file and product version
    std::vector<std::pair<std::u16string, std::u16string>> strings;  // key, value; empty skipped
};

std::vector<Resource> ReadResources(const StubImage &stub);
Bytes LayResources(std::vector<Resource> resources, uint32_t sectionRva);
// The images of an .ico file as icon resources numbered from 1, and their group.
std::vector<Resource> IconResources(const Bytes &ico, const std::string &path, uint16_t groupId,
                                    uint16_t language);
bool ParseVersion(const std::string &text, uint16_t parts[4]);
Bytes VersionResource(const VersionInfo &info);
void ReplaceType(std::vector<Resource> &resources, uint16_t type, const std::vector<Resource> &replacements);
uint16_t LanguageOf(const std::vector<Resource> &resources, uint16_t type);
uint16_t FirstIdOf(const std::vector<Resource> &resources, uint16_t type, uint16_t otherwise);
// The stub with one more section holding `resources`, the resource directory pointing at it.
StubImage WithResources(const StubImage &stub, const std::vector<Resource> &resources);

}  // namespace seal
