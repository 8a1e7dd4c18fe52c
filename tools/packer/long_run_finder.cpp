#include "packer/long_run_finder.h"

#include <algorithm>

#include "packer/copy_forms.h"

namespace quarendale {

namespace {

enum : uint32_t {
    RUN_LEFT_MAX = 65535,
    // Up to this many distinct lengths, candidates are sorted by counting.
    COUNTING_SORT_SPAN = 4096,
};

}  // namespace

LongRunFinder::LongRunFinder(const uint8_t* data, size_t size)
    : data_(data), size_(size), runLeft_(size), longRuns_(256)
{
    for (size_t i = size; i-- > 0;) {
        bool runGoesOn = i + 1 < size && data[i + 1] == data[i];
        runLeft_[i] =
            static_cast<uint16_t>(runGoesOn ? std::min<uint32_t>(runLeft_[i + 1] + 1u, RUN_LEFT_MAX) : 1);
    }
}

uint32_t LongRunFinder::Agreement(size_t a, size_t b, uint32_t limit) const
{
    uint32_t length = 0;
    while (length < limit && data_[a + length] == data_[b + length]) {
        uint32_t leftA = runLeft_[a + length];
        uint32_t leftB = runLeft_[b + length];
        if (leftA != leftB) {
            // The shorter run ends where the longer one goes on.
            length += std::min(leftA, leftB);
            break;
        }
        length += leftA;
    }
    return std::min(length, limit);
}

void LongRunFinder::SortCandidates(uint32_t runLength)
{
    // Only how long an earlier run is up to this run's length matters.
    auto key = [runLength](const Candidate& c) { return std::min(c.length, runLength) - LONG_RUN_MIN; };
    const uint32_t span = runLength - LONG_RUN_MIN + 1;
    if (span > COUNTING_SORT_SPAN) {
        std::stable_sort(candidates_.begin(), candidates_.end(),
                         [&key](const Candidate& a, const Candidate& b) { return key(a) > key(b); });
        return;
    }
    counts_.assign(span + 1, 0);
    for (const Candidate& c : candidates_) counts_[span - key(c)]++;  // longest first
    for (uint32_t k = 1; k <= span; k++) counts_[k] += counts_[k - 1];
    sorted_.resize(candidates_.size());
    for (const Candidate& c : candidates_) sorted_[--counts_[span - key(c)]] = c;
    candidates_.swap(sorted_);
}

void LongRunFinder::StartRun(size_t position, LongestByReach& longest)
{
    const uint8_t value = data_[position];
    runEnd_ = position;
    while (runEnd_ < size_ && data_[runEnd_] == value) runEnd_++;
    const uint32_t end = static_cast<uint32_t>(runEnd_);
    const uint32_t length = static_cast<uint32_t>(runEnd_ - position);
    std::vector<Run>& runs = longRuns_[value];

    candidates_.clear();
    for (size_t k = runs.size(); k-- > 0;) {
        const Run& earlier = runs[k];
        const uint32_t offset = end - earlier.end;
        if (offset > COPY_MAX_OFFSET) break;
        candidates_.push_back(Candidate{earlier.length, offset});
        // Lengths LONG_RUN_MIN up to both runs' lengths come from the earlier
        // run's tail: length L at offset (offset - length + L).
        const uint32_t gap = offset - length;  // from the earlier run's end to this run's start
        for (uint32_t r = 0; r < REACH_COUNT; r++) {
            if (kReachLimits[r] <= gap) continue;
            uint32_t reach =
                std::min({earlier.length, length, kReachLimits[r] - gap, uint32_t{COPY_MAX_LENGTH}});
            if (reach >= LONG_RUN_MIN) OfferMatch(longest, Match{reach, gap + reach});
        }
    }
    SortCandidates(length);
    entered_ = 0;
    ClearReaches(beyond_);
    // Agreement past the run end counts for every position of the run with
    // at least LONG_RUN_MIN bytes left; the copy length caps it.
    agreeCap_ = static_cast<uint32_t>(std::min<size_t>(size_ - end, COPY_MAX_LENGTH - LONG_RUN_MIN));
    runs.push_back(Run{end, length});
}

void LongRunFinder::Find(size_t position, LongestByReach& longest)
{
    if (position >= runEnd_) {
        StartRun(position, longest);
    }
    const uint32_t left = static_cast<uint32_t>(runEnd_ - position);
    if (position > 0 && data_[position - 1] == data_[position]) {
        OfferMatch(longest, Match{std::min(left, static_cast<uint32_t>(COPY_MAX_LENGTH)), 1});
    }

    // Earlier runs at least `left` long give `left` plus their agreement.
    const uint32_t end = static_cast<uint32_t>(runEnd_);
    while (entered_ < candidates_.size() && candidates_[entered_].length >= left) {
        const Candidate& c = candidates_[entered_++];
        bool useful = false;
        for (uint32_t r = 0; r < REACH_COUNT; r++) {
            if (c.offset <= kReachLimits[r] && beyond_.within[r].length < agreeCap_ + 1) useful = true;
        }
        if (!useful) continue;
        // Held as one more than the agreement, so that no agreement at all
        // still counts as a source of `left` bytes.
        OfferMatch(beyond_, Match{Agreement(end, end - c.offset, agreeCap_) + 1, c.offset});
    }
    for (uint32_t r = 0; r < REACH_COUNT; r++) {
        const Match& held = beyond_.within[r];
        if (held.length == 0) continue;
        uint32_t total = std::min(left + held.length - 1, static_cast<uint32_t>(COPY_MAX_LENGTH));
        if (total > longest.within[r].length) longest.within[r] = Match{total, held.offset};
    }
}

}  // namespace quarendale
