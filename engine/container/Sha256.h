/*
 * Computes SHA-256 incrementally. update() fills a 64-byte block and compresses each full one into
 * the eight-word state; finish() pads, appends the bit length and reads the digest out of that
 * state. Compression uses the processor's SHA instructions when they were available as the object
 * was made, else portable code that reaches the same state. ofFile() streams a file through one
 * object in 1 MiB reads. An object yields one digest, because finish() pads its state in place.
 */
#pragma once

// SHA-256 (FIPS 180-4) of bytes given in any number of parts. Plain C++, so that the packer,
// its winget manifests and the installer's check of its data files share one implementation.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
    #include <cpuid.h>
    #include <immintrin.h>
#endif

namespace KivAudio::Container
{
namespace Sha256Detail
{
// The 64 round constants, added one per round by both compressions; the fast one loads them four
// at a time.
constexpr uint32_t k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01,
    0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
    0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
    0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#if defined(__x86_64__) && defined(__GNUC__)
// The processor's SHA extensions hash several times faster than plain code: a data file of
// gigabytes is checked in seconds.
inline bool hasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The fast compression also relies on SSE4.1 and SSSE3 shuffles and blends, so those are
    // required too; leaf 7 is only asked once leaf 1 passes.
    if (! __get_cpuid (1, &a, &b, &c, &d) || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0)
        return false;
    return __get_cpuid_count (7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
}

// Compresses one 64-byte block into h with the same result as the portable compress. The opening
// shuffles regroup the eight state words into the two register layouts the round instruction
// takes, and the closing ones restore their order before the store.
__attribute__ ((target ("sha,sse4.1,ssse3"))) inline void compressWithShaExtensions (uint32_t* h, const uint8_t* p)
{
    const auto mask = _mm_set_epi64x (0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    auto cdab = _mm_shuffle_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (h)), 0xb1);
    auto cdgh = _mm_shuffle_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (h + 4)), 0x1b);
    auto abef = _mm_alignr_epi8 (cdab, cdgh, 8);
    cdgh = _mm_blend_epi16 (cdgh, cdab, 0xf0);
    const auto abefBefore = abef, cdghBefore = cdgh;

    __m128i w[4];
    // Each pass runs four rounds, two per sha256rnds2, so 16 passes make all 64; w is a ring of
    // four vectors holding the last 16 schedule words. Passes 0 to 3 load the block itself, and
    // later passes derive the next four words from the ring; pass 15, for example, adds k[60..63].
    for (int i = 0; i < 16; ++i)
    {
        auto& current = w[i % 4];
        if (i < 4)
            current = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + 16 * i)), mask);
        else
            current = _mm_sha256msg2_epu32 (_mm_add_epi32 (_mm_sha256msg1_epu32 (current, w[(i + 1) % 4]), _mm_alignr_epi8 (w[(i + 3) % 4], w[(i + 2) % 4], 4)),
                                            w[(i + 3) % 4]);

        auto message = _mm_add_epi32 (current, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (k + 4 * i)));
        cdgh = _mm_sha256rnds2_epu32 (cdgh, abef, message);
        message = _mm_shuffle_epi32 (message, 0x0e);
        abef = _mm_sha256rnds2_epu32 (abef, cdgh, message);
    }

    abef = _mm_add_epi32 (abef, abefBefore);
    cdgh = _mm_add_epi32 (cdgh, cdghBefore);
    const auto feba = _mm_shuffle_epi32 (abef, 0x1b);
    const auto dchg = _mm_shuffle_epi32 (cdgh, 0xb1);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (h), _mm_blend_epi16 (feba, dchg, 0xf0));
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (h + 4), _mm_alignr_epi8 (dchg, feba, 8));
}
#else
inline bool hasShaExtensions()
{
    return false;
}

inline void compressWithShaExtensions (uint32_t*, const uint8_t*) {}
#endif
} // namespace Sha256Detail

class Sha256
{
public:
    using Digest = std::array<uint8_t, 32>;

    /** Uses the processor's SHA extensions where it has them, unless told not to (tests). */
    explicit Sha256 (bool plainCodeOnly = false)
        : fast (! plainCodeOnly && usesShaExtensions())
    {
    }

    // Asked once per process; the static is initialised only once even when several threads hash
    // at the same time.
    static bool usesShaExtensions()
    {
        static const bool has = Sha256Detail::hasShaExtensions();
        return has;
    }

    void update (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*> (data);
        // finish() reads length before its own padding comes through here, so that padding does
        // not count.
        length += size;

        // Tops up a partly filled block first: with 60 bytes held and 10 given, 4 complete the
        // block and it is compressed, and the other 6 fall through.
        if (filled > 0)
        {
            const auto n = std::min (size, sizeof (block) - filled);
            std::memcpy (block + filled, bytes, n);
            filled += n;
            bytes += n;
            size -= n;
            if (filled < sizeof (block))
                return;
            compress (block);
            filled = 0;
        }

        // Full blocks are compressed straight from the caller's bytes; the remainder, under 64
        // bytes, waits in block for the next call.
        for (; size >= sizeof (block); bytes += sizeof (block), size -= sizeof (block))
            compress (bytes);

        std::memcpy (block, bytes, size);
        filled = size;
    }

    Digest finish()
    {
        // The bit count is taken first, then 0x80 and zeros until 56 bytes are held, which leaves
        // room for the 8-byte big-endian length. A 3-byte message gets 52 zeros; a 56-byte one
        // wraps past a compressed block and gets 63.
        const auto bits = length * 8;
        const uint8_t one = 0x80, zero = 0;
        update (&one, 1);
        while (filled != 56)
            update (&zero, 1);

        uint8_t tail[8];
        for (int i = 0; i < 8; ++i)
            tail[i] = (uint8_t) (bits >> (56 - 8 * i));
        // These 8 bytes complete a block, so filled returns to 0 and h holds the final hash, which
        // is written high byte first.
        update (tail, 8);

        Digest digest;
        for (size_t i = 0; i < 32; ++i)
            digest[i] = (uint8_t) (h[i / 4] >> (24 - 8 * (i % 4)));
        return digest;
    }

    static std::string hex (const Digest& digest)
    {
        // Upper-case, two digits per byte, so a digest gives 64 characters.
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (const auto byte : digest)
            text += {digits[byte >> 4], digits[byte & 15]};
        return text;
    }

    /** The digest of a file's bytes; false when it cannot be read to its end. */
    static bool ofFile (const std::string& utf8Path, Digest& digest);

private:
    std::array<uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block[64] = {};
    size_t filled = 0;
    uint64_t length = 0;
    bool fast;

    // Right rotation; n must be 1 to 31, as every call here passes, because a shift by 32 is
    // undefined.
    static uint32_t rotate (uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress (const uint8_t* p)
    {
        // fast was fixed when the object was made, so every block of one hash takes the same path.
        if (fast)
            return Sha256Detail::compressWithShaExtensions (h.data(), p);

        using Sha256Detail::k;
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t) p[i * 4] << 24 | (uint32_t) p[i * 4 + 1] << 16 | (uint32_t) p[i * 4 + 2] << 8 | p[i * 4 + 3];
        for (int i = 16; i < 64; ++i)
            w[i] = w[i - 16] + (rotate (w[i - 15], 7) ^ rotate (w[i - 15], 18) ^ (w[i - 15] >> 3)) + w[i - 7]
                   + (rotate (w[i - 2], 17) ^ rotate (w[i - 2], 19) ^ (w[i - 2] >> 10));

        auto a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], j = h[7];
        for (int i = 0; i < 64; ++i)
        {
            const auto t1 = j + (rotate (e, 6) ^ rotate (e, 11) ^ rotate (e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const auto t2 = (rotate (a, 2) ^ rotate (a, 13) ^ rotate (a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            j = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }

        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += j;
    }
};

inline bool Sha256::ofFile (const std::string& utf8Path, Digest& digest)
{
    std::ifstream in (std::filesystem::u8path (utf8Path), std::ios::binary);
    std::vector<char> buffer (1 << 20);
    Sha256 sha;

    // The last, partial read fails but still sets gcount, so its bytes are hashed before the loop
    // stops.
    while (in.read (buffer.data(), (std::streamsize) buffer.size()) || in.gcount() > 0)
        sha.update (buffer.data(), (size_t) in.gcount());

    // Stopping without eof means the file did not open or a read failed before its end.
    if (! in.eof() || in.bad())
        return false;
    digest = sha.finish();
    return true;
}
} // namespace KivAudio::Container
