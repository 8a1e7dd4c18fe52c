/*
 * Turns parsed items into bytes, with a flag byte ahead of each group of up to eight items, lowest
 * bit first, 1 for a literal and 0 for a copy. WriteTokenStream walks the items and the input
 * position together, and AppendCopyToken lays out each copy.
 */
#include "packer/token_writer.h"

#include <cassert>

#include "packer/copy_forms.h"

namespace quarendale {

namespace {

// Appends the token bytes of one copy; the copy's flag bit stays 0.
void AppendCopyToken(std::vector<uint8_t>& out, uint32_t length, uint32_t offset)
{
    switch (CheapestCopyForm(length, offset)) {
        // Offset bits of 0 mark the extended form, so a short offset runs from 1 to 31; length 3
        // with offset 5 gives 0xA5.
        case CopyForm::Short:  // 10LOOOOO
            out.push_back(static_cast<uint8_t>(0x80 | (length - 2) << 5 | offset));
            break;
        case CopyForm::Extended:  // 10L00000, offset byte
            out.push_back(static_cast<uint8_t>(0x80 | (length - 2) << 5));
            out.push_back(static_cast<uint8_t>(offset));
            break;
        case CopyForm::Near:  // 11LLLLHH, offset low byte
            out.push_back(static_cast<uint8_t>(0xC0 | (length - 4) << 2 | offset >> 8));
            out.push_back(static_cast<uint8_t>(offset & 0xFF));
            break;
        // The length field must stay below 0x7F, which marks the long form, so 130 is the longest
        // length here.
        case CopyForm::Far:  // 0LLLLLLL, offset low, offset high
            out.push_back(static_cast<uint8_t>(length - 4));
            out.push_back(static_cast<uint8_t>(offset & 0xFF));
            out.push_back(static_cast<uint8_t>(offset >> 8));
            break;
        case CopyForm::Long:  // 0x7F, length field low, high, offset low, high
            out.push_back(0x7F);
            out.push_back(static_cast<uint8_t>((length - 2) & 0xFF));
            out.push_back(static_cast<uint8_t>((length - 2) >> 8));
            out.push_back(static_cast<uint8_t>(offset & 0xFF));
            out.push_back(static_cast<uint8_t>(offset >> 8));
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
