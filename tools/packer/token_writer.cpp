#include "packer/token_writer.h"

#include <cassert>

#include "packer/copy_forms.h"

namespace quarendale {

namespace {

// Appends a 16-bit field of a copy token, low byte first.
void AppendWord(std::vector<uint8_t>& out, uint32_t word)
{
    out.push_back(static_cast<uint8_t>(word & TOKEN_BYTE_MASK));
    out.push_back(static_cast<uint8_t>(word >> TOKEN_BYTE_BITS));
}

// The first byte of a short copy of this length with its offset bits 0,
// which is the extended short copy's.
uint8_t ShortCopyByte(uint32_t length)
{
    return static_cast<uint8_t>(SHORT_COPY_TAG | (length - SHORT_COPY_MIN_LENGTH) << SHORT_COPY_LENGTH_SHIFT);
}

// Appends the token bytes of one copy (payload/token_forms.h); the copy's
// flag bit stays 0.
void AppendCopyToken(std::vector<uint8_t>& out, uint32_t length, uint32_t offset)
{
    switch (CheapestCopyForm(length, offset)) {
        case CopyForm::Short:
            out.push_back(static_cast<uint8_t>(ShortCopyByte(length) | offset));
            break;
        case CopyForm::Extended:
            out.push_back(ShortCopyByte(length));
            out.push_back(static_cast<uint8_t>(offset));
            break;
        case CopyForm::Near:
            out.push_back(static_cast<uint8_t>(NEAR_COPY_TAG |
                                               (length - NEAR_COPY_MIN_LENGTH) << NEAR_COPY_LENGTH_SHIFT |
                                               offset >> TOKEN_BYTE_BITS));
            out.push_back(static_cast<uint8_t>(offset & TOKEN_BYTE_MASK));
            break;
        case CopyForm::Far:
            out.push_back(static_cast<uint8_t>(length - FAR_COPY_MIN_LENGTH));
            AppendWord(out, offset);
            break;
        case CopyForm::Long:
            out.push_back(LONG_COPY_BYTE);
            AppendWord(out, length - LONG_COPY_MIN_LENGTH);
            AppendWord(out, offset);
            break;
    }
}

}  // namespace

std::vector<uint8_t> WriteTokenStream(const uint8_t* data, size_t size, const PackItems& items)
{
    std::vector<uint8_t> out;
    out.reserve(size / 2 + items.size() / 8 + 16);
    size_t flagAt = 0;
    unsigned flagBit = 8;  // 8: the next item opens a new group
    size_t position = 0;
    for (const PackItem& item : items) {
        // A group opens only when an item needs it, so no items give an empty stream and eight
        // items leave no spare flag byte.
        if (flagBit == 8) {
            // An index, because a pointer would not survive out growing.
            flagAt = out.size();
            out.push_back(0);
            flagBit = 0;
        }
        if (item.offset == 0) {
            out[flagAt] = static_cast<uint8_t>(out[flagAt] | 1u << flagBit);
            out.push_back(data[position]);
        } else {
            assert(item.offset <= position && item.length >= COPY_MIN_LENGTH &&
                   item.length <= COPY_MAX_LENGTH && item.offset <= COPY_MAX_OFFSET);
            AppendCopyToken(out, item.length, item.offset);
        }
        flagBit++;
        // A literal must carry length 1, as one byte was written for it.
        position += item.length;
    }
    assert(position == size);
    (void)size;
    return out;
}

}  // namespace quarendale
