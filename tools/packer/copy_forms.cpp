#include "packer/copy_forms.h"

namespace {

struct FormLimits {
    CopyForm form;
    uint32_t bytes;
    uint32_t minLength;
    uint32_t maxLength;
    uint32_t maxOffset;
};

// Cheapest first, so the first form that fits is the one to write.
const FormLimits kForms[] = {
    {CopyForm::Short, 1, COPY_MIN_LENGTH, SHORT_MAX_LENGTH, SHORT_MAX_OFFSET},
    {CopyForm::Extended, 2, COPY_MIN_LENGTH, SHORT_MAX_LENGTH, EXTENDED_MAX_OFFSET},
    {CopyForm::Near, 2, NEAR_MIN_LENGTH, NEAR_MAX_LENGTH, NEAR_MAX_OFFSET},
    {CopyForm::Far, 3, FAR_MIN_LENGTH, FAR_MAX_LENGTH, COPY_MAX_OFFSET},
    {CopyForm::Long, 5, COPY_MIN_LENGTH, COPY_MAX_LENGTH, COPY_MAX_OFFSET},
};

const FormLimits& LimitsOf(CopyForm form)
{
    return kForms[static_cast<int>(form)];
}

}  // namespace

uint32_t CopyFormBytes(CopyForm form)
{
    return LimitsOf(form).bytes;
}

bool CopyFormFits(CopyForm form, uint32_t length, uint32_t offset)
{
    const FormLimits& limits = LimitsOf(form);
    return length >= limits.minLength && length <= limits.maxLength && offset >= 1 &&
           offset <= limits.maxOffset;
}

CopyForm CheapestCopyForm(uint32_t length, uint32_t offset)
{
    for (const FormLimits& limits : kForms) {
        if (CopyFormFits(limits.form, length, offset)) return limits.form;
    }
    return CopyForm::Long;
}
