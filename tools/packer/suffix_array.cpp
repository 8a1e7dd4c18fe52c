#include "packer/suffix_array.h"

#include <algorithm>

namespace quarendale {

namespace {

// Below this many symbols a plain comparison sort is quicker.
enum : int32_t { PLAIN_SORT_BELOW = 16 };

std::vector<int32_t> PlainSort(const std::vector<int32_t>& s)
{
    const int32_t n = static_cast<int32_t>(s.size());
    std::vector<int32_t> sa(n);
    for (int32_t i = 0; i < n; i++) sa[i] = i;
    std::sort(sa.begin(), sa.end(), [&](int32_t a, int32_t b) {
        while (a < n && b < n && s[a] == s[b]) {
            a++;
            b++;
        }
        if (a == n) return b < n;  // a ran out first, or both: a is shorter
        return b < n && s[a] < s[b];
    });
    return sa;
}

// Induced sorting over symbols 0..upper. Suffixes are S-type when they sort
// below the suffix one further on, L-type otherwise; the leftmost S-type
// suffixes of each S-run (LMS) are sorted first, by recursion on their
// substrings, and induce the order of all the rest.
std::vector<int32_t> SortSuffixes(const std::vector<int32_t>& s, int32_t upper)
{
    const int32_t n = static_cast<int32_t>(s.size());
    if (n < PLAIN_SORT_BELOW) return PlainSort(s);

    std::vector<int32_t> sa(n);
    std::vector<uint8_t> sType(n, 0);
    for (int32_t i = n - 2; i >= 0; i--) sType[i] = s[i] == s[i + 1] ? sType[i + 1] : s[i] < s[i + 1];

    // Bucket of each symbol: L-type suffixes first, then S-type.
    std::vector<int32_t> startL(upper + 2, 0), startS(upper + 2, 0);
    for (int32_t i = 0; i < n; i++) {
        if (!sType[i]) {
            startS[s[i]]++;
        } else {
            startL[s[i] + 1]++;
        }
    }
    for (int32_t c = 0; c <= upper; c++) {
        startS[c] += startL[c];
        startL[c + 1] += startS[c];
    }

    std::vector<int32_t> bucket(upper + 2);
    auto induce = [&](const std::vector<int32_t>& lms) {
        std::fill(sa.begin(), sa.end(), -1);
        std::copy(startS.begin(), startS.end(), bucket.begin());
        for (int32_t d : lms) {
            if (d != n) sa[bucket[s[d]]++] = d;
        }
        std::copy(startL.begin(), startL.end(), bucket.begin());
        sa[bucket[s[n - 1]]++] = n - 1;
        for (int32_t i = 0; i < n; i++) {
            int32_t v = sa[i];
            if (v >= 1 && !sType[v - 1]) sa[bucket[s[v - 1]]++] = v - 1;
        }
        std::copy(startL.begin(), startL.end(), bucket.begin());
        for (int32_t i = n - 1; i >= 0; i--) {
            int32_t v = sa[i];
            if (v >= 1 && sType[v - 1]) sa[--bucket[s[v - 1] + 1]] = v - 1;
        }
    };

    std::vector<int32_t> lmsIndex(n + 1, -1);
    std::vector<int32_t> lms;
    for (int32_t i = 1; i < n; i++) {
        if (!sType[i - 1] && sType[i]) {
            lmsIndex[i] = static_cast<int32_t>(lms.size());
            lms.push_back(i);
        }
    }
    const int32_t m = static_cast<int32_t>(lms.size());
    induce(lms);
    if (m == 0) return sa;

    // Name the LMS substrings in their induced order; equal ones share a name.
    std::vector<int32_t> sortedLms;
    sortedLms.reserve(m);
    for (int32_t v : sa) {
        if (lmsIndex[v] != -1) sortedLms.push_back(v);
    }
    std::vector<int32_t> names(m);
    int32_t name = 0;
    names[lmsIndex[sortedLms[0]]] = 0;
    for (int32_t k = 1; k < m; k++) {
        int32_t l = sortedLms[k - 1], r = sortedLms[k];
        const int32_t endL = lmsIndex[l] + 1 < m ? lms[lmsIndex[l] + 1] : n;
        const int32_t endR = lmsIndex[r] + 1 < m ? lms[lmsIndex[r] + 1] : n;
        bool same = endL - l == endR - r;
        if (same) {
            while (l < endL && s[l] == s[r]) {
                l++;
                r++;
            }
            if (l == n || s[l] != s[r]) same = false;
        }
        if (!same) name++;
        names[lmsIndex[sortedLms[k]]] = name;
    }
    std::vector<int32_t> order = SortSuffixes(names, name);
    for (int32_t k = 0; k < m; k++) sortedLms[k] = lms[order[k]];
    induce(sortedLms);
    return sa;
}

}  // namespace

std::vector<uint32_t> BuildSuffixArray(const uint8_t* data, size_t size)
{
    std::vector<int32_t> symbols(data, data + size);
    std::vector<int32_t> sa = SortSuffixes(symbols, 255);
    return std::vector<uint32_t>(sa.begin(), sa.end());
}

std::vector<uint32_t> BuildCommonPrefixes(const uint8_t* data, size_t size,
                                          const std::vector<uint32_t>& suffixes,
                                          const std::vector<uint32_t>& rank, uint32_t cap)
{
    // Kasai: the suffix one further on agrees with its neighbour at least one
    // byte less far.
    std::vector<uint32_t> common(size, 0);
    size_t h = 0;
    for (size_t i = 0; i < size; i++) {
        if (rank[i] == 0) {
            h = 0;
            continue;
        }
        const size_t j = suffixes[rank[i] - 1];
        while (i + h < size && j + h < size && data[i + h] == data[j + h]) h++;
        common[rank[i]] = static_cast<uint32_t>(std::min<size_t>(h, cap));
        if (h > 0) h--;
    }
    return common;
}

}  // namespace quarendale
