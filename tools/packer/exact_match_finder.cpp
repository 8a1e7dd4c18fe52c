#include "packer/exact_match_finder.h"

#include "packer/copy_forms.h"

ExactMatchFinder::ExactMatchFinder(const uint8_t* data, size_t size)
    : data_(data), size_(size), tree_(data, size), runs_(data, size)
{
}

void ExactMatchFinder::Find(size_t position, LongestByReach& longest)
{
    ClearReaches(longest);
    if (position + 1 >= size_) return;  // one byte left: no copy starts here

    const uint32_t runLeft = runs_.RunLeft(position);
    const bool insideRun = position > 0 && data_[position - 1] == data_[position];
    if (runLeft >= LongRunFinder::LONG_RUN_MIN) {
        // The tree holds every source of the shorter lengths at a run's
        // first byte; inside the run offset 1 covers them.
        if (!insideRun) {
            tree_.Find(position, matches_);
            for (const Match& m : matches_) OfferMatch(longest, m);
        }
        runs_.Find(position, longest);
        return;
    }
    tree_.FindAndAdd(position, matches_);
    for (const Match& m : matches_) OfferMatch(longest, m);
    // The byte before may sit in the long part of the run, outside the tree.
    if (insideRun && runLeft >= COPY_MIN_LENGTH) OfferMatch(longest, Match{runLeft, 1});
}
