/*
 * Sizes the two ring queues of CheapestReach to powers of two, so that masking a running index
 * with size minus one gives its slot.
 */
#include "packer/cheapest_reach.h"

namespace quarendale {

namespace {

uint32_t PowerOfTwoAbove(uint32_t count)
{
    // The result is strictly above count: 3 gives 4, and 4 gives 8.
    uint32_t size = 1;
    while (size <= count) size <<= 1;
    return size;
}

}  // namespace

CheapestReach::CheapestReach(uint32_t startLead, uint32_t longest)
    : waiting_(new Reach[PowerOfTwoAbove(startLead + 1)]),
      open_(new Reach[PowerOfTwoAbove(longest + 1)]),
      waitingMask_(PowerOfTwoAbove(startLead + 1) - 1),
      openMask_(PowerOfTwoAbove(longest + 1) - 1)
{
}

}  // namespace quarendale
