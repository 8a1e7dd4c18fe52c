// The extraction's writes. Each target that exists is moved aside to
// NAME.old-XXXXXX and each file is written to NAME.tmp-XXXXXX and renamed into
// place; the asides go once every file is written, and a write that fails
// puts them back. Each side file's name is written to the folder's journal,
// and synced, before the file is made: a run killed midway leaves the journal
// naming its side files, and the next run tidies those and only those. A
// player's own files of the same shapes are never named in a journal, so no
// run touches them.
#include "pcktool/extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "cli/command_line.h"
#include "record/tool_files.h"

namespace quarendale {

const char kExtractJournalName[] = ".pcktool-extract-journal";

namespace {

// The journal: its first line, then one line a side file, "+NAME" before
// NAME is made, "-NAME" when NAME was found made by someone else meanwhile
// (so not the run's own). A last line without its line feed was cut by a
// kill: its file was never made.
const char kJournalHead[] = "pcktool extraction journal 1\n";
// Far more than two side files a target and their retries take.
constexpr uint64_t kJournalLimit = 1 << 20;
constexpr int kNameAttempts = 100;

std::string ErrnoText() { return std::strerror(errno); }

bool SameFile(const struct stat& a, const struct stat* b)
{
    return b && a.st_dev == b->st_dev && a.st_ino == b->st_ino;
}

std::string Files(size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

// The six letters or digits of a side name.
std::string RandomSuffix()
{
    static const char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device device;
    std::uniform_int_distribution<int> pick(0, int(sizeof kCharacters) - 2);
    std::string suffix;
    for (int i = 0; i < 6; i++) suffix += kCharacters[pick(device)];
    return suffix;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class Journal {
public:
    Journal(const std::string& folder, int folderFd)
        : path_(folder + "/" + kExtractJournalName), folderFd_(folderFd)
    {
    }
    ~Journal()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Makes the journal, naming nothing yet, and syncs it and the folder.
    // room: the bytes its lines will take, reserved where the file system
    // can, so that a disk filled by the files cannot stop the journal first.
    bool Create(uint64_t room, std::string* error)
    {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return Failed(error);
        ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(room));
        // The folder's entry is synced where the file system can (some
        // take no fsync of a folder): a kill needs none, a power cut does.
        if (!WriteAll(fd_, kJournalHead, sizeof kJournalHead - 1) || ::fsync(fd_) != 0 ||
            (::fsync(folderFd_) != 0 && errno != EINVAL)) {
            const std::string why = ErrnoText();
            Remove();
            *error = why;
            return false;
        }
        return true;
    }

    // Records name as the run's own ('+') or as not ('-'), synced before it
    // returns.
    bool Note(char sign, const std::string& name, std::string* error)
    {
        const std::string line = sign + name + "\n";
        if (!WriteAll(fd_, line.data(), line.size()) || ::fdatasync(fd_) != 0) return Failed(error);
        return true;
    }

    void Remove()
    {
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
    }

private:
    static bool Failed(std::string* error)
    {
        *error = ErrnoText();
        return false;
    }

    std::string path_;
    int folderFd_;
    int fd_ = -1;
};

// Makes an empty side file for the target called name (mark: kAsideMark or
// kTemporaryMark) under a name the journal holds first; returns its path and
// its open descriptor in *fd, or "" with *error set.
std::string MakeSideFile(Journal* journal, const std::string& folder, const std::string& name,
                         const char* mark, int* fd, std::string* error)
{
    for (int attempt = 0; attempt < kNameAttempts; attempt++) {
        const std::string side = name + mark + RandomSuffix();
        const std::string path = folder + "/" + side;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) continue;  // someone else's: never named in the journal
        if (errno != ENOENT) {
            *error = ErrnoText();
            return "";
        }
        if (!journal->Note('+', side, error)) return "";
        *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (*fd >= 0) return path;
        if (errno != EEXIST) {
            *error = ErrnoText();
            return "";
        }
        // Made by someone else since it was looked at: not the run's own.
        if (!journal->Note('-', side, error)) return "";
    }
    *error = "no free name beside it for a side file";
    return "";
}

// Moves target aside; returns the aside's path, or "" with *error set and
// nothing left of it.
std::string MoveAside(Journal* journal, const std::string& folder, const std::string& name,
                      std::string* error)
{
    int fd = -1;
    const std::string aside = MakeSideFile(journal, folder, name, kAsideMark, &fd, error);
    if (aside.empty()) return "";
    ::close(fd);
    if (::rename((folder + "/" + name).c_str(), aside.c_str()) != 0) {
        *error = ErrnoText();
        ::unlink(aside.c_str());
        return "";
    }
    return aside;
}

// Writes bytes as the new target called name, through a side file, where no
// file is; false with *error set and nothing left of it.
bool WriteTarget(Journal* journal, const std::string& folder, const std::string& name,
                 const std::vector<uint8_t>& bytes, int64_t stampTime, std::string* error)
{
    int fd = -1;
    const std::string temp = MakeSideFile(journal, folder, name, kTemporaryMark, &fd, error);
    if (temp.empty()) return false;
    struct timespec times[2];
    times[0].tv_sec = time_t(stampTime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    bool ok = WriteAll(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size()) &&
              ::fchmod(fd, 0666 & ~CurrentUmask()) == 0 && ::futimens(fd, times) == 0;
    if (!ok) *error = ErrnoText();
    if (::close(fd) != 0 && ok) {
        *error = ErrnoText();
        ok = false;
    }
    if (ok && !RenameWithoutReplacing(temp, folder + "/" + name)) {
        *error = ErrnoText();
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// What an interrupted run's journal names: the side files it may have made.
struct JournalEntries {
    bool present = false;
    std::vector<std::string> sides;  // names in the folder, the run's own
    std::string fault;               // why it cannot be taken for a journal; "" when it can
};

JournalEntries ReadJournal(const std::string& folder, const std::vector<std::string>& names)
{
    JournalEntries found;
    const std::string path = folder + "/" + kExtractJournalName;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return found;
        found.present = true;
        found.fault = "cannot look at it: " + ErrnoText();
        return found;
    }
    found.present = true;
    if (!S_ISREG(st.st_mode)) {
        found.fault = std::string("is ") + FileTypeName(st.st_mode) + ", not an extraction's journal";
        return found;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    bool tooLarge = false;
    if (!ReadWholeFile(path, &bytes, &error, kJournalLimit, &tooLarge)) {
        found.fault = tooLarge ? "larger than " + std::to_string(kJournalLimit) +
                                     " bytes, which no extraction's "
                                     "journal is"
                               : "cannot read: " + error;
        return found;
    }
    const std::string text(bytes.begin(), bytes.end());
    const std::string head = kJournalHead;
    // A run killed while it made the journal leaves a part of its first line.
    if (text.size() < head.size()) {
        if (head.compare(0, text.size(), text) != 0)
            found.fault = "its first line is not an extraction's journal's";
        return found;
    }
    if (text.compare(0, head.size(), head) != 0) {
        found.fault = "its first line is not an extraction's journal's";
        return found;
    }
    std::set<std::string> ours, notOurs;
    size_t line = 1;
    for (size_t at = head.size(), end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        line++;
        const std::string entry = text.substr(at, end - at);
        const std::string name = entry.empty() ? "" : entry.substr(1);
        const bool side = std::any_of(names.begin(), names.end(), [&](const std::string& target) {
            return IsSideName(name, target, kAsideMark) || IsSideName(name, target, kTemporaryMark);
        });
        if (entry.empty() || (entry[0] != '+' && entry[0] != '-') || !side) {
            found.fault = "its line " + std::to_string(line) + " names no side file of an extraction";
            return found;
        }
        (entry[0] == '+' ? ours : notOurs).insert(name);
    }
    for (const std::string& name : ours)
        if (!notOurs.count(name)) found.sides.push_back(name);
    return found;
}

// What to do with an interrupted run's side files that are still there.
struct Leftovers {
    // (aside, target) for each missing target that its one aside holds
    std::vector<std::pair<std::string, std::string>> putBack;
    std::vector<std::string> removed;  // the rest
    // A missing target with several asides (which one it is cannot be
    // told), or one that cannot be looked at: one line each.
    std::vector<std::string> faults;
};

Leftovers FindLeftovers(const std::string& folder, const std::vector<std::string>& names,
                        const std::vector<std::string>& sides, const struct stat* updater)
{
    Leftovers found;
    std::map<std::string, std::vector<std::string>> asides;  // target name -> its asides
    for (const std::string& side : sides) {
        struct stat st;
        const std::string file = folder + "/" + side;
        // Gone: renamed into place, removed, or never made.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || SameFile(st, updater)) continue;
        for (const std::string& target : names) {
            if (IsSideName(side, target, kAsideMark)) {
                asides[target].push_back(file);
                break;
            }
            if (IsSideName(side, target, kTemporaryMark)) {
                found.removed.push_back(file);
                break;
            }
        }
    }
    for (auto& [name, files] : asides) {
        const std::string target = folder + "/" + name;
        std::sort(files.begin(), files.end());
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0) {
            // The file in the target's place was written by the run that
            // moved the others aside; one of another kind is for the check
            // of the targets to refuse, and what was there stays beside it.
            if (S_ISREG(st.st_mode)) found.removed.insert(found.removed.end(), files.begin(), files.end());
        } else if (errno != ENOENT) {
            found.faults.push_back(target + ": cannot look at it: " + ErrnoText());
        } else if (files.size() == 1) {
            found.putBack.push_back({files[0], target});
        } else {
            std::string list;
            for (const std::string& file : files)
                list += (list.empty() ? "" : ", ") + file.substr(folder.size() + 1);
            found.faults.push_back(target + ": missing, and " + std::to_string(files.size()) +
                                   " copies an interrupted run moved aside could each be it (" + list +
                                   "); put the right one back by hand");
        }
    }
    return found;
}

// Puts back each target that only its aside holds and removes the other side
// files an interrupted run's journal names, saying so in one line, then the
// journal; or names why it cannot, touching nothing. Returns the exit status
// so far.
int TidyLeftovers(const std::string& folder, const std::vector<std::string>& names,
                  const struct stat* updater)
{
    const JournalEntries journal = ReadJournal(folder, names);
    const std::string journalPath = folder + "/" + kExtractJournalName;
    if (!journal.fault.empty()) return Fault(journalPath, journal.fault + "; nothing written");
    if (!journal.present) return 0;
    const Leftovers found = FindLeftovers(folder, names, journal.sides, updater);
    for (const std::string& line : found.faults) PrintFault(line + "; nothing written");
    if (!found.faults.empty()) return kExitFault;
    size_t putBack = 0, removed = 0;
    for (const auto& [aside, target] : found.putBack) {
        if (::rename(aside.c_str(), target.c_str()) != 0)
            return Fault(target, std::string("cannot put it back from ") + aside +
                                     ", where an interrupted run moved it: " + ErrnoText() +
                                     "; nothing written");
        putBack++;
    }
    for (const std::string& file : found.removed)
        if (::unlink(file.c_str()) == 0) removed++;
    if (putBack || removed) {
        const std::string what =
            !putBack   ? "removed " + Files(removed)
            : !removed ? "put back " + Files(putBack)
                       : "put back " + Files(putBack) + " and removed " + std::to_string(removed);
        PrintFault(folder + ": " + what + " left by an interrupted run");
    }
    // Only once every side file it names is dealt with: a kill before this
    // leaves it for the next run, which finds the rest done.
    if (::unlink(journalPath.c_str()) != 0)
        return Fault(journalPath,
                     "cannot remove the journal of an interrupted run: " + ErrnoText() + "; nothing written");
    return 0;
}

// Why the extraction may not write target, or "" when it may.
std::string TargetFault(const std::string& target, bool force, const struct stat* updater)
{
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0)
        return errno == ENOENT ? "" : std::string("cannot look at it: ") + ErrnoText();
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (SameFile(st, updater)) return "is the updater itself";
    if (!force) return "already exists (use -f to replace it)";
    return "";
}

// Holds folder for this run, so that no other extraction reads its journal
// or tidies away its files; the lock goes with the process, killed or not.
// Returns the descriptor, or -1 with *error set.
int LockFolder(const std::string& folder, std::string* error)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the folder: " + ErrnoText();
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? "another extraction is writing into it"
                                      : "cannot lock the folder: " + ErrnoText();
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int ExtractFiles(const std::string& updaterPath, const struct stat* updater,
                 const std::vector<ExtractFile>& files,
                 const std::function<std::vector<uint8_t>(size_t)>& bytesOf, const std::string& folder,
                 bool force)
{
    struct stat st;
    const bool folderThere = ::stat(folder.c_str(), &st) == 0;
    if (folderThere && !S_ISDIR(st.st_mode)) return Fault(folder, "not a folder");
    std::vector<std::string> names, targets;
    for (const ExtractFile& file : files) {
        names.push_back(file.name);
        targets.push_back(folder + "/" + file.name);
    }

    std::string error;
    int lock = -1;
    if (folderThere) {
        lock = LockFolder(folder, &error);
        if (lock < 0) return Fault(folder, error + "; nothing written");
        if (int status = TidyLeftovers(folder, names, updater)) {
            ::close(lock);
            return status;
        }
        int refused = 0;
        for (const std::string& target : targets) {
            const std::string fault = TargetFault(target, force, updater);
            if (!fault.empty()) refused = Fault(target, fault + "; nothing written");
        }
        if (refused) {
            ::close(lock);
            return refused;
        }
    } else {
        // A new folder holds no target to check.
        if (::mkdir(folder.c_str(), 0777) != 0)
            return Fault(folder, "cannot create the folder: " + ErrnoText());
        lock = LockFolder(folder, &error);
        if (lock < 0) {
            ::rmdir(folder.c_str());
            return Fault(folder, error + "; nothing written");
        }
    }

    Journal journal(folder, lock);
    uint64_t room = sizeof kJournalHead;
    for (const std::string& name : names) room += 2 * (name.size() + 14);
    if (!journal.Create(room, &error)) {
        if (!folderThere) ::rmdir(folder.c_str());
        ::close(lock);
        return Fault(folder + "/" + kExtractJournalName,
                     "cannot write the journal: " + error + "; nothing written");
    }
    std::vector<std::string> aside(targets.size());  // where what was there waits; "" for nothing
    auto finish = [&](size_t written) {
        for (size_t i = 0; i < targets.size(); i++) {
            if (!aside[i].empty())
                ::rename(aside[i].c_str(), targets[i].c_str());
            else if (i < written)
                ::unlink(targets[i].c_str());
        }
        journal.Remove();
        if (!folderThere) ::rmdir(folder.c_str());
        ::close(lock);
    };
    for (size_t i = 0; i < targets.size(); i++) {
        if (::lstat(targets[i].c_str(), &st) == 0) {
            aside[i] = MoveAside(&journal, folder, names[i], &error);
            if (aside[i].empty()) {
                finish(i);
                return Fault(targets[i],
                             "cannot move it aside to replace it: " + error + "; nothing written");
            }
        }
        if (!WriteTarget(&journal, folder, names[i], bytesOf(i), files[i].stampTime, &error)) {
            finish(i);
            return Fault(targets[i], "cannot write: " + error + "; what was there is put back");
        }
    }
    for (const std::string& file : aside)
        if (!file.empty()) ::unlink(file.c_str());
    journal.Remove();
    ::close(lock);
    PrintF("%s: %zu files written to %s", updaterPath.c_str(), files.size(), folder.c_str());
    return 0;
}

}  // namespace quarendale
