// The copy token forms of the payload stream (payload/token_forms.h) as the
// packer weighs them: what each costs and which copies it can write. Every
// item also takes one flag bit in the group's flag byte.
#ifndef QUARENDALE_PACKER_COPY_FORMS_H
#define QUARENDALE_PACKER_COPY_FORMS_H

#include <cstdint>

#include "payload/token_forms.h"

namespace quarendale {

enum class CopyForm : uint8_t { Short, Extended, Near, Far, Long };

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

// The smallest form for a copy of COPY_MIN_LENGTH to COPY_MAX_LENGTH bytes at
// offset 1 to COPY_MAX_OFFSET.
CopyForm CheapestCopyForm(uint32_t length, uint32_t offset);

}  // namespace quarendale

#endif
