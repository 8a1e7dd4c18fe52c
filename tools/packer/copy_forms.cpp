/*
 * Holds the limits of the five copy forms and picks the first that admits a length and offset.
 * LimitsOf indexes the table by the form's enum value, so the rows must keep that order too.
 */
#include "packer/copy_forms.h"

namespace quarendale {

// Cheapest first, so the first form that fits is the one to write.
const CopyFormLimits kCopyForms[5] = {
    {CopyForm::Short, 1, COPY_MIN_LENGTH, SHORT_MAX_LENGTH, SHORT_MAX_OFFSET},
    {CopyForm::Extended, 2, COPY_MIN_LENGTH, SHORT_MAX_LENGTH, EXTENDED_MAX_OFFSET},
    {CopyForm::Near, 2, NEAR_MIN_LENGTH, NEAR_MAX_LENGTH, NEAR_MAX_OFFSET},
    {CopyForm::Far, 3, FAR_MIN_LENGTH, FAR_MAX_LENGTH, COPY_MAX_OFFSET},
    {CopyForm::Long, 5, COPY_MIN_LENGTH, COPY_MAX_LENGTH, COPY_MAX_OFFSET},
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
