/*
 * Turns a folder tree into a sorted map from relative path to entry, so that two snapshots can be
 * compared with a plain equality. Walk records one path, then calls itself for each name in a
 * folder, all into the map that SnapshotTree owns. Contents are reduced to a 64-bit FNV-1a hash,
 * the same one HashBytes gives for bytes in memory. A path that cannot be listed or opened throws,
 * so no partial map is returned.
 */
#include "faults/tree_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace {

const uint64_t FnvOffset = 14695981039346656037ull, FnvPrime = 1099511628211ull;

uint64_t Fnv(uint64_t hash, const char* bytes, size_t n)
{
    for (size_t i = 0; i < n; i++) hash = (hash ^ static_cast<uint8_t>(bytes[i])) * FnvPrime;
    return hash;
}

// Reading with O_NOATIME leaves the access time that the listing records.
int OpenQuietly(const std::string& path, int flags)
{
    int fd = open(path.c_str(), flags | O_NOATIME | O_CLOEXEC);
    // Linux refuses O_NOATIME with EPERM to a caller that neither owns the file nor is privileged;
    // other errors go straight back as a negative descriptor.
    if (fd < 0 && errno == EPERM) fd = open(path.c_str(), flags | O_CLOEXEC);
    return fd;
}

uint64_t HashFile(const std::string& path)
{
    int fd = OpenQuietly(path, O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot read " + path);
    uint64_t hash = FnvOffset;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        hash = Fnv(hash, buffer, static_cast<size_t>(n));
    close(fd);
    return hash;
}

void Walk(const std::string& root, const std::string& relative, TreeSnapshot* out)
{
    const std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat st;
    // lstat describes a link itself, so the walk neither leaves the tree through one nor loops.
    // The times are taken here, before HashFile opens the file.
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot list " + path);
    TreeEntry entry;
    entry.mode = st.st_mode & 07777;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.accessNs = st.st_atim.tv_sec * 1000000000ll + st.st_atim.tv_nsec;
    entry.writeNs = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
        entry.type = 'f';
        entry.hash = HashFile(path);
    } else if (S_ISLNK(st.st_mode)) {
        entry.type = 'l';
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        // readlink adds no terminator, so its count bounds the hash.
        entry.hash = Fnv(FnvOffset, target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
        entry.type = 'd';
        entry.size = 0;  // a folder's own size says nothing about its entries
        // Anyone who lists a folder may move its access time (relatime does
        // on the first read after a change), and no run promises anything of
        // it: a folder is its type, mode, write time and entries.
        entry.accessNs = 0;
    }
    (*out)[relative] = entry;
    if (entry.type != 'd') return;

    int fd = OpenQuietly(path, O_RDONLY | O_DIRECTORY);
    // On success the stream owns fd, and closedir closes both.
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) throw std::runtime_error("cannot read the folder " + path);
    for (struct dirent* e; (e = readdir(dir));) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Children of the root get no leading slash: "folder", then "folder/file.txt".
        Walk(root, relative.empty() ? name : relative + "/" + name, out);
    }
    closedir(dir);
}

}  // namespace

TreeSnapshot SnapshotTree(const std::string& root)
{
    TreeSnapshot out;
    Walk(root, "", &out);
    return out;
}

uint64_t HashBytes(const std::string& bytes) { return Fnv(FnvOffset, bytes.data(), bytes.size()); }

std::string DescribeEntry(const TreeEntry& e)
{
    char line[160];
    // At most 105 characters with the terminator, even at the widest values.
    std::snprintf(line, sizeof line, "%c %04o %llu bytes a=%lld w=%lld #%016llx", e.type, e.mode,
                  static_cast<unsigned long long>(e.size), static_cast<long long>(e.accessNs),
                  static_cast<long long>(e.writeNs), static_cast<unsigned long long>(e.hash));
    return line;
}
