// The copy token forms of the payload stream and what each costs.
//
//   form          bytes  lengths     offsets
//   short         1      2..3        1..31
//   extended      2      2..3        1..255
//   near          2      4..19       1..1,023
//   far           3      4..130      1..65,535
//   long          5      2..65,537   1..65,535
// Every item also takes one flag bit in the group's flag byte.
#ifndef QUARENDALE_PACKER_COPY_FORMS_H
#define QUARENDALE_PACKER_COPY_FORMS_H

#include <cstdint>

namespace quarendale {

enum class CopyForm : uint8_t { Short, Extended, Near, Far, Long };

enum : uint32_t {
    COPY_MIN_LENGTH = 2,
    COPY_MAX_LENGTH = 65537,
    COPY_MAX_OFFSET = 65535,
    SHORT_MAX_LENGTH = 3,
    SHORT_MAX_OFFSET = 31,
    EXTENDED_MAX_OFFSET = 255,
    NEAR_MIN_LENGTH = 4,
    NEAR_MAX_LENGTH = 19,
    NEAR_MAX_OFFSET = 1023,
    FAR_MIN_LENGTH = 4,
    FAR_MAX_LENGTH = 130,
};

// Cost in bits of an item: eight per byte of its own plus its flag bit. A
// stream of B item bytes and N items is B + ceil(N / 8) bytes long, which is
// ceil((8B + N) / 8): the sum of these costs ranks streams by size exactly.
constexpr uint32_t ItemBits(uint32_t itemBytes) { return 8 * itemBytes + 1; }
constexpr uint32_t LITERAL_BITS = ItemBits(1);

struct CopyFormLimits {
    CopyForm form;
    uint32_t bytes;
    uint32_t minLength;
    uint32_t maxLength;
    uint32_t maxOffset;
};

// Every form, cheapest first.
extern const CopyFormLimits kCopyForms[5];

inline const CopyFormLimits& LimitsOf(CopyForm form) { return kCopyForms[static_cast<int>(form)]; }

inline uint32_t CopyFormBytes(CopyForm form) { return LimitsOf(form).bytes; }

// True when a copy of this length and offset (offset at least 1) can be
// written in the form.
bool CopyFormFits(CopyForm form, uint32_t length, uint32_t offset);

// The smallest form for a copy of length 2..65,537 at offset 1..65,535.
CopyForm CheapestCopyForm(uint32_t length, uint32_t offset);

}  // namespace quarendale

#endif
