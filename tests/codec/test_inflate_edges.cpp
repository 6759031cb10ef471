// Hand-made streams for the corners of the format, the flush points, the window carried
// between streams, MemoryMode's bound, input that ends too early and failed allocations.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "codec/inflate.h"
#include "codec/ports.h"
#include "tests/codec/fakes.h"
#include "tests/codec/harness.h"
#include "tests/codec/streams.h"

namespace {

// Returns the bytes of a C string without its terminating NUL.
Bytes Text(const char *s)
{
    return Bytes(s, s + strlen(s));
}

// A complete literal/length code over all 286 symbols: 0-255 nine bits, 256-257 five,
// 258-285 six.
std::vector<int> FullLiteralLengths()
{
    // Kraft sum: 256 codes of 9 bits give 1/2, two of 5 bits give 1/16, and 28 of 6 bits give
    // 7/16, exactly 1.
    std::vector<int> l(286, 9);
    l[256] = l[257] = 5;
    for (int i = 258; i < 286; i++) l[i] = 6;
    return l;
}

// A complete distance code over 30 symbols: 0-1 four bits, 2-29 five.
std::vector<int> FullDistanceLengths()
{
    // Kraft sum: two codes of 4 bits give 1/8 and 28 codes of 5 bits give 7/8, exactly 1.
    std::vector<int> l(30, 5);
    l[0] = l[1] = 4;
    return l;
}

void Literal(BitWriter &w, const DynamicCode &c, int symbol)
{
    // Writes a literal/length symbol with the canonical code and length that DynamicHeader
    // returned for it.
    w.PutCode(c.literalCodes[symbol], c.literalLengths[symbol]);
}

// Writes the length symbol and its extra bits, then the distance symbol and its extra bits, in the
// order the format requires; for example, length 4 is symbol 258 with no extra bits, and distance
// 6 is symbol 4 with one extra bit of value 1.
void Copy(BitWriter &w, const DynamicCode &c, int length, int distance)
{
    int symbol, bits, value;
    LengthSymbolFor(length, &symbol, &bits, &value);
    Literal(w, c, symbol);
    w.Put(value, bits);
    DistanceSymbolFor(distance, &symbol, &bits, &value);
    w.PutCode(c.distanceCodes[symbol], c.distanceLengths[symbol]);
    w.Put(value, bits);
}

Bytes StoredBlock(const Bytes &data, bool final, bool goodComplement = true)
{
    BitWriter w;
    w.Put(final, 1);
    w.Put(0, 2);
    // The rest of the byte after the 3 header bits is padding, so LEN starts on a byte boundary
    // and the block also ends on one, which is what lets Join place blocks one after another.
    w.AlignToByte();
    w.Put((uint32_t)data.size(), 16);
    // NLEN must be the ones' complement of LEN in 16 bits; when goodComplement is false LEN is
    // written twice, which makes the block invalid.
    w.Put(goodComplement ? ~(uint32_t)data.size() & 0xFFFF : (uint32_t)data.size(), 16);
    for (BYTE b : data) w.Put(b, 8);
    return w.bytes;
}

// Concatenates parts byte by byte, so every part but the last must end on a byte boundary.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One hand-made stream with the result RunAsEntry must return: 0 for success, 1 for the bad-data
// cases, and 2 in the cases below for block type 3 and over-subscribed codes.
struct EdgeCase {
    const char *name;
    std::function<Bytes()> stream;
    int result;
    std::function<Bytes()> output;  // null: output not checked
};

// Returns prefix followed by n copies of b.
Bytes Repeat(const Bytes &prefix, BYTE b, size_t n)
{
    Bytes out = prefix;
    out.insert(out.end(), n, b);
    return out;
}

// Each stream and each expected output is built when the test calls it, so one case's BitWriter
// never affects another.
const EdgeCase EdgeCases[] = {
    {"stored LEN 0 writes nothing", [] { return StoredBlock(Bytes(), true); }, 0, [] { return Bytes(); }},
    {"stored bytes come after the byte boundary",
     [] { return Join({StoredBlock(Text("ab"), false), StoredBlock(Text("cde"), true)}); }, 0,
     [] { return Text("abcde"); }},
    {"stored block after fixed codes uses buffered whole bytes first",
     [] {
         BitWriter w;
         w.Put(0, 1);
         w.Put(1, 2);
         FixedSymbol(w, 'x');
         FixedSymbol(w, 256);
         w.Put(1, 1);
         w.Put(0, 2);
         // 'x' takes 8 bits and end-of-block takes 7, so the bits so far are 1+2+8+7+3 = 21;
         // alignment pads to 24, and LEN starts at byte 3.
         w.AlignToByte();
         w.Put(2, 16);
         // 0xFFFD is the 16-bit complement of LEN 2.
         w.Put(0xFFFD, 16);
         w.Put('y', 8);
         w.Put('z', 8);
         return w.bytes;
     },
     0, [] { return Text("xyz"); }},
    {"stored NLEN that is not the complement", [] { return StoredBlock(Text("abc"), true, false); }, 1,
     [] { return Bytes(); }},
    {"block type 3",
     [] {
         BitWriter w;
         w.Put(1, 1);
         // Block type 3 is reserved, so the stream fails with result 2 before any symbol is read.
         w.Put(3, 2);
         return w.bytes;
     },
     2, [] { return Bytes(); }},
    {"fixed literal/length symbol 286",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(1, 2);
         FixedSymbol(w, 'a');
         // Symbols 286 and 287 have fixed codes but no meaning; this one comes after a valid
         // literal.
         FixedSymbol(w, 286);
         FixedSymbol(w, 256);
         return w.bytes;
     },
     1, nullptr},
    {"fixed literal/length symbol 287",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(1, 2);
         // Symbol 287 is the first symbol of the block, and no end-of-block follows it.
         FixedSymbol(w, 287);
         return w.bytes;
     },
     1, nullptr},
    {"fixed distance code 30",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(1, 2);
         FixedSymbol(w, 'a');
         FixedSymbol(w, 257);
         // Fixed distance codes are 5 bits for symbols 0-31, and only 0-29 are valid.
         FixedDistance(w, 30);
         FixedSymbol(w, 256);
         return w.bytes;
     },
     1, nullptr},
    {"fixed distance code 31",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(1, 2);
         FixedSymbol(w, 'a');
         FixedSymbol(w, 257);
         FixedDistance(w, 31);
         return w.bytes;
     },
     1, nullptr},
    {"fixed copy with distance 1 and length 258",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(1, 2);
         FixedSymbol(w, 'q');
         // Length 258 is symbol 285 with no extra bits; distance 1 repeats the single 'q' 258
         // times, 259 bytes in all.
         FixedCopy(w, 258, 1);
         FixedSymbol(w, 256);
         return w.bytes;
     },
     0, [] { return Repeat(Text("q"), 'q', 258); }},
    {"dynamic block with 286 and 30 codes",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // A header with the largest valid counts, 286 literal/length and 30 distance lengths,
         // each sent one by one.
         DynamicCode c = DynamicHeader(w, FullLiteralLengths(), FullDistanceLengths());
         Literal(w, c, 'h');
         Literal(w, c, 'i');
         // "hi" plus a copy of 4 at distance 2 gives "hihihi"; the copy of 3 at distance 6 then
         // takes "hih" from the start, giving 9 bytes.
         Copy(w, c, 4, 2);
         Copy(w, c, 3, 6);
         Literal(w, c, 256);
         return w.bytes;
     },
     0, [] { return Text("hihihihih"); }},
    {"dynamic count field asking for 287 literal/length codes",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // HLIT 30 asks for 257+30 = 287 literal/length lengths, HDIST 29 for 30 distance lengths,
         // and HCLEN 15 for 19 code-length lengths; 287 exceeds the 286 allowed.
         w.Put(30, 5);
         w.Put(29, 5);
         w.Put(15, 4);
         return w.bytes;
     },
     1, nullptr},
    {"dynamic count field asking for 288 literal/length codes",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // HLIT 31 gives 288 literal/length lengths.
         w.Put(31, 5);
         w.Put(0, 5);
         w.Put(15, 4);
         return w.bytes;
     },
     1, nullptr},
    {"dynamic count field asking for 31 distance codes",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         w.Put(0, 5);
         // HDIST 30 gives 31 distance lengths, one more than the 30 allowed.
         w.Put(30, 5);
         w.Put(15, 4);
         return w.bytes;
     },
     1, nullptr},
    {"dynamic count field asking for 32 distance codes",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         w.Put(0, 5);
         // HDIST 31 gives 32 distance lengths.
         w.Put(31, 5);
         w.Put(15, 4);
         return w.bytes;
     },
     1, nullptr},
    {"only distance code one bit long",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // A single distance code of one bit: its symbol 0 takes the pattern 0, and the pattern 1
         // stays unused.
         DynamicCode c = DynamicHeader(w, FullLiteralLengths(), std::vector<int>{1});
         Literal(w, c, 'z');
         // A copy of 5 at distance 1 after 'z' gives six z's.
         Copy(w, c, 5, 1);
         Literal(w, c, 256);
         return w.bytes;
     },
     0, [] { return Text("zzzzzz"); }},
    {"the unused one-bit distance pattern",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         DynamicCode c = DynamicHeader(w, FullLiteralLengths(), std::vector<int>{1});
         Literal(w, c, 'z');
         Literal(w, c, 258);  // length 4
         // After the length symbol the decoder reads the distance, and the single bit 1 matches no
         // symbol.
         w.Put(1, 1);         // the pattern no distance has
         Literal(w, c, 256);
         return w.bytes;
     },
     1, nullptr},
    // Incomplete distance codes are allowed only as a single one-bit code; with longer codes
    // the block is bad data. An over-subscribed one is a bad table: the literal/length table
    // built just before it is freed too (the loop checks that nothing stays allocated).
    {"incomplete distance code with two-bit codes",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // Three 2-bit codes fill only 3/4 of the code space, so the code is incomplete with codes
         // longer than one bit.
         DynamicCode c = DynamicHeader(w, FullLiteralLengths(), std::vector<int>{2, 2, 2});
         Literal(w, c, 'a');
         Literal(w, c, 256);
         return w.bytes;
     },
     1, nullptr},
    {"over-subscribed distance code",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // Three 1-bit codes give a Kraft sum of 3/2.
         DynamicCode c = DynamicHeader(w, FullLiteralLengths(), std::vector<int>{1, 1, 1});
         Literal(w, c, 'a');
         Literal(w, c, 256);
         return w.bytes;
     },
     2, nullptr},
    {"distance lengths all 0 with literals only",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // Distance lengths that are all zero are allowed as long as the block uses no length
         // symbol.
         DynamicCode c = DynamicHeader(w, FullLiteralLengths(), std::vector<int>{0, 0});
         Literal(w, c, 'o');
         Literal(w, c, 'k');
         Literal(w, c, 256);
         return w.bytes;
     },
     0, [] { return Text("ok"); }},
    {"distance lengths all 0 and a length code",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         DynamicCode c = DynamicHeader(w, FullLiteralLengths(), std::vector<int>{0, 0});
         Literal(w, c, 'o');
         // Symbol 257 asks for a distance, but the block has no distance code; the zero byte after
         // it is only filler.
         Literal(w, c, 257);
         w.Put(0, 8);
         return w.bytes;
     },
     1, nullptr},
    {"code-length symbol 16 first repeats length 0",
     [] {
         // 16 (x6) then 0 (x2) leave symbols 0-7 unused, so only 8.. carry lengths.
         std::vector<int> lit = FullLiteralLengths();
         for (int i = 0; i < 8; i++) lit[i] = 0;
         lit[8] = 9;  // still 9 bits: the code is now incomplete at nine bits...
         // ...so give 256 four bits instead of five to keep it complete.
         lit[256] = 4;
         lit[257] = 6;
         std::vector<int> cl(19, 0);
         // Code-length code: 14 codes of 4 bits give 14/16 and 4 codes of 5 bits give 2/16, so it
         // is complete; symbol 18 is unused.
         for (int i = 0; i <= 13; i++) cl[i] = 4;
         for (int i = 14; i <= 17; i++) cl[i] = 5;
         // The extra value 3 of symbol 16 means 3+3 = 6 repeats, so the two zeros after it bring
         // the unused count to 8.
         std::vector<LengthSymbol> symbols = {{16, 3}, {0, 0}, {0, 0}};
         // 6+2 repeated lengths, 278 lengths for symbols 8-285 and 30 distance lengths add up to
         // 316 = 286+30.
         for (int i = 8; i < 286; i++) symbols.push_back({lit[i], 0});
         std::vector<int> dist = FullDistanceLengths();
         for (int l : dist) symbols.push_back({l, 0});
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         RawDynamicHeader(w, 286, 30, cl, symbols);
         std::vector<uint32_t> codes = CanonicalCodes(lit);
         w.PutCode(codes['A'], lit['A']);
         w.PutCode(codes[256], lit[256]);
         return w.bytes;
     },
     0, [] { return Text("A"); }},
    {"a repeat across the literal/distance boundary",
     [] {
         // Literal length 284 is 6; one 16-repeat (four times) gives 285 and distances 0-2
         // their lengths of 6 as well.
         std::vector<int> cl(19, 0);
         for (int i = 0; i <= 13; i++) cl[i] = 4;
         for (int i = 14; i <= 17; i++) cl[i] = 5;
         std::vector<int> lit = FullLiteralLengths();
         std::vector<int> dist(30, 5);
         // Distance Kraft sum: four codes of 6 bits give 1/16, four of 4 bits give 4/16, and 22 of
         // 5 bits give 11/16, exactly 1.
         for (int i = 0; i < 4; i++) dist[i] = 6;
         for (int i = 4; i < 8; i++) dist[i] = 4;
         std::vector<LengthSymbol> symbols;
         for (int i = 0; i < 284; i++) symbols.push_back({lit[i], 0});
         symbols.push_back({6, 0});   // 284
         symbols.push_back({16, 1});  // 285 and distances 0-2: previous (6) four times
         // Distance 3 onward are sent one by one; distance 3 gets its 6 explicitly.
         for (int i = 3; i < 30; i++) symbols.push_back({dist[i], 0});
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         RawDynamicHeader(w, 286, 30, cl, symbols);
         std::vector<uint32_t> codes = CanonicalCodes(lit);
         std::vector<uint32_t> dcodes = CanonicalCodes(dist);
         // 'm', then a copy of length 3 at distance 1, gives "mmmm".
         w.PutCode(codes['m'], 9);
         w.PutCode(codes[257], 5);  // length 3
         w.PutCode(dcodes[0], 6);   // distance 1
         w.PutCode(codes[256], 5);
         return w.bytes;
     },
     0, [] { return Text("mmmm"); }},
    {"a repeat past the end of the code lengths",
     [] {
         std::vector<int> cl(19, 0);
         for (int i = 0; i <= 13; i++) cl[i] = 4;
         for (int i = 14; i <= 17; i++) cl[i] = 5;
         std::vector<int> lit = FullLiteralLengths();
         std::vector<LengthSymbol> symbols;
         for (int l : lit) symbols.push_back({l, 0});
         // 286 literal lengths and 28 distance lengths leave 2 of the 316 to send.
         for (int i = 0; i < 28; i++) symbols.push_back({5, 0});
         symbols.push_back({17, 0});  // three zeros where two lengths remain
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         RawDynamicHeader(w, 286, 30, cl, symbols);
         // Filler, so that the result does not come from input ending early.
         w.Put(0, 16);
         return w.bytes;
     },
     1, nullptr},
    {"over-subscribed code-length code",
     [] {
         std::vector<int> cl(19, 0);
         // Three 1-bit code-length codes over-subscribe the code space (Kraft sum 3/2).
         cl[0] = cl[1] = cl[2] = 1;
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // HLIT 257 and HDIST 1 with no code-length symbols at all; the header fails on the table
         // before any symbol would be read.
         RawDynamicHeader(w, 257, 1, cl, {});
         w.Put(0, 32);
         return w.bytes;
     },
     2, nullptr},
    {"over-subscribed literal/length code",
     [] {
         std::vector<int> lit(257, 8);  // 257 codes of 8 bits
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // 257 codes of 8 bits exceed the 256 that 8 bits can hold.
         DynamicHeader(w, lit, std::vector<int>{1, 1});
         w.Put(0, 32);
         return w.bytes;
     },
     2, nullptr},
    {"incomplete code-length code longer than one bit",
     [] {
         std::vector<int> cl(19, 0);
         // Two 2-bit codes cover only half the code space, and an incomplete code is allowed only
         // as a single 1-bit code.
         cl[0] = 2;
         cl[8] = 2;
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         RawDynamicHeader(w, 257, 1, cl, {});
         w.Put(0, 32);
         return w.bytes;
     },
     1, nullptr},
    {"incomplete literal/length code",
     [] {
         std::vector<int> lit(257, 0);
         // Two 2-bit codes, for 'a' and end-of-block, leave the literal/length code half empty.
         lit['a'] = 2;
         lit[256] = 2;
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         DynamicHeader(w, lit, std::vector<int>{1});
         w.Put(0, 8);
         return w.bytes;
     },
     1, nullptr},
    {"code-length code with no codes at all",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // HLIT 0, HDIST 0 and HCLEN 0 ask for 4 code-length lengths, written as 12 zero bits, so
         // the code-length code has no codes.
         w.Put(0, 5);
         w.Put(0, 5);
         w.Put(0, 4);
         w.Put(0, 12);
         w.Put(0, 32);
         return w.bytes;
     },
     1, nullptr},
    {"literal/length code with no codes at all",
     [] {
         // One code-length code of one bit (symbol 0): every length reads as 0.
         std::vector<int> cl(19, 0);
         cl[0] = 1;
         // 257+1 = 258 zero lengths leave the literal/length code empty, without even an
         // end-of-block code.
         std::vector<LengthSymbol> symbols(258, LengthSymbol(0, 0));
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         RawDynamicHeader(w, 257, 1, cl, symbols);
         w.Put(0, 16);
         return w.bytes;
     },
     1, nullptr},
    {"the unused half of a one-bit code-length code",
     [] {
         std::vector<int> cl(19, 0);
         cl[0] = 1;
         BitWriter w;
         w.Put(1, 1);
         w.Put(2, 2);
         // The only code-length symbol, 0, has the pattern 0.
         RawDynamicHeader(w, 257, 1, cl, {{0, 0}});
         w.Put(1, 1);  // the code no length has
         w.Put(0, 16);
         return w.bytes;
     },
     1, nullptr},
    {"bits after the final block are ignored",
     [] {
         BitWriter w;
         w.Put(1, 1);
         w.Put(1, 2);
         FixedSymbol(w, 'e');
         FixedSymbol(w, 'n');
         FixedSymbol(w, 'd');
         FixedSymbol(w, 256);
         // 24 bits of filler after the final end-of-block, which must neither be decoded nor cause
         // an error.
         w.Put(0x5A5A5A, 24);
         return w.bytes;
     },
     0, [] { return Text("end"); }},
    {"no input at all", [] { return Bytes(); }, 1, [] { return Bytes(); }},
    {"final block missing after a complete one",
     [] {
         BitWriter w;
         w.Put(0, 1);
         w.Put(1, 2);
         FixedSymbol(w, 'a');
         // The non-final block ends and input runs out before another header; the 'a' that was
         // decoded is still expected not to reach the output.
         FixedSymbol(w, 256);
         return w.bytes;
     },
     1, [] { return Bytes(); }},
};

TEST(InflateEdges, HandMadeStreams)
{
    // Each case starts from FreshState and must end with no fatal error and no table left
    // allocated, whatever its result.
    for (const EdgeCase &c : EdgeCases) {
        SCOPED_TRACE(c.name);
        FreshState();
        Bytes stream = c.stream();
        InflateRun run = RunAsEntry(InflateStream, stream);
        EXPECT_EQ(c.result, run.result);
        if (c.output) {
            EXPECT_EQ(c.output(), run.output);
        }
        EXPECT_EQ("", run.fatal);
        EXPECT_EQ(0, fake::outstanding) << "tables left allocated";
        // zlib agrees wherever it accepts the stream.
        Bytes theirs;
        // zlib is the second opinion: if it accepts a stream, the case must expect success with
        // the same bytes.
        if (ZlibInflate(stream, &theirs)) {
            EXPECT_EQ(0, c.result);
            EXPECT_EQ(theirs, run.output);
        }
    }
}

TEST(InflateEdges, FailedBlockPassesOnOnlyFullWindows)
{
    FreshState();
    Bytes data = SampleData(40000, 5);
    Bytes first(data.begin(), data.begin() + 40000);
    // 40000 good stored bytes followed by a final stored block with a bad NLEN.
    Bytes stream = Join({StoredBlock(first, false), StoredBlock(Text("xyz"), true, false)});
    InflateRun run = RunAsEntry(InflateStream, stream);
    EXPECT_EQ(1, run.result);
    // Only the first full 32768-byte window, in 16 flushes of 2048 bytes, is passed on; the other
    // 7232 bytes are dropped.
    ASSERT_EQ(32768u, run.output.size());
    EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), first.begin()));
    EXPECT_EQ(std::vector<size_t>(16, 2048), run.flushes);
}

TEST(InflateEdges, FlushPoints)
{
    struct Size {
        size_t bytes;
        size_t fullPieces;  // FlushOutput calls
        size_t leftover;    // bytes left in OutputBuffer for the caller
    };
    // fullPieces is bytes/2048 rounded down and leftover is the remainder; for example, 40000 =
    // 19*2048 + 1088 and 100000 = 48*2048 + 1696.
    const Size sizes[] = {{0, 0, 0}, {1, 0, 1}, {2048, 1, 0}, {32767, 15, 2047}, {32768, 16, 0},
                          {32769, 16, 1}, {40000, 19, 1088}, {65536, 32, 0}, {100000, 48, 1696}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(s.bytes);
        FreshState();
        Bytes data = SampleData(s.bytes, 11);
        for (int level : {0, 1, 6}) {
            InflateRun run = RunAsEntry(InflateStream, ZlibRaw(data, level));
            ASSERT_EQ(0, run.result);
            ASSERT_EQ(data, run.output);
            EXPECT_EQ(std::vector<size_t>(s.fullPieces, 2048), run.flushes);
            // The bytes of an unfinished 2048-byte piece stay in OutputBuffer, and OutputCount
            // tells the caller how many there are.
            EXPECT_EQ(s.leftover, (size_t)OutputCount);
        }
    }
}

TEST(InflateEdges, WindowCarriesOverBetweenStreams)
{
    // A copy reaching before the stream's first byte takes the window's old contents: zeros
    // after start-up, an earlier stream's bytes afterwards.
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedSymbol(w, '!');
    // Distance 6 from the second output byte reaches 5 bytes before the stream's start.
    FixedCopy(w, 5, 6);
    FixedSymbol(w, 256);

    // FreshState runs only before the first stream of each pair, so the second stream sees the
    // window the first one left.
    FreshState();
    InflateRun fresh = RunAsEntry(InflateStream, w.bytes);
    EXPECT_EQ(0, fresh.result);
    Bytes zeros = Text("!");
    zeros.insert(zeros.end(), 5, 0);
    EXPECT_EQ(zeros, fresh.output);

    FreshState();
    ASSERT_EQ(0, RunAsEntry(InflateStream, ZlibRaw(Text("0123456789"), 6)).result);
    InflateRun carried = RunAsEntry(InflateStream, w.bytes);
    EXPECT_EQ(0, carried.result);
    // The window now holds "0123456789!" at 0..10; the copy starts at 32768-5 wrapped... no:
    // WindowPos restarts at 0, so '!' lands on '0' and the copy reads positions -5.. (32763..).
    Bytes expected = Text("!");
    expected.insert(expected.end(), 5, 0);
    EXPECT_EQ(expected, carried.output);

    // With a long first stream the tail of the window holds its bytes.
    FreshState();
    Bytes longer = SampleData(32768, 21);
    // A first stream of exactly 32768 bytes fills the whole window, so the 5 bytes the copy
    // reaches are its last 5.
    ASSERT_EQ(0, RunAsEntry(InflateStream, ZlibRaw(longer, 6)).result);
    InflateRun tail = RunAsEntry(InflateStream, w.bytes);
    EXPECT_EQ(0, tail.result);
    Bytes fromTail = Text("!");
    fromTail.insert(fromTail.end(), longer.end() - 5, longer.end());
    EXPECT_EQ(fromTail, tail.output);
}

TEST(InflateEdges, CopiesWrapAroundTheWindow)
{
    // 32760 literal-ish bytes, then copies that cross position 32768 both as source and
    // destination; zlib made stream checked against the data, plus a hand-made long copy.
    FreshState();
    Bytes data = RandomBytes(32760, 7);
    Bytes tail(data.end() - 300, data.end());
    data.insert(data.end(), tail.begin(), tail.end());  // copy distance 300, crosses 32768
    // These 258 bytes lie exactly 32768 back, the largest distance Deflate allows, so only a copy
    // at that distance can reuse them.
    Bytes again(data.end() - 32768, data.end() - 32768 + 258);
    data.insert(data.end(), again.begin(), again.end());  // distance 32768
    InflateRun run = RunAsEntry(InflateStream, ZlibRaw(data, 9));
    EXPECT_EQ(0, run.result);
    EXPECT_EQ(data, run.output);
}

TEST(InflateEdges, InputEndingEarlyStopsWithBadData)
{
    FreshState();
    Bytes data = SampleData(70000, 13);
    for (int level : {0, 1, 9}) {
        Bytes stream = ZlibRaw(data, level);
        Bytes fixed = ZlibRaw(data, level, 4 /* Z_FIXED */);
        for (const Bytes *s : {&stream, &fixed}) {
            // The step 1 + size/97 gives about 97 cut points over the whole stream, including the
            // empty cut 0.
            for (size_t cut = 0; cut < s->size(); cut += 1 + s->size() / 97) {
                SCOPED_TRACE(std::to_string(level) + " cut " + std::to_string(cut));
                Bytes head(s->begin(), s->begin() + cut);
                InflateRun run = RunAsEntry(InflateStream, head);
                ASSERT_EQ(1, run.result);
                ASSERT_LE(run.output.size(), data.size());
                ASSERT_TRUE(std::equal(run.output.begin(), run.output.end(), data.begin()));
                // The memory run must also stop with result 1 and give only a correct prefix.
                InflateRun memory = RunInMemory(InflateStream, head, data.size());
                ASSERT_EQ(1, memory.result);
                ASSERT_TRUE(std::equal(memory.output.begin(), memory.output.end(), data.begin()));
            }
            // The last byte matters too: without it the stream cannot end well.
            Bytes most(s->begin(), s->end() - 1);
            // Even when every symbol except the last few bits is present, the run must fail.
            EXPECT_EQ(1, RunAsEntry(InflateStream, most).result);
        }
    }
}

TEST(InflateEdges, LookAheadPastTheEndIsTolerated)
{
    // A fixed block whose end-of-block code ends in the stream's last bit: the 7-bit lookup
    // may ask for one more byte than there is.
    for (int n = 0; n < 16; n++) {
        FreshState();
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        // Header 3 bits, n literals of 8 bits and the 7-bit end-of-block: the end falls at 10 + 8n
        // bits, so its last bit lands in different byte positions for each n.
        for (int i = 0; i < n; i++) FixedSymbol(w, 'a' + i);
        FixedSymbol(w, 256);
        InflateRun run = RunAsEntry(InflateStream, w.bytes);
        EXPECT_EQ(0, run.result) << n;
        EXPECT_EQ((size_t)n, run.output.size());
        // The look-ahead may fetch past the end, but the count of bytes taken must still equal the
        // stream's size.
        EXPECT_EQ((long)w.bytes.size(), run.inputConsumed);
        InflateRun memory = RunInMemory(InflateStream, w.bytes, 64);
        EXPECT_EQ(0, memory.result) << n;
        EXPECT_EQ((long)w.bytes.size(), memory.inputConsumed);
    }
}

TEST(InflateMemoryMode, NeverWritesPastTheLimit)
{
    FreshState();
    Bytes data = SampleData(50000, 17);
    Bytes stream = ZlibRaw(data, 6);
    struct Capacity {
        size_t bytes;
        int result;
    };
    // Every capacity below the 50000-byte output fails with result 1 and gives exactly capacity
    // bytes, including 0 and the window-sized ones.
    const Capacity capacities[] = {{0, 1}, {1, 1}, {2048, 1}, {32767, 1}, {32768, 1}, {49999, 1}, {50000, 0}, {60000, 0}};
    for (const Capacity &c : capacities) {
        SCOPED_TRACE(c.bytes);
        InflateRun run = RunInMemory(InflateStream, stream, c.bytes);
        EXPECT_EQ(c.result, run.result);
        EXPECT_EQ("", run.fatal);  // the guard behind the buffer is untouched
        EXPECT_EQ(std::min(c.bytes, data.size()), run.output.size());
        EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), data.begin()));
    }
    // Without a limit the caller's buffer is trusted to be big enough.
    InflateRun open = RunInMemory(InflateStream, stream, data.size(), false);
    EXPECT_EQ(0, open.result);
    EXPECT_EQ(data, open.output);
}

TEST(InflateMemoryMode, OutputCountIsOnlyWherePiecesAreCut)
{
    FreshState();
    Bytes data = SampleData(9000, 19);
    Bytes stream = ZlibRaw(data, 9);
    Bytes blob = stream;
    Bytes buffer(data.size() + 16, 0);
    OutputCount = 1500;  // left over from an earlier entry
    BeginMemoryMode(blob.data(), (DWORD)blob.size(), buffer.data(), (DWORD)data.size());
    EXPECT_EQ(0, InflateStream());
    EXPECT_EQ(buffer.data() + data.size(), OutputPointer);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    // OutputCount starts from the 1500 left over and wraps every 2048 bytes: (1500 + 9000) mod
    // 2048 = 260.
    EXPECT_EQ((1500 + 9000) % 2048, (size_t)OutputCount);
    EndMemoryMode();
    EXPECT_EQ("", fake::Events());  // no file, no meter, no CRC work
}

TEST(InflateMemoryMode, BlobLandsInItsBufferAndLeavesThePortsIdle)
{
    Bytes data = SampleData(9000, 29);
    Bytes stream = ZlibRaw(data, 6);
    struct Case {
        const char *name;
        Bytes blob;
        size_t target;
        int result;
        Bytes landed;  // what the buffer starts with; the rest keeps its fill
    };
    // The byte 0x07 has the final bit set and type bits 3.
    const Case cases[] = {
        {"fits with room to spare", stream, 12000, 0, data},
        {"fits exactly", stream, 9000, 0, data},
        {"one byte too many", stream, 8999, 1, Bytes(data.begin(), data.end() - 1)},
        {"far too many", stream, 100, 1, Bytes(data.begin(), data.begin() + 100)},
        {"stored block", StoredBlock(Text("stored"), true), 6, 0, Text("stored")},
        {"block type 3", Bytes(1, 0x07), 64, 2, Bytes()},
        {"no input at all", Bytes(), 64, 1, Bytes()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshState();
        // What an earlier entry may have left behind must not matter.
        InputAvailable = 1234;
        OutputPointer = data.data();
        OutputCount = 1500;
        Bytes buffer(c.target + 64, 0xA5);
        Bytes blob = c.blob;
        blob.push_back(0);  // data() must point somewhere for the empty blob
        // The size passed is that of the case's blob, so the pushed zero is never read.
        EXPECT_EQ(c.result, InflateBlob(blob.data(), (DWORD)c.blob.size(), buffer.data(), (DWORD)c.target));
        EXPECT_EQ(c.landed, Bytes(buffer.begin(), buffer.begin() + c.landed.size()));
        // Every byte after the landed ones keeps the 0xA5 fill, so nothing is written past them.
        EXPECT_EQ(Bytes(buffer.size() - c.landed.size(), 0xA5),
                  Bytes(buffer.begin() + c.landed.size(), buffer.end()));
        // After InflateBlob returns, every global it used is back at its idle value, whatever it
        // was set to before the call.
        EXPECT_EQ(0, MemoryMode);
        EXPECT_EQ(nullptr, MemoryLimit);
        EXPECT_EQ(nullptr, InputPointer);
        EXPECT_EQ(0, InputAvailable);
        EXPECT_EQ(nullptr, OutputPointer);
        EXPECT_EQ(0, OutputCount);
        EXPECT_EQ("", fake::Events());  // no reads, no writes
        EXPECT_EQ(0, fake::outstanding) << "tables left allocated";
    }
}

TEST(InflateMemoryMode, FailedAllocationIsFatalAndLeavesNothingAllocated)
{
    Bytes stream = ZlibRaw(SampleData(30000, 23), 9);
    int failures = 0;
    // The allocation that fails moves one later each time, until a run needs fewer allocations
    // than failAt and succeeds.
    for (long at = 1; at < 200; at++) {
        FreshState();
        fake::allocations = 0;
        fake::outstanding = 0;
        // failAt and both counters are reset by hand because the loop depends on them between
        // runs.
        fake::failAt = at;
        InflateRun run = RunAsEntry(InflateStream, stream);
        EXPECT_EQ(0, fake::outstanding) << at;
        // An empty fatal message means every allocation succeeded, so the run must decode the
        // stream, and later values of at cannot hit an allocation.
        if (run.fatal.empty()) {
            EXPECT_EQ(0, run.result);
            break;
        }
        EXPECT_EQ("not enough memory", run.fatal);
        failures++;
    }
    EXPECT_GT(failures, 3);  // sub-tables, the code-length table and both codes were hit
    fake::failAt = 0;
}

}  // namespace
