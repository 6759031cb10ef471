/*
 * Builds DEFLATE streams for the decoder tests, bit by bit through a BitWriter: fixed-code symbols
 * and copies, dynamic block headers from given code lengths, and whole random streams.
 * HuffmanLengths turns symbol weights into depth-limited code lengths, CanonicalCodes turns
 * lengths into the codes a decoder derives from them, and PutCode writes those codes.
 * RandomValidStream ties these together, drawing block types, weights, run-length choices for the
 * header and the symbols themselves from one seeded xorshift generator.
 */
#include "tests/codec/streams.h"

static const int CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
static const int LengthBases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const int LengthExtras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const int DistanceBases[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const int DistanceExtras[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Assigns canonical codes as a decoder rebuilds them: codes of one length are consecutive in
// symbol order, and each length starts just past the last shorter code, doubled. Lengths {2,1,3,3}
// give symbol 1 code 0, symbol 0 code 10, symbols 2 and 3 codes 110 and 111; zero-length symbols
// keep 0.
std::vector<uint32_t> CanonicalCodes(const std::vector<int> &lengths)
{
    int count[17] = {0};
    for (int l : lengths) count[l]++;
    // Unused symbols must take no code space, or the first code of every length would shift.
    count[0] = 0;
    uint32_t next[17] = {0};
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// Symbol 256 (end of block) comes out as seven zero bits; symbol 65 as 0x71 in eight bits.
void FixedSymbol(BitWriter &w, int symbol)
{
    if (symbol < 144) w.PutCode(0x30 + symbol, 8);
    else if (symbol < 256) w.PutCode(0x190 + symbol - 144, 9);
    else if (symbol < 280) w.PutCode(symbol - 256, 7);
    else w.PutCode(0xC0 + symbol - 280, 8);
}

// In the fixed distance code each symbol is its own five-bit code.
void FixedDistance(BitWriter &w, int symbol)
{
    w.PutCode(symbol, 5);
}

// Walks down from the top to the largest base not above length; the symbol is 257 plus that index
// and the remainder goes into the extra bits. Length 12: base 11 at index 8, symbol 265, one extra
// bit holding 1.
void LengthSymbolFor(int length, int *symbol, int *extraBits, int *extraValue)
{
    int i = 28;
    while (LengthBases[i] > length) i--;
    if (length == 258) i = 28;
    else if (i == 28) i = 27;  // 258 has its own symbol; 227-257 use 284
    *symbol = 257 + i;
    *extraBits = LengthExtras[i];
    *extraValue = length - LengthBases[i];
}

// Same search over the distance bases: distance 6 lands on base 5 at index 4, symbol 4, one extra
// bit holding 1.
void DistanceSymbolFor(int distance, int *symbol, int *extraBits, int *extraValue)
{
    int i = 29;
    while (DistanceBases[i] > distance) i--;
    *symbol = i;
    *extraBits = DistanceExtras[i];
    *extraValue = distance - DistanceBases[i];
}

// Written in the order a decoder reads a copy: length code, its extra bits, distance code, its
// extra bits.
void FixedCopy(BitWriter &w, int length, int distance)
{
    int symbol, bits, value;
    LengthSymbolFor(length, &symbol, &bits, &value);
    FixedSymbol(w, symbol);
    w.Put(value, bits);
    DistanceSymbolFor(distance, &symbol, &bits, &value);
    FixedDistance(w, symbol);
    w.Put(value, bits);
}

// A complete code-length code: symbols 0-13 four bits, 14-17 five bits, 18 unused.
static std::vector<int> DefaultCodeLengthLengths()
{
    std::vector<int> l(19, 0);
    for (int i = 0; i <= 13; i++) l[i] = 4;
    for (int i = 14; i <= 17; i++) l[i] = 5;
    return l;
}

// Writes HLIT, HDIST and HCLEN, the code-length code's lengths in permuted order, then each given
// symbol with that code; a pair's second value is the extra field for 16 (2 bits), 17 (3) or 18
// (7) and is ignored for other symbols. Counts, lengths and symbols go out unchecked.
void RawDynamicHeader(BitWriter &w, int nl, int nd, const std::vector<int> &codeLengthLengths,
                      const std::vector<LengthSymbol> &symbols)
{
    // Trailing zeros of the permuted order need not be sent, but at least four entries are.
    int hclen = 19;
    while (hclen > 4 && codeLengthLengths[CodeLengthOrder[hclen - 1]] == 0) hclen--;
    w.Put(nl - 257, 5);
    w.Put(nd - 1, 5);
    w.Put(hclen - 4, 4);
    for (int i = 0; i < hclen; i++) w.Put(codeLengthLengths[CodeLengthOrder[i]], 3);
    std::vector<uint32_t> codes = CanonicalCodes(codeLengthLengths);
    for (const LengthSymbol &s : symbols) {
        w.PutCode(codes[s.first], codeLengthLengths[s.first]);
        if (s.first == 16) w.Put(s.second, 2);
        if (s.first == 17) w.Put(s.second, 3);
        if (s.first == 18) w.Put(s.second, 7);
    }
}

// Sends every length as a plain code-length symbol under the complete default code, with no runs,
// so lengths must be 0-15; returns the lengths with their canonical codes for writing the block's
// symbols.
DynamicCode DynamicHeader(BitWriter &w, const std::vector<int> &literalLengths,
                          const std::vector<int> &distanceLengths)
{
    std::vector<LengthSymbol> symbols;
    for (int l : literalLengths) symbols.push_back({l, 0});
    for (int l : distanceLengths) symbols.push_back({l, 0});
    RawDynamicHeader(w, (int)literalLengths.size(), (int)distanceLengths.size(), DefaultCodeLengthLengths(), symbols);
    DynamicCode code;
    code.literalLengths = literalLengths;
    code.distanceLengths = distanceLengths;
    code.literalCodes = CanonicalCodes(literalLengths);
    code.distanceCodes = CanonicalCodes(distanceLengths);
    return code;
}

#include <algorithm>
#include <queue>

// Merges the two lightest nodes until one is left and takes each used symbol's depth as its
// length; nodes order by weight then index, so ties merge the same way each time. When the deepest
// leaf passes maxLength, every nonzero weight becomes x/2+1 and the tree is rebuilt, narrowing the
// gaps between weights.
std::vector<int> HuffmanLengths(const std::vector<uint64_t> &weights, int maxLength)
{
    std::vector<uint64_t> w = weights;
    for (;;) {
        std::vector<int> lengths(w.size(), 0);
        typedef std::pair<uint64_t, int> Node;  // weight, node index
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
        std::vector<int> parent;
        for (size_t i = 0; i < w.size(); i++) {
            if (w[i]) {
                queue.push(Node(w[i], (int)parent.size()));
                parent.push_back(-1);
            }
        }
        // No used symbol: every length stays 0.
        if (parent.empty()) return lengths;
        // A lone symbol gets length 1, since a tree of one leaf would give it depth 0.
        if (parent.size() == 1) {
            for (size_t i = 0; i < w.size(); i++)
                if (w[i]) lengths[i] = 1;
            return lengths;
        }
        size_t leaves = parent.size();
        while (queue.size() > 1) {
            Node a = queue.top();
            queue.pop();
            Node b = queue.top();
            queue.pop();
            int id = (int)parent.size();
            parent.push_back(-1);
            parent[a.second] = id;
            parent[b.second] = id;
            queue.push(Node(a.first + b.first, id));
        }
        int longest = 0;
        size_t leaf = 0;
        for (size_t i = 0; i < w.size(); i++) {
            if (!w[i]) continue;
            int depth = 0;
            // Leaves were numbered in the order of nonzero weights, so leaf tracks i over the used
            // symbols; the root is the one node without a parent.
            for (int at = (int)leaf; parent[at] >= 0; at = parent[at]) depth++;
            lengths[i] = depth;
            longest = std::max(longest, depth);
            leaf++;
        }
        (void)leaves;
        if (longest <= maxLength) return lengths;
        for (uint64_t &x : w)
            if (x) x = x / 2 + 1;
    }
}

namespace {
// Xorshift generator; a zero state would stay zero. Below reduces by modulo and gives 0 for n = 0,
// so empty ranges are harmless.
struct StreamRng {
    uint32_t state;
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

std::vector<uint64_t> RandomWeights(StreamRng &rng, size_t n, size_t used, int skew)
{
    std::vector<uint64_t> w(n, 0);
    // Positions may repeat, so fewer than used symbols can end up weighted. The shifts leave
    // Next() shifted right by 0 to skew bits, so a larger skew spreads weights over more orders of
    // magnitude and lengthens codes.
    for (size_t i = 0; i < used; i++) w[rng.Below((uint32_t)n)] = 1 + ((uint64_t)rng.Next() << 20 >> (20 + rng.Below(skew + 1)));
    return w;
}

// Writes a dynamic header for these lengths, run-length coding them at random so 16, 17 and 18 all
// appear, with a code-length code built from how often each symbol is used.
void PutLengthsWithCodeLengthCode(BitWriter &w, StreamRng &rng, const std::vector<int> &lit, const std::vector<int> &dist)
{
    // Code-length symbols, with runs as 16/17/18 now and then.
    std::vector<int> all(lit);
    all.insert(all.end(), dist.begin(), dist.end());
    std::vector<LengthSymbol> symbols;
    for (size_t i = 0; i < all.size();) {
        size_t run = 1;
        while (i + run < all.size() && all[i + run] == all[i]) run++;
        // 18 covers 11-138 zeros, 17 covers 3-10 zeros, 16 repeats the previous length 3-6 times;
        // a longer run is cut and its rest handled on later passes. A run may cross from literal
        // into distance lengths.
        if (all[i] == 0 && run >= 11 && rng.Below(2)) {
            int n = (int)std::min<size_t>(run, 138);
            symbols.push_back({18, n - 11});
            i += n;
        } else if (all[i] == 0 && run >= 3 && rng.Below(2)) {
            int n = (int)std::min<size_t>(run, 10);
            symbols.push_back({17, n - 3});
            i += n;
        } else if (i > 0 && all[i] == all[i - 1] && run >= 3 && rng.Below(2)) {
            int n = (int)std::min<size_t>(run, 6);
            symbols.push_back({16, n - 3});
            i += n;
        } else {
            symbols.push_back({all[i], 0});
            i++;
        }
    }
    std::vector<uint64_t> freq(19, 0);
    for (const LengthSymbol &s : symbols) freq[s.first]++;
    // Seven is the most a code-length length can be in its three-bit field.
    std::vector<int> cl = HuffmanLengths(freq, 7);
    // A lone code-length symbol still needs a complete-enough code: give it a partner.
    int used = 0;
    for (int l : cl) used += l > 0;
    // Two one-bit symbols make the code complete; the partner is the first unused symbol and never
    // appears in the stream.
    if (used == 1) {
        for (int i = 0; i < 19; i++)
            if (!cl[i]) {
                cl[i] = 1;
                break;
            }
    }
    RawDynamicHeader(w, (int)lit.size(), (int)dist.size(), cl, symbols);
}
}  // namespace

// One to four blocks share approximateOutput evenly, and only the last carries the final bit.
Bytes RandomValidStream(uint32_t seed, size_t approximateOutput)
{
    StreamRng rng{seed * 2654435761u + 7};
    BitWriter w;
    int blocks = 1 + rng.Below(4);
    for (int b = 0; b < blocks; b++) {
        bool final = b == blocks - 1;
        // Dynamic seven times in ten, otherwise fixed or stored with equal chance.
        int type = rng.Below(10) < 7 ? 2 : (rng.Below(2) ? 1 : 0);
        size_t out = approximateOutput / blocks;
        w.Put(final, 1);
        w.Put(type, 2);
        if (type == 0) {
            // LEN must fit 16 bits, so n stays below 65535 and at most out; LEN and its ones'
            // complement follow the byte alignment.
            size_t n = rng.Below((uint32_t)std::min<size_t>(out + 1, 65535));
            w.AlignToByte();
            w.Put((uint32_t)n, 16);
            w.Put(~(uint32_t)n & 0xFFFF, 16);
            for (size_t i = 0; i < n; i++) w.Put(rng.Next() & 0xFF, 8);
            continue;
        }
        std::vector<int> lit, dist;
        if (type == 1) {
            lit.assign(288, 8);
            for (int i = 144; i < 256; i++) lit[i] = 9;
            for (int i = 256; i < 280; i++) lit[i] = 7;
            dist.assign(30, 5);
        } else {
            size_t nl = 257 + rng.Below(30);
            size_t nd = 1 + rng.Below(30);
            int skew = rng.Below(40);
            std::vector<uint64_t> lw = RandomWeights(rng, nl, 1 + rng.Below((uint32_t)nl), skew);
            // Every coded block ends with symbol 256, so it must have a code.
            lw[256] = lw[256] ? lw[256] : 1;
            // A quarter of dynamic blocks keep only copy symbols and end of block.
            if (rng.Below(4) == 0)
                for (size_t i = 0; i < 256; i++) lw[i] = 0;  // copies only
            std::vector<uint64_t> dw = RandomWeights(rng, nd, 1 + rng.Below((uint32_t)nd), rng.Below(40));
            lit = HuffmanLengths(lw, 15);
            dist = HuffmanLengths(dw, 15);
            PutLengthsWithCodeLengthCode(w, rng, lit, dist);
        }
        std::vector<uint32_t> lc = CanonicalCodes(lit), dc = CanonicalCodes(dist);
        std::vector<int> literals, lengthSymbols, distances;
        // Symbols 286 and 287 have fixed-code lengths but are left out; end of block is written
        // separately after the loop.
        for (size_t i = 0; i < lit.size() && i < 286; i++) {
            if (!lit[i] || i == 256) continue;
            (i < 256 ? literals : lengthSymbols).push_back((int)i);
        }
        for (size_t i = 0; i < dist.size() && i < 30; i++)
            if (dist[i]) distances.push_back((int)i);
        size_t produced = 0;
        while (produced < out) {
            // A copy needs both a length and a distance code; it is taken a third of the time, or
            // whenever no literal has a code.
            bool copy = !lengthSymbols.empty() && !distances.empty() && (literals.empty() || rng.Below(3) == 0);
            // With neither literals nor copies only end of block can be written.
            if (!copy && literals.empty()) break;
            if (!copy) {
                int s = literals[rng.Below((uint32_t)literals.size())];
                w.PutCode(lc[s], lit[s]);
                produced++;
                continue;
            }
            int s = lengthSymbols[rng.Below((uint32_t)lengthSymbols.size())];
            w.PutCode(lc[s], lit[s]);
            int symbol, bits, value;
            LengthSymbolFor(3, &symbol, &bits, &value);
            static const int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
            // Extra bits of the chosen length symbol, indexed from 257, filled with random bits so
            // any length in the symbol's range can occur.
            int e = extra[s - 257];
            w.Put(rng.Below(1u << e), e);
            int d = distances[rng.Below((uint32_t)distances.size())];
            w.PutCode(dc[d], dist[d]);
            static const int dextra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
            w.Put(rng.Below(1u << dextra[d]), dextra[d]);
            // produced only estimates output: a copy counts as 3 plus a random amount, not its
            // real length.
            produced += 3 + rng.Below(100);
        }
        // Every coded block closes with the end-of-block code.
        w.PutCode(lc[256], lit[256]);
    }
    // Now and then some bytes after the end, which must be ignored.
    // (enough of them, at times, that the end of the stream is met well inside the input).
    if (rng.Below(3) == 0)
        for (int i = rng.Below(40); i > 0; i--) w.Put(rng.Next() & 0xFF, 8);
    return w.bytes;
}
