#include "packer/suffix_match_finder.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "packer/copy_forms.h"
#include "packer/suffix_array.h"

namespace quarendale {

namespace {

// Inverts the sorted order: suffixes {2, 0, 1} give places {1, 2, 0}.
std::vector<uint32_t> InversePlaces(const std::vector<uint32_t>& suffixes)
{
    std::vector<uint32_t> place(suffixes.size());
    for (size_t k = 0; k < suffixes.size(); k++) place[suffixes[k]] = static_cast<uint32_t>(k);
    return place;
}

// v must not be 0, for which __builtin_clz is undefined; both callers first check that a whole
// block lies between the ends.
uint32_t FloorLog2(uint32_t v) { return 31 - static_cast<uint32_t>(__builtin_clz(v)); }

}  // namespace

SortedPlaceSet::SortedPlaceSet(uint32_t bound)
{
    // A bound of 5000 gives levels of 79, 2 and 1 words. Raising 0 to 1 keeps one word even for an
    // empty range.
    uint32_t count = std::max<uint32_t>(bound, 1);
    do {
        count = (count + 63) / 64;
        levels_.emplace_back(count, 0);
    } while (count > 1);
}

void SortedPlaceSet::Insert(uint32_t place)
{
    for (std::vector<uint64_t>& level : levels_) {
        level[place >> 6] |= uint64_t{1} << (place & 63);
        place >>= 6;
    }
}

// Clears upward only while words become empty. Erasing a place that is not a member changes
// nothing, which FillBatch relies on at its first position.
void SortedPlaceSet::Erase(uint32_t place)
{
    for (std::vector<uint64_t>& level : levels_) {
        uint64_t& word = level[place >> 6];
        word &= ~(uint64_t{1} << (place & 63));
        if (word != 0) return;  // the levels above still see a member here
        place >>= 6;
    }
}

// Climbs until a word has a member lower than index, then goes down by the highest bit of each
// word. With members 5 and 200, Below(130) finds nothing in word 2, sees the bit of word 0 one
// level up, and comes down to 5.
int64_t SortedPlaceSet::Below(uint32_t place) const
{
    uint32_t index = place;
    for (size_t l = 0; l < levels_.size(); l++, index >>= 6) {
        // The mask leaves out the index's own bit: at level 0 that is place itself, higher up the
        // word already searched.
        const uint64_t word = levels_[l][index >> 6] & ((uint64_t{1} << (index & 63)) - 1);
        if (word == 0) continue;
        uint32_t found = (index & ~63u) | (63 - static_cast<uint32_t>(__builtin_clzll(word)));
        while (l-- > 0) found = found << 6 | (63 - static_cast<uint32_t>(__builtin_clzll(levels_[l][found])));
        return found;
    }
    return -1;
}

int64_t SortedPlaceSet::Above(uint32_t place) const
{
    uint32_t index = place;
    for (size_t l = 0; l < levels_.size(); l++, index >>= 6) {
        const uint32_t bit = index & 63;
        // Bit 63 has nothing above it in its word, and shifting by bit + 1 = 64 would be
        // undefined.
        const uint64_t word = bit == 63 ? 0 : levels_[l][index >> 6] & (~uint64_t{0} << (bit + 1));
        if (word == 0) continue;
        uint32_t found = (index & ~63u) | static_cast<uint32_t>(__builtin_ctzll(word));
        while (l-- > 0) found = found << 6 | static_cast<uint32_t>(__builtin_ctzll(levels_[l][found]));
        return found;
    }
    return -1;
}

RangeMinimum::RangeMinimum(const std::vector<uint32_t>& values) : cells_(values.size())
{
    const size_t n = values.size();
    for (size_t i = 0; i < n; i++)
        cells_[i].value = static_cast<uint16_t>(std::min<uint32_t>(values[i], SATURATED));
    const size_t blockSize = size_t{1} << BLOCK_BITS;
    const size_t blocks = (n + blockSize - 1) / blockSize;
    std::vector<uint16_t> blockMin(blocks);
    for (size_t b = 0; b < blocks; b++) {
        const size_t start = b * blockSize, end = std::min(n, start + blockSize);
        uint16_t m = cells_[start].value;
        for (size_t i = start; i < end; i++) cells_[i].fromStart = m = std::min(m, cells_[i].value);
        blockMin[b] = m;
        m = cells_[end - 1].value;
        for (size_t i = end; i-- > start;) cells_[i].toEnd = m = std::min(m, cells_[i].value);
    }
    table_.push_back(std::move(blockMin));
    // Each level doubles the width by taking the lesser of two adjacent halves. With 7 blocks the
    // levels have 7, 6 and 4 entries, the starts from which a whole run still fits.
    for (size_t width = 1; 2 * width <= blocks; width *= 2) {
        const std::vector<uint16_t>& below = table_.back();
        std::vector<uint16_t> level(blocks - 2 * width + 1);
        for (size_t b = 0; b < level.size(); b++) level[b] = std::min(below[b], below[b + width]);
        table_.push_back(std::move(level));
    }
}

uint32_t RangeMinimum::Min(uint32_t first, uint32_t last) const
{
    const uint32_t firstBlock = first >> BLOCK_BITS, lastBlock = last >> BLOCK_BITS;
    if (firstBlock == lastBlock) {
        uint16_t m = cells_[first].value;
        for (uint32_t i = first + 1; i <= last; i++) m = std::min(m, cells_[i].value);
        return m;
    }
    uint16_t m = std::min(cells_[first].toEnd, cells_[last].fromStart);
    if (firstBlock + 1 < lastBlock) {
        // Two runs of 2^j blocks cover the whole blocks between the ends, and their overlap does a
        // minimum no harm. For places 10 to 200 the ends lie in blocks 0 and 6, so j is 2 and the
        // runs are blocks 1 to 4 and 2 to 5.
        const uint32_t from = firstBlock + 1, count = lastBlock - from;
        const uint32_t j = FloorLog2(count);
        m = std::min({m, table_[j][from], table_[j][lastBlock - (1u << j)]});
    }
    return m;
}

void RangeMinimum::Prefetch(uint32_t first, uint32_t last) const
{
    const uint32_t firstBlock = first >> BLOCK_BITS, lastBlock = last >> BLOCK_BITS;
    __builtin_prefetch(&cells_[first]);
    __builtin_prefetch(&cells_[last]);
    if (firstBlock + 1 < lastBlock) {
        const uint32_t from = firstBlock + 1, j = FloorLog2(lastBlock - from);
        __builtin_prefetch(&table_[j][from]);
        __builtin_prefetch(&table_[j][lastBlock - (1u << j)]);
    }
}

SuffixMatchFinder::SuffixMatchFinder(const uint8_t* data, size_t size, size_t first)
    : data_(data),
      size_(size),
      base_(first > COPY_MAX_OFFSET ? first - COPY_MAX_OFFSET : 0),
      suffixes_(BuildSuffixArray(data + base_, size - base_)),
      place_(InversePlaces(suffixes_)),
      common_(BuildCommonPrefixes(data + base_, size - base_, suffixes_, place_, COPY_MAX_LENGTH)),
      lastPairs_(size_t{1} << 16, 0),
      lastTriples_(static_cast<uint32_t*>(std::calloc(size_t{1} << 24, sizeof(uint32_t)))),
      batchStart_(first),
      batchEnd_(first)
{
    if (!lastTriples_) throw std::bad_alloc();
    const uint32_t bound = static_cast<uint32_t>(size - base_);
    for (uint32_t k = 0; k < SET_COUNT; k++) {
        sets_.emplace_back(bound);
        const uint32_t reach = kReachLimits[REACH_COUNT - SET_COUNT + k];
        const size_t from = first > reach ? first - reach : 0;
        for (size_t p = std::max(from, base_); p < first; p++) sets_[k].Insert(place_[p - base_]);
    }
    for (size_t p = first > EXTENDED_COPY_MAX_OFFSET ? first - EXTENDED_COPY_MAX_OFFSET : 0; p < first; p++)
        NoteStart(p);
}

void SuffixMatchFinder::NoteStart(size_t position)
{
    if (position + 1 >= size_) return;
    const uint32_t pair = data_[position] | data_[position + 1] << 8;
    lastPairs_[pair] = static_cast<uint32_t>(position) + 1;
    if (position + 2 < size_)
        lastTriples_.get()[pair | data_[position + 2] << 16] = static_cast<uint32_t>(position) + 1;
}

void SuffixMatchFinder::FillBatch(size_t from)
{
    batchStart_ = from;
    batchEnd_ = std::min(size_, from + BATCH);
    const size_t count = batchEnd_ - from;
    // First the sets, in order: each position's neighbours, then the
    // position goes in.
    for (size_t b = 0; b < count; b++) {
        const uint32_t local = static_cast<uint32_t>(from + b - base_);
        const uint32_t place = place_[local];
        Neighbours& near = neighbours_[b];
        if (local + AHEAD < place_.size()) {
            const uint32_t ahead = local + AHEAD;
            for (uint32_t k = 0; k < SET_COUNT; k++) {
                sets_[k].Prefetch(place_[ahead]);
                const uint32_t reach = kReachLimits[REACH_COUNT - SET_COUNT + k];
                if (ahead > reach) sets_[k].Prefetch(place_[ahead - reach - 1]);
            }
        }
        for (uint32_t k = 0; k < SET_COUNT; k++) {
            SortedPlaceSet& sources = sets_[k];
            // Each set holds the positions 1 to its reach back.
            const uint32_t reach = kReachLimits[REACH_COUNT - SET_COUNT + k];
            // Offsets 1 to reach stay: with a reach of 100, local 150 drops 49 and keeps 50 to
            // 149. The position itself goes in only after both lookups, as it is no source of its
            // own.
            if (local > reach) sources.Erase(place_[local - reach - 1]);
            near.below[k] = sources.Below(place);
            near.above[k] = sources.Above(place);
            sources.Insert(place);
        }
    }
    // Then the lengths, loading ahead what the neighbours will read.
    for (size_t b = 0; b < count; b++) {
        if (b + AHEAD < count) {
            const Neighbours& ahead = neighbours_[b + AHEAD];
            const uint32_t place = place_[from + b + AHEAD - base_];
            for (uint32_t k = 0; k < SET_COUNT; k++) {
                if (ahead.below[k] >= 0) __builtin_prefetch(&suffixes_[ahead.below[k]]);
                if (ahead.above[k] >= 0) __builtin_prefetch(&suffixes_[ahead.above[k]]);
            }
            if (ahead.below[1] >= 0) common_.Prefetch(static_cast<uint32_t>(ahead.below[1] + 1), place);
            if (ahead.above[1] >= 0) common_.Prefetch(place + 1, static_cast<uint32_t>(ahead.above[1]));
        }
        FindLengths(from + b, neighbours_[b], found_[b]);
    }
}

void SuffixMatchFinder::Find(size_t position, LongestByReach& longest)
{
    // Expects positions to rise one by one: the new batch starts at the position asked for, and
    // the old results are overwritten.
    if (position >= batchEnd_) FillBatch(position);
    longest = found_[position - batchStart_];
}

void SuffixMatchFinder::FindLengths(size_t position, const Neighbours& near, LongestByReach& longest)
{
    // The last byte of the input keeps this cleared result, as no pair starts there.
    ClearReaches(longest);
    if (position + 1 < size_) {
        // The two short reaches take 2 or 3 bytes: the nearest earlier start
        // of the same two and three bytes tell them.
        const uint32_t pair = data_[position] | data_[position + 1] << 8;
        const uint32_t pairAt = lastPairs_[pair];
        const uint32_t tripleAt =
            position + 2 < size_ ? lastTriples_.get()[pair | data_[position + 2] << 16] : 0;
        for (uint32_t k = 0; k < REACH_COUNT - SET_COUNT; k++) {
            // A stored start is position + 1, so at position 10 an entry of 8 means position 7 and
            // offset 3. A triple out of reach still leaves the pair, which may be nearer.
            if (tripleAt != 0 && position + 1 - tripleAt <= kReachLimits[k]) {
                longest.within[k] = Match{3, static_cast<uint32_t>(position + 1 - tripleAt)};
            } else if (pairAt != 0 && position + 1 - pairAt <= kReachLimits[k]) {
                longest.within[k] = Match{2, static_cast<uint32_t>(position + 1 - pairAt)};
            }
        }
        longest.within[REACH_COUNT - 2] = Within1023(position, near);
        longest.within[REACH_COUNT - 1] = Anywhere(position, place_[position - base_], near);
    }
    // Only after the lookups, or the position would find itself at offset 0.
    NoteStart(position);
    last_ = longest;
}

Match SuffixMatchFinder::Within1023(size_t position, const Neighbours& near) const
{
    const uint32_t k = REACH_COUNT - 2;
    const uint32_t cap = static_cast<uint32_t>(std::min<size_t>(kReachCaps[k], size_ - position));
    // The last position's source, one byte on, most often still gives all
    // of the few bytes this reach needs.
    const uint32_t offset = last_.within[k].offset;
    // Keeping the offset moves the source on by one byte, so it stays within the reach. A match of
    // cap bytes cannot be beaten in length, so the neighbours are skipped; anything shorter falls
    // through to them.
    if (offset != 0 && offset <= position &&
        ExtendMatch(data_ + position, data_ + position - offset, 0, cap) == cap) {
        return Match{cap, offset};
    }
    Match best{0, 0};
    for (int64_t other : {near.below[0], near.above[0]}) {
        if (other < 0) continue;
        const size_t source = base_ + suffixes_[other];
        const uint32_t length = ExtendMatch(data_ + position, data_ + source, 0, cap);
        if (length > best.length) best = Match{length, static_cast<uint32_t>(position - source)};
    }
    return best.length >= COPY_MIN_LENGTH ? best : Match{0, 0};
}

Match SuffixMatchFinder::Anywhere(size_t position, uint32_t place, const Neighbours& near) const
{
    const uint32_t cap = static_cast<uint32_t>(std::min<size_t>(COPY_MAX_LENGTH, size_ - position));
    // Every length counts here: the least common prefix between two sorted
    // places gives it, and only the winner's position is looked up.
    const int64_t below = near.below[1];
    const int64_t above = near.above[1];
    // Entry k of common_ compares places k - 1 and k, so the range starts one past the lower
    // place: with the neighbour at place 4 and this position at 7 it takes the least of entries 5
    // to 7.
    const uint32_t lengthBelow = below < 0 ? 0 : common_.Min(static_cast<uint32_t>(below + 1), place);
    const uint32_t lengthAbove = above < 0 ? 0 : common_.Min(place + 1, static_cast<uint32_t>(above));
    const bool fromBelow = lengthBelow >= lengthAbove;
    uint32_t length = std::min(fromBelow ? lengthBelow : lengthAbove, cap);
    // A missing neighbour counts as length 0, so this return also keeps a place of -1 from
    // indexing suffixes_.
    if (length < COPY_MIN_LENGTH) return Match{0, 0};
    const size_t source = base_ + suffixes_[fromBelow ? below : above];
    // The table holds lengths up to a saturated one; the two bytes past it
    // that the longest copy may still take are compared here.
    if (length == RangeMinimum::SATURATED)
        length = ExtendMatch(data_ + position, data_ + source, length, cap);
    return Match{length, static_cast<uint32_t>(position - source)};
}

}  // namespace quarendale
