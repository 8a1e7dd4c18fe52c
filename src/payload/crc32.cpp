#include "payload/crc32.h"

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#define CRC32_FOLDING 1
#endif

static const uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;

// One bit a step: what folding leaves (under 16 bytes a record), and the
// whole record on a processor that cannot fold.
static uint32_t CrcBits(uint32_t crc, const uint8_t* data, uint32_t length)
{
    for (; length > 0; length--, data++) {
        crc ^= *data;
        for (int32_t bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (CRC32_POLYNOMIAL & (0u - (crc & 1)));
    }
    return crc;
}

#ifdef CRC32_FOLDING
// Sixty-four bytes a step with carry-less multiplication: four 128-bit
// lanes are each folded 512 bits on, then into one lane, which a Barrett
// reduction brings to the 32-bit remainder. The constants are powers of x
// modulo the polynomial, bit-reflected as the CRC is, that fold 512, 128
// and 64 bits on; then the polynomial and the quotient of x^64 by it. length
// is a multiple of 16, at least 64. The caller's stack may be aligned to 4
// bytes only, as Windows starts a 32-bit program.
__attribute__((target("sse2,pclmul"), force_align_arg_pointer)) static uint32_t CrcFolding(
    uint32_t crc, const uint8_t* data, uint32_t length)
{
    const __m128i fold512 = _mm_set_epi32(0x00000001, (int)0xC6E41596, 0x00000001, 0x54442BD4);
    const __m128i fold128 = _mm_set_epi32(0x00000000, (int)0xCCAA009E, 0x00000001, 0x751997D0);
    const __m128i fold64 = _mm_set_epi32(0, 0, 0x00000001, 0x63CD6124);
    const __m128i barrett = _mm_set_epi32(0x00000001, (int)0xF7011641, 0x00000001, (int)0xDB710641);
    const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
    const __m128i* in = (const __m128i*)data;
    uint32_t left = length;

    __m128i lanes[4];
    for (int32_t i = 0; i < 4; i++) lanes[i] = _mm_loadu_si128(in + i);
    lanes[0] = _mm_xor_si128(lanes[0], _mm_cvtsi32_si128((int)crc));
    for (in += 4, left -= 64; left >= 64; in += 4, left -= 64)
        for (int32_t i = 0; i < 4; i++)
            lanes[i] = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lanes[i], fold512, 0x00),
                                                   _mm_clmulepi64_si128(lanes[i], fold512, 0x11)),
                                     _mm_loadu_si128(in + i));
    // The four lanes into one, then the whole 16-byte blocks left.
    __m128i x = lanes[0];
    for (int32_t i = 1; i < 4 || left >= 16; i++) {
        __m128i next = i < 4 ? lanes[i] : _mm_loadu_si128(in++);
        if (i >= 4) left -= 16;
        x = _mm_xor_si128(
            _mm_xor_si128(_mm_clmulepi64_si128(x, fold128, 0x00), _mm_clmulepi64_si128(x, fold128, 0x11)),
            next);
    }
    // 128 bits to 64, then the Barrett reduction to 32.
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, fold128, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), fold64, 0x00));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    x = _mm_xor_si128(x, _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00));
    return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(x, 4));
}

// Every processor the program runs on (i686 and later) answers CPUID.
static int32_t HasFolding(void)
{
    unsigned int a, b, c, d;
    __cpuid(1, a, b, c, d);
    return (d & bit_SSE2) && (c & bit_PCLMUL);
}
#endif

// 0 until the first call, then 1 when the processor cannot fold, 2 when it can.
static int32_t Folds;

static int32_t DecideFolding(void)
{
#ifdef CRC32_FOLDING
    if (!Folds) Folds = 1 + HasFolding();
#else
    Folds = 1;
#endif
    return Folds;
}

int32_t Crc32Folds(void) { return DecideFolding() == 2; }

uint32_t Crc32(const uint8_t* data, uint32_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
#ifdef CRC32_FOLDING
    if (DecideFolding() == 2 && length >= 64) {
        uint32_t blocks = length & ~15u;
        crc = CrcFolding(crc, data, blocks);
        data += blocks;
        length -= blocks;
    }
#endif
    return ~CrcBits(crc, data, length);
}
