// A listing of a whole folder tree: every entry's type, mode, size, last-access
// and last-write times to the nanosecond, and a hash of its bytes (a link's
// target for a symbolic link); a folder's size and last-access time are not
// listed (0), since any reader of the folder moves the latter. Taken without
// touching any access time, so that two listings of an unchanged tree are
// equal.
#ifndef QUARENDALE_TESTS_TREE_SNAPSHOT_H
#define QUARENDALE_TESTS_TREE_SNAPSHOT_H

#include <cstdint>
#include <map>
#include <string>

struct TreeEntry {
    char type = '?';  // 'f' file, 'd' folder, 'l' symbolic link, '?' other
    uint32_t mode = 0;
    uint64_t size = 0;
    int64_t accessNs = 0;
    int64_t writeNs = 0;
    uint64_t hash = 0;

    bool operator==(const TreeEntry& o) const
    {
        return type == o.type && mode == o.mode && size == o.size && accessNs == o.accessNs &&
               writeNs == o.writeNs && hash == o.hash;
    }
    bool operator!=(const TreeEntry& o) const { return !(*this == o); }
};

// Paths relative to the root, '/' between components; the root itself is "".
using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot SnapshotTree(const std::string& root);

uint64_t HashBytes(const std::string& bytes);

// One line for a test message, e.g. "f 0644 12 bytes a=... w=... #1f2e...".
std::string DescribeEntry(const TreeEntry& entry);

#endif
