#include "payload/payload_decoder.h"

#include <stddef.h>
#include <string.h>

#include "payload/token_forms.h"

// The group loop's helpers stay inline whatever the optimisation level: in a
// size-optimised build they would otherwise become calls, several per item.
#define DECODER_INLINE static inline __attribute__((always_inline))

// The group loop's margins. It starts a group only while FAST_INPUT input
// bytes are left: the largest group (a flag byte and eight long copies, 41
// bytes) and the 8-byte read that a literal run makes at the group's end. It
// writes up to OUTPUT_SLACK bytes past the end of a literal run or a copy, so
// it starts a group, and carries out a copy, only with that much room left
// after it.
enum { FAST_INPUT = 1 + 8 * LONG_COPY_SIZE + 8, OUTPUT_SLACK = 16 };

// The fields of the copy token that starts with B (token_forms.h), except
// for the long copy, whose length and offset come from the words after B.
// The bytes after B, as a little-endian word W (bytes past the token
// included), give the offset offsetBase + (W AND offsetMask).
typedef struct {
    uint8_t size;         // bytes in the token, B included
    uint8_t length;       // 0 for the long copy
    uint16_t offsetBase;  // offset bits in B itself
    uint16_t offsetMask;  // offset bits after B
    uint16_t unused;      // pads an entry to 8 bytes: the table is indexed by a shift
} CopyTokenFields;

// A short or extended short copy's length, from its first byte.
static constexpr uint8_t ShortCopyLength(uint32_t b)
{
    return (uint8_t)(SHORT_COPY_MIN_LENGTH + (b >> SHORT_COPY_LENGTH_SHIFT & 1));
}

static constexpr CopyTokenFields MakeCopyTokenFields(uint32_t b)
{
    if (b <= FAR_COPY_LAST_BYTE)
        return CopyTokenFields{FAR_COPY_SIZE, (uint8_t)(b + FAR_COPY_MIN_LENGTH), 0, TOKEN_WORD_MASK, 0};
    if (b == LONG_COPY_BYTE) return CopyTokenFields{LONG_COPY_SIZE, 0, 0, 0, 0};
    // A short copy, or an extended one when B's offset bits are 0.
    if (b < NEAR_COPY_TAG && (b & SHORT_COPY_OFFSET_MASK) != 0)
        return CopyTokenFields{SHORT_COPY_SIZE, ShortCopyLength(b), (uint16_t)(b & SHORT_COPY_OFFSET_MASK), 0,
                               0};
    if (b < NEAR_COPY_TAG)
        return CopyTokenFields{EXTENDED_COPY_SIZE, ShortCopyLength(b), 0, TOKEN_BYTE_MASK, 0};
    const uint32_t lengthBits = b >> NEAR_COPY_LENGTH_SHIFT & NEAR_COPY_LENGTH_MASK;
    const uint32_t offsetHigh = (b & NEAR_COPY_OFFSET_HIGH_MASK) << TOKEN_BYTE_BITS;
    return CopyTokenFields{NEAR_COPY_SIZE, (uint8_t)(lengthBits + NEAR_COPY_MIN_LENGTH), (uint16_t)offsetHigh,
                           TOKEN_BYTE_MASK, 0};
}

typedef struct {
    CopyTokenFields of[256];
} CopyTokenTable;

// Filled on the first call rather than built in: zero-filled memory takes no
// room in the program's file. CopyTokensState is 0 before, 1 while one call
// fills the table (any other waits for it) and 2 once it is ready.
static CopyTokenTable CopyTokens;
static int32_t CopyTokensState;

// Out of line and built for size: it runs once.
__attribute__((noinline, cold)) static void FillCopyTokens(void)
{
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&CopyTokensState, &expected, 1, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
        for (uint32_t b = 0; b < 256; b++) CopyTokens.of[b] = MakeCopyTokenFields(b);
        __atomic_store_n(&CopyTokensState, 2, __ATOMIC_RELEASE);
        return;
    }
    while (__atomic_load_n(&CopyTokensState, __ATOMIC_ACQUIRE) != 2) {
    }
}

DECODER_INLINE void PrepareCopyTokens(void)
{
    if (__builtin_expect(__atomic_load_n(&CopyTokensState, __ATOMIC_ACQUIRE) != 2, 0)) FillCopyTokens();
}

// Length and offset of the copy token whose first byte is b, from the word w
// of the bytes after it.
DECODER_INLINE void ReadCopyToken(uint32_t b, uint32_t w, uint32_t* length, uint32_t* offset)
{
    const CopyTokenFields* fields = &CopyTokens.of[b];
    if (__builtin_expect(b == LONG_COPY_BYTE, 0)) {
        *length = (w & TOKEN_WORD_MASK) + LONG_COPY_MIN_LENGTH;
        *offset = w >> TOKEN_WORD_BITS;
    } else {
        *length = fields->length;
        *offset = fields->offsetBase + (w & fields->offsetMask);
    }
}

// Fixed-size moves between ranges that do not overlap; each becomes one load
// and one store (two or four on a 32-bit machine without SSE2).
DECODER_INLINE void Move4(uint8_t* to, const uint8_t* from) { memcpy(to, from, 4); }
DECODER_INLINE void Move8(uint8_t* to, const uint8_t* from) { memcpy(to, from, 8); }
DECODER_INLINE void Move16(uint8_t* to, const uint8_t* from)
{
#if defined(__SSE2__)
    memcpy(to, from, 16);
#else  // no 16-byte register: a size-optimised build would use a string move
    memcpy(to, from, 8);
    memcpy(to + 8, from + 8, 8);
#endif
}

// The smallest whole number of periods that is at least 8 bytes, for the
// periods 2 to 7.
static const uint8_t WidePeriod[8] = {0, 0, 8, 9, 8, 10, 12, 14};

// Appends length bytes at to, the i-th a copy of to[i - offset] as it stands
// once the bytes before it are in place, writing exactly length bytes: a move
// is a whole chunk only while the chunk reads no byte that it writes itself,
// and the last chunk ends where the copy ends. The caller has checked offset
// (1 to the bytes produced) and length.
static void CopyExactly(uint8_t* to, uint32_t offset, uint32_t length)
{
    const uint8_t* from = to - offset;
    uint32_t i;

    if (length <= 3) {  // the short copies: byte order keeps overlaps right
        to[0] = from[0];
        to[1] = from[1];
        if (length == 3) to[2] = from[2];
        return;
    }
    if (offset == 1) {  // one byte repeated
        memset(to, from[0], length);
        return;
    }
    if (offset < 8) {
        if (length < 16) {
            for (i = 0; i < length; i++) to[i] = from[i];
            return;
        }
        // Eight bytes one at a time; after them the output from `from` on
        // repeats with a whole number of periods of 8 to 14 bytes, which the
        // chunk moves below can copy.
        for (i = 0; i < 8; i++) to[i] = from[i];
        to += 8;
        length -= 8;
        offset = WidePeriod[offset];
        from = to - offset;
    }
    if (offset >= 16) {
        while (length > 16) {
            Move16(to, from);
            to += 16;
            from += 16;
            length -= 16;
        }
    } else {
        while (length > 8) {
            Move8(to, from);
            to += 8;
            from += 8;
            length -= 8;
        }
    }
    // The last 1 to 16 bytes (1 to 8 when offset < 16): two moves that meet
    // or overlap in the middle, the second one reading only bytes that are
    // already final.
    if (length >= 8) {
        Move8(to, from);
        Move8(to + length - 8, from + length - 8);
    } else if (length >= 4) {
        Move4(to, from);
        Move4(to + length - 4, from + length - 4);
    } else {
        for (i = 0; i < length; i++) to[i] = from[i];
    }
}

// For the periods 1 to 7: how far the source moves after the first four
// bytes, and how far back it goes after the next four, so that it then lies
// a whole number of periods, at least 8 bytes, behind the destination.
static const uint8_t WidenStep[8] = {0, 1, 2, 1, 0, 4, 4, 4};
static const int8_t WidenBack[8] = {0, 0, 0, -1, -4, 1, 2, 3};

// The same bytes as CopyExactly, in whole chunks that may write up to 15
// bytes past the copy's end: 16-byte chunks for offsets of 16 or more,
// 8-byte chunks otherwise, after the first eight bytes have widened an
// offset below 8 to a whole number of periods. The caller has checked
// offset and that length + OUTPUT_SLACK bytes fit.
DECODER_INLINE void CopyWithSlack(uint8_t* to, uint32_t offset, uint32_t length)
{
    uint8_t* end = to + length;
    const uint8_t* from = to - offset;

    if (offset >= 16) {
        do {
            Move16(to, from);
            to += 16;
            from += 16;
        } while (to < end);
        return;
    }
    if (offset < 8) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = from[3];
        from += WidenStep[offset];
        Move4(to + 4, from);
        from -= WidenBack[offset];
    } else {
        Move8(to, from);
        from += 8;
    }
    // The first 16 bytes without a test: most copies end within them.
    Move8(to + 8, from);
    to += 16;
    from += 8;
    while (to < end) {
        Move8(to, from);
        to += 8;
        from += 8;
    }
}

// Where a decode stands: the next input byte, the bytes produced, and the
// flag byte in bits 0-7 with marker bits above it; when the markers have
// shifted out, bit 8 is 0 and the next flag byte is due.
typedef struct {
    int32_t position;
    int32_t produced;
    uint32_t flags;
} DecodeCursor;

// The eight bytes a literal run moves at once (the run and what follows
// it). On a 64-bit machine they stay in a register, from which the next
// copy token's first byte is taken; on a 32-bit one a 64-bit shift costs
// more than a second load of that byte.
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef uint64_t LiteralWord;
DECODER_INLINE LiteralWord MoveLiteralWord(uint8_t* to, const uint8_t* from)
{
    uint64_t word;
    memcpy(&word, from, 8);
    memcpy(to, &word, 8);
    return word;
}
// The byte after a run of run (0 to 7) bytes: x86 words are little-endian.
DECODER_INLINE uint32_t ByteAfterRun(LiteralWord word, uint32_t run, const uint8_t*)
{
    return (uint32_t)(word >> 8 * run) & 0xFF;
}
#else
typedef int32_t LiteralWord;
DECODER_INLINE LiteralWord MoveLiteralWord(uint8_t* to, const uint8_t* from)
{
    Move8(to, from);
    return 0;
}
DECODER_INLINE uint32_t ByteAfterRun(LiteralWord, uint32_t, const uint8_t* after) { return after[0]; }
#endif

// Whole groups from a group border, none of whose reads can pass inEnd nor
// writes pass outEnd plus the slack. A copy whose offset is out of range or
// whose bytes and slack would not fit is left, with the flags of the items
// still ahead in its group, to the item step, which alone decides how it
// ends.
DECODER_INLINE void DecodeGroups(uint8_t* output, const uint8_t* input, const uint8_t* inEnd, uint8_t* outEnd,
                                 DecodeCursor* cursor)
{
    const uint8_t* in = input + cursor->position;
    uint8_t* out = output + cursor->produced;
    cursor->flags = 0;
    do {
        if (in[0] == 0xFF && in[9] == 0xFF) {  // two groups of eight literals
            ptrdiff_t pairs = (inEnd - in) / 18;
            ptrdiff_t room = (outEnd - out) / 16;
            if (room < pairs) pairs = room;
            do {
                Move8(out, in + 1);
                Move8(out + 8, in + 10);
                in += 18;
                out += 16;
            } while (pairs-- > 0 && in[0] == 0xFF && in[9] == 0xFF);
            continue;
        }
        // A bit for each copy, and bit 8 for the group's end: each literal
        // run reaches the next set bit.
        uint32_t copies = (~(uint32_t)in[0] & 0xFF) | 0x100;
        const uint8_t* item = in + 1;
        uint32_t next = 0;
        for (;;) {
            const uint32_t at = (uint32_t)__builtin_ctz(copies);
            const uint32_t run = at - next;
            const LiteralWord word = MoveLiteralWord(out, item);
            out += run;
            item += run;
            if (at == 8) break;
            const uint32_t b = ByteAfterRun(word, run, item);
            uint32_t length, offset;
            ReadCopyToken(b, ReadLittleEndian32(item + 1), &length, &offset);
            const uint32_t declined =
                (offset - 1 >= (uint32_t)(out - output)) | ((ptrdiff_t)length > outEnd - out);
            if (__builtin_expect(declined, 0)) {  // offset 0 wraps round
                cursor->position = (int32_t)(item - input);
                cursor->produced = (int32_t)(out - output);
                cursor->flags = ((~copies & 0xFF) | 0xFF00u) >> at << 1;
                return;
            }
            CopyWithSlack(out, offset, length);
            out += length;
            item += CopyTokens.of[b].size;
            copies &= copies - 1;
            next = at + 1;
        }
        in = item;
    } while (in <= inEnd && out <= outEnd);
    cursor->position = (int32_t)(in - input);
    cursor->produced = (int32_t)(out - output);
}

// DecodeItem's result when the item was whole and the decode goes on.
enum { ITEM_DECODED = -1 };

// One item, every read checked against the input's end and every write
// against the capacity. ITEM_DECODED, or the decode's status once it ends.
DECODER_INLINE int32_t DecodeItem(uint8_t* output, int32_t outputCapacity, const uint8_t* input,
                                  int32_t inputLength, DecodeCursor* cursor)
{
    if (cursor->position >= inputLength) return DECODE_SOUND;
    cursor->flags >>= 1;
    if ((cursor->flags & 0x100) == 0) {
        cursor->flags = input[cursor->position++] | 0xFF00u;
        if (cursor->position == inputLength) return DECODE_SOUND;  // a last flag byte yields nothing
    }
    if (cursor->flags & 1) {
        if (cursor->produced >= outputCapacity) return DECODE_OUTPUT_FULL;
        output[cursor->produced++] = input[cursor->position++];
        return ITEM_DECODED;
    }
    const uint32_t b = input[cursor->position];
    const int32_t tokenSize = CopyTokens.of[b].size;
    if (inputLength - cursor->position < tokenSize) return DECODE_CUT_SHORT;
    uint32_t w = 0;
    for (int32_t i = 1; i < tokenSize; i++) w |= (uint32_t)input[cursor->position + i] << 8 * (i - 1);
    uint32_t length, offset;
    ReadCopyToken(b, w, &length, &offset);
    if (offset == 0 || offset > (uint32_t)cursor->produced) return DECODE_BAD_OFFSET;
    if (length > (uint32_t)(outputCapacity - cursor->produced)) return DECODE_OUTPUT_FULL;
    cursor->position += tokenSize;
    CopyExactly(output + cursor->produced, offset, length);
    cursor->produced += (int32_t)length;
    return ITEM_DECODED;
}

int32_t DecodePayloadReport(uint8_t* output, int32_t outputCapacity, const uint8_t* input,
                            int32_t inputLength, struct DecodeReport* report)
{
    DecodeCursor cursor = {0, 0, 0};
    int32_t status;

    PrepareCopyTokens();
    if (outputCapacity < 0) outputCapacity = 0;
    // The last positions at which the group loop may start a group.
    const int32_t fastInputEnd = inputLength >= FAST_INPUT ? inputLength - FAST_INPUT : -1;
    const int32_t fastOutputEnd = outputCapacity - OUTPUT_SLACK;
    do {
        // At a group border with the margins at hand, whole groups first.
        if ((cursor.flags & 0x200) == 0 && cursor.position <= fastInputEnd &&
            cursor.produced <= fastOutputEnd)
            DecodeGroups(output, input, input + fastInputEnd, output + fastOutputEnd, &cursor);
        status = DecodeItem(output, outputCapacity, input, inputLength, &cursor);
    } while (status == ITEM_DECODED);
    if (report) {
        report->produced = cursor.produced;
        report->consumed = inputLength > 0 ? cursor.position : 0;
        report->status = status;
    }
    return cursor.produced;
}

int32_t DecodePayload(uint8_t* output, const uint8_t* input, int32_t inputLength)
{
    return DecodePayloadReport(output, PAYLOAD_UNPACKED_LIMIT, input, inputLength, 0);
}
