// Hand-made ZIP records for walker tests: each record is laid out byte by byte, so a test can
// build exactly the malformed or unusual archive it needs. CRC-32 and the traditional cipher
// are written here again, independently of the stub's own code.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace zipbuild {

inline uint32_t Crc32(const std::string &bytes, uint32_t crc = 0)
{
    crc = ~crc;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline std::string U16(unsigned value)
{
    return std::string{(char)(value & 0xFF), (char)((value >> 8) & 0xFF)};
}

inline std::string U32(uint32_t value)
{
    return U16(value & 0xFFFF) + U16(value >> 16);
}

struct Entry {
    std::string name;
    std::string data;  // as stored (compressed and/or encrypted)
    unsigned flags = 0;
    unsigned method = 0;
    unsigned time = 0x6000;  // 12:00:00
    unsigned date = 0x5A21;  // 2025-01-01
    uint32_t crc = 0;
    uint32_t uncompressedSize = 0;
    std::string extra;
    bool sizesFromData = true;  // compressed size = data.size()
    uint32_t compressedSize = 0;
};

// A stored entry whose CRC and sizes match its data.
inline Entry Stored(const std::string &name, const std::string &data)
{
    Entry entry;
    entry.name = name;
    entry.data = data;
    entry.crc = Crc32(data);
    entry.uncompressedSize = (uint32_t)data.size();
    return entry;
}

inline std::string LocalHeaderBytes(const Entry &e)
{
    uint32_t compressed = e.sizesFromData ? (uint32_t)e.data.size() : e.compressedSize;
    return std::string("PK\3\4", 4) + U16(20) + U16(e.flags) + U16(e.method) + U16(e.time) +
           U16(e.date) + U32(e.crc) + U32(compressed) + U32(e.uncompressedSize) +
           U16((unsigned)e.name.size()) + U16((unsigned)e.extra.size()) + e.name + e.extra;
}

inline std::string LocalRecord(const Entry &e)
{
    std::string record = LocalHeaderBytes(e) + e.data;
    if (e.flags & 8)
        record += std::string("PK\7\x08", 4) + U32(e.crc) + U32((uint32_t)e.data.size()) +
                  U32(e.uncompressedSize);
    return record;
}

inline std::string CentralHeaderBytes(const Entry &e, uint32_t offset, const std::string &comment = "")
{
    return std::string("PK\1\2", 4) + U16(20) + U16(20) + U16(e.flags) + U16(e.method) +
           U16(e.time) + U16(e.date) + U32(e.crc) + U32((uint32_t)e.data.size()) +
           U32(e.uncompressedSize) + U16((unsigned)e.name.size()) + U16((unsigned)e.extra.size()) +
           U16((unsigned)comment.size()) + U16(0) + U16(0) + U32(0) + U32(offset) + e.name +
           e.extra + comment;
}

inline std::string EndRecordBytes(unsigned entries, uint32_t centralSize, uint32_t centralOffset,
                             const std::string &comment = "")
{
    return std::string("PK\5\6", 4) + U16(0) + U16(0) + U16(entries) + U16(entries) +
           U32(centralSize) + U32(centralOffset) + U16((unsigned)comment.size()) + comment;
}

// A whole archive: local records, central directory, end record.
inline std::string Archive(const std::vector<Entry> &entries, const std::string &comment = "",
                           const std::string &prefix = "")
{
    std::string bytes = prefix, central;
    for (const Entry &e : entries) {
        uint32_t offset = (uint32_t)bytes.size();
        bytes += LocalRecord(e);
        central += CentralHeaderBytes(e, offset);
    }
    uint32_t centralOffset = (uint32_t)bytes.size();
    bytes += central;
    bytes += EndRecordBytes((unsigned)entries.size(), (uint32_t)central.size(), centralOffset, comment);
    return bytes;
}

// The traditional cipher, for making encrypted entries.
struct Cipher {
    uint32_t key0 = 0x12345678, key1 = 0x23456789, key2 = 0x34567890;

    static uint32_t CrcStep(uint32_t crc, unsigned char byte)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        return crc;
    }
    void Update(unsigned char plain)
    {
        key0 = CrcStep(key0, plain);
        key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
        key2 = CrcStep(key2, (unsigned char)(key1 >> 24));
    }
    unsigned char Stream() const
    {
        uint16_t t = (uint16_t)((key2 & 0xFFFF) | 2);
        return (unsigned char)(((unsigned)t * (t ^ 1)) >> 8);
    }
    explicit Cipher(const std::string &password)
    {
        for (unsigned char c : password) Update(c);
    }
    std::string Encrypt(const std::string &plain)
    {
        std::string out;
        for (unsigned char c : plain) {
            out += (char)(c ^ Stream());
            Update(c);
        }
        return out;
    }
};

// Encrypts a stored entry: a 12-byte header whose last byte is the check byte, then the data.
inline Entry Encrypted(Entry entry, const std::string &password, bool descriptor = false)
{
    if (descriptor) entry.flags |= 8;
    entry.flags |= 1;
    std::string header = "0123456789A";
    header += (char)(descriptor ? (entry.time >> 8) & 0xFF : entry.crc >> 24);
    Cipher cipher(password);
    entry.data = cipher.Encrypt(header + entry.data);
    return entry;
}

}  // namespace zipbuild
