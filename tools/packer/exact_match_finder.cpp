#include "packer/exact_match_finder.h"

#include <algorithm>

#include "packer/copy_forms.h"

namespace quarendale {

ExactMatchFinder::ExactMatchFinder(const uint8_t* data, size_t size, size_t suffixFrom)
    : data_(data), size_(size), suffixFrom_(suffixFrom), tree_(data, size), runs_(data, size)
{
}

void ExactMatchFinder::Find(size_t position, LongestByReach& longest)
{
    if (!suffixes_ && (position >= suffixFrom_ ||
                       tree_.Visited() > TREE_VISITS_PER_POSITION * position + TREE_VISITS_SLACK)) {
        // The tree is left as it stands: nothing asks it again.
        suffixes_ = std::make_unique<SuffixMatchFinder>(data_, size_, position);
    }
    if (suffixes_) {
        suffixes_->Find(position, longest);
        return;
    }
    FindInTree(position, longest);
    for (uint32_t k = 0; k < REACH_COUNT; k++) {
        longest.within[k].length = std::min(longest.within[k].length, kReachCaps[k]);
    }
}

void ExactMatchFinder::FindInTree(size_t position, LongestByReach& longest)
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

}  // namespace quarendale
