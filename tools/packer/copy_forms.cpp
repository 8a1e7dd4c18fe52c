#include "packer/copy_forms.h"

namespace quarendale {

// Cheapest first, so the first form that fits is the one to write.
const CopyFormLimits kCopyForms[5] = {
    {CopyForm::Short, SHORT_COPY_SIZE, SHORT_COPY_MIN_LENGTH, SHORT_COPY_MAX_LENGTH, SHORT_COPY_MAX_OFFSET},
    {CopyForm::Extended, EXTENDED_COPY_SIZE, SHORT_COPY_MIN_LENGTH, SHORT_COPY_MAX_LENGTH,
     EXTENDED_COPY_MAX_OFFSET},
    {CopyForm::Near, NEAR_COPY_SIZE, NEAR_COPY_MIN_LENGTH, NEAR_COPY_MAX_LENGTH, NEAR_COPY_MAX_OFFSET},
    {CopyForm::Far, FAR_COPY_SIZE, FAR_COPY_MIN_LENGTH, FAR_COPY_MAX_LENGTH, COPY_MAX_OFFSET},
    {CopyForm::Long, LONG_COPY_SIZE, LONG_COPY_MIN_LENGTH, LONG_COPY_MAX_LENGTH, COPY_MAX_OFFSET},
};

bool CopyFormFits(CopyForm form, uint32_t length, uint32_t offset)
{
    const CopyFormLimits& limits = LimitsOf(form);
    return length >= limits.minLength && length <= limits.maxLength && offset >= 1 &&
           offset <= limits.maxOffset;
}

CopyForm CheapestCopyForm(uint32_t length, uint32_t offset)
{
    // Length 3 at offset 40 is past Short's 31 and takes Extended.
    for (const CopyFormLimits& limits : kCopyForms) {
        if (CopyFormFits(limits.form, length, offset)) return limits.form;
    }
    // Reached only when no form fits, as with offset 0.
    return CopyForm::Long;
}

}  // namespace quarendale
