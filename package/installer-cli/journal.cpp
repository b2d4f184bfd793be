/*
 * Keeps a crash-safe journal of each run in the back end's state directory, and uses it to undo or
 * complete a run. begin writes the Journal to journal.new, syncs it and renames it to journal.
 * commit renames that to committed, and end removes it. recover completes a committed journal,
 * rolls back an uncommitted one and restores a held previous version, in that order. The text form
 * is a header line carrying the action, then mkdir, file, rmdir and release-held lines, closed by
 * an end line. The record file holds a copy of the installed manifest and is replaced the same
 * atomic way; an flock on the lock file lets only one run proceed at a time.
 */
#include "journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "failure.h"
#include "manifest.h"
#include "trusted_paths.h"

namespace cli {
namespace {

// Every journal's first line must start with this; the action follows it after one space.
const char* const journal_header = "kestrix-journal 1";

// A directory that a removal leaves in place, and why.
std::string kept_because(int err)
{
    // Maps the errno of a failed rmdir to the logged reason; POSIX lets a non-empty directory give
    // either ENOTEMPTY or EEXIST.
    switch (err) {
    case ENOTEMPTY:
    case EEXIST:
        return "it is not empty";
    case EBUSY:
        return "it is a mount point or in use";
    case ENOTDIR:
        return "it is a symbolic link or not a directory";
    default:
        return system_reason("it cannot be removed", err);
    }
}

// Reads a whole file of the state directory without following a symlink. `found` is false with
// empty text only when the name is absent; any other open error throws. The buffer is sized by
// fstat and cut to what read_full returned.
std::string read_at(int dir, const char* name, bool& found)
{
    Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    found = fd.get() >= 0;
    if (!found) {
        if (errno == ENOENT)
            return "";
        throw Failure{system_reason(std::string("cannot read the back end's ") + name, errno)};
    }
    struct stat st {};
    ::fstat(fd.get(), &st);
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    text.resize(read_full(fd.get(), text.data(), text.size(), name));
    return text;
}

struct RollBackCount {
    std::size_t restored = 0;
    std::size_t taken_away = 0;
};

// Undoes one change: it drops the staged copy unless staging wrote straight to the target. It then
// renames the backup over the target, or removes a target the run created. A file that existed but
// has no backup is left as it is.
void roll_back_file(const FileChange& f, const Report& report, RollBackCount& count)
{
    if (!f.stage.empty() && f.stage != f.target)
        remove_if_present(f.stage);
    if (exists(f.backup)) {
        rename_or_fail(f.backup, f.target);
        // Where the backup was a second link to the target, the rename
        // did nothing and the backup name is still there.
        remove_if_present(f.backup);
        report.detail("restored " + f.target);
        ++count.restored;
    } else if (!f.existed && exists(f.target)) {
        remove_if_present(f.target);
        report.detail("took away the new " + f.target);
        ++count.taken_away;
    }
}

// True only when both names lstat to the same device and inode, that is two links to one file;
// repair_command uses this to pick its command.
bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The path of this program for the repair hint, read from /proc; the bare name is used when the
// link cannot be read.
std::string own_program()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "installer-cli";
}

// Whether a text is a whole manifest of the product.
bool whole_manifest(const std::string& text)
{
    // Only Failure is caught, so any other exception from parse_manifest still propagates.
    try {
        parse_manifest(text);
        return true;
    } catch (const Failure&) {
        return false;
    }
}

}  // namespace

std::string journal_text(const Journal& j)
{
    std::string out = std::string(journal_header) + " " + j.action + "\n";
    for (const std::string& d : j.made_dirs)
        out += "mkdir " + d + "\n";
    for (const FileChange& f : j.files)
        out += "file " + std::string(f.existed ? "1 " : "0 ") + f.target + " " + (f.stage.empty() ? "-" : f.stage) +
               " " + f.backup + "\n";
    for (const std::string& d : j.dirs_to_remove)
        out += "rmdir " + d + "\n";
    if (j.releases_held)
        out += "release-held\n";
    return out + "end\n";
}

// Mirrors journal_text. Only a text that reaches an "end" line is accepted, and an unknown line
// kind or a file line with fewer than four fields stops the parse the same way, so a damaged text
// throws instead of yielding a partial journal.
Journal read_journal(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    Journal j;
    if (!std::getline(in, line) || line.rfind(journal_header, 0) != 0)
        throw Failure{"the back end's journal is not one; left in place for a person to look at"};
    j.action = line.substr(std::string(journal_header).size() + 1);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, a, b, c, d;
        words >> kind >> a >> b >> c >> d;
        if (kind == "end")
            return j;
        if (kind == "mkdir")
            j.made_dirs.push_back(a);
        else if (kind == "rmdir")
            j.dirs_to_remove.push_back(a);
        else if (kind == "release-held")
            j.releases_held = true;
        else if (kind == "file" && !d.empty())
            j.files.push_back(FileChange{a == "1", b, c == "-" ? "" : c, d});
        else
            break;
    }
    throw Failure{"the back end's journal is incomplete; left in place for a person to look at"};
}

// The shell line a person runs to finish one file by hand and then recover. If the backup is a
// second link to the target, it removes the backup. If the backup is any other file, it moves it
// over the target. With no backup, it removes a new target, or otherwise the stale stage.
std::string repair_command(const FileChange& f)
{
    std::string fix;
    if (exists(f.backup))
        fix = same_file(f.backup, f.target) ? "rm -f -- " + f.backup : "mv -fT -- " + f.backup + " " + f.target;
    else if (!f.existed)
        fix = "rm -f -- " + f.target;
    else
        fix = "rm -f -- " + f.stage;
    return fix + " && " + own_program() + " --recover";
}

// Files are undone newest first. The first file that cannot be restored stops the roll-back and
// reports the hand repair; the caller has not yet removed the journal, so a later recover can try
// again.
void roll_back(const Journal& j, const Report& report)
{
    RollBackCount count;
    for (auto f = j.files.rbegin(); f != j.files.rend(); ++f) {
        try {
            roll_back_file(*f, report, count);
        } catch (const Failure& why) {
            throw Failure{"could not restore " + f->target + " (its old content is " + f->backup + "): " + why.reason +
                          ". Once the cause is gone, finish by hand with: " + repair_command(*f)};
        }
    }
    // Newest directories go first, so a child goes before its parent; a directory that rmdir
    // cannot remove, such as a non-empty one, stays without comment.
    for (auto d = j.made_dirs.rbegin(); d != j.made_dirs.rend(); ++d)
        if (::rmdir(d->c_str()) == 0)
            report.detail("took away the new directory " + *d);
    // The restored state is made durable here, before roll_back_named removes the journal that
    // describes it.
    std::vector<std::string> paths;
    for (const FileChange& f : j.files)
        paths.push_back(f.target);
    paths.insert(paths.end(), j.made_dirs.begin(), j.made_dirs.end());
    sync_filesystems(paths);
    report.log("roll-back of the " + j.action + " run: took away " + std::to_string(count.taken_away) +
               " new file(s), put back " + std::to_string(count.restored) + " file(s) from their backups");
}

void finish_committed(const Journal& j, const Report& report)
{
    // Every new file was renamed into place before the commit; only the
    // backups of files that were there before remain.
    std::vector<std::string> backups;
    // Only files that existed before the run have backups to delete.
    for (const FileChange& f : j.files)
        if (f.existed)
            backups.push_back(f.backup);
    remove_all_present(backups);
    // A directory already gone counts as done; any other rmdir failure is logged and the directory
    // kept, never failing the run.
    for (const std::string& d : j.dirs_to_remove) {
        if (::rmdir(d.c_str()) == 0)
            report.detail("removed the directory " + d);
        else if (errno != ENOENT)
            report.detail("left the directory " + d + " in place: " + kept_because(errno));
    }
}

// Syncs each file system once. Parents are deduplicated, then their devices: ten targets under
// /usr/bin and /usr/lib on one device cost one syncfs. A parent that stat cannot reach is skipped.
void sync_filesystems(const std::vector<std::string>& paths)
{
    std::set<std::string> dirs;
    for (const std::string& p : paths)
        dirs.insert(parent_of(p));
    std::set<dev_t> done;
    for (const std::string& d : dirs) {
        struct stat st {};
        if (::stat(d.c_str(), &st) == 0 && done.insert(st.st_dev).second)
            sync_filesystem_of(d);
    }
}

// Checks the parent with check_trusted_path before making the directory. An existing directory
// (EEXIST) is reused, opened without following a symlink, and then checked itself.
StateDir::StateDir()
{
    check_trusted_path(parent_of(state_dir));
    if (::mkdir(state_dir, 0700) != 0 && errno != EEXIST)
        throw Failure{system_reason(std::string("cannot make the directory ") + state_dir, errno)};
    dir_ = Fd(::open(state_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir_.get() < 0)
        throw Failure{system_reason(std::string("refused: the back end's directory ") + state_dir, errno)};
    check_trusted_path(state_dir);
}

std::string StateDir::path(const char* name) const
{
    return std::string(state_dir) + "/" + name;
}

void StateDir::sync_dir() const
{
    if (::fsync(dir_.get()) != 0)
        throw Failure{system_reason(std::string("cannot sync ") + state_dir, errno)};
}

// Polls for an exclusive flock every 100 ms until `wait_seconds` pass, and check_interrupted lets
// a signal end the wait. With a wait of 0 the deadline has already passed, so a single failed try
// gives up. On giving up, the pid the holder wrote into the lock file is named.
void StateDir::lock(int wait_seconds)
{
    lock_ = Fd(::openat(dir_.get(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock_.get() < 0)
        throw Failure{system_reason("cannot open " + path("lock"), errno)};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    // The kernel drops an flock with its holder, so a killed run never blocks the next.
    while (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw Failure{system_reason("cannot lock " + path("lock"), errno)};
        check_interrupted();
        if (std::chrono::steady_clock::now() >= deadline) {
            char pid[32] = {};
            ssize_t n = ::pread(lock_.get(), pid, sizeof pid - 1, 0);
            std::string holder = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : "unknown";
            throw Failure{"another run of installer-cli is in progress (process " +
                          holder.substr(0, holder.find('\n')) + "); gave up after waiting " +
                          std::to_string(wait_seconds) + " s"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Writes this run's pid for a waiting run to name; a failure here is ignored because the pid
    // only feeds that message.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock_.get(), 0) == 0) [[maybe_unused]]
        ssize_t n = ::pwrite(lock_.get(), pid.data(), pid.size(), 0);
}

// A leftover journal.new never became the journal and is discarded. A committed run is finished
// forward, including its held removals and the record. Any uncommitted journal is then rolled
// back, and last a held version is restored. Returns whether anything was pending.
bool StateDir::recover(const Report& report)
{
    bool pending = false;
    try {
        ::unlinkat(dir_.get(), "journal.new", 0);
        bool found = false;
        std::string text = read_at(dir_.get(), "committed", found);
        if (found) {
            pending = true;
            Journal j = read_journal(text);
            report.log("finishing an interrupted " + j.action + " run that had committed");
            finish_committed(j, report);
            if (j.releases_held)
                finish_held(report);
            record_outcome(j.action, report);
            end();
            report.log("finished the interrupted " + j.action + " run: it stands as committed");
        }
        pending = roll_back_named("journal", "interrupted", report) || pending;
        if (exists(path("held"))) {
            pending = true;
            report.log("restoring the version that an unfinished upgrade had taken away");
            restore_held(report);
        }
        return pending;
    } catch (const Failure& f) {
        // Every later run stops here until this is put right, so the
        // administrator is told what to do.
        throw Failure{"cannot finish the recovery of an interrupted run: " + f.reason};
    }
}

// The journal file is removed only after roll_back succeeds, so a failed roll-back leaves it for
// the next recover; returns false when the name is absent.
bool StateDir::roll_back_named(const char* name, const char* what, const Report& report)
{
    bool found = false;
    std::string text = read_at(dir_.get(), name, found);
    if (!found)
        return false;
    Journal j = read_journal(text);
    report.log("rolling back an " + std::string(what) + " " + j.action + " run");
    roll_back(j, report);
    if (::unlinkat(dir_.get(), name, 0) != 0)
        throw Failure{system_reason("cannot remove " + path(name), errno)};
    sync_dir();
    report.log("rolled back the " + std::string(what) + " " + j.action + " run");
    return true;
}

// Finishing the held journal deletes the backups and directories it lists, making the previous
// version's removal final.
void StateDir::finish_held(const Report& report)
{
    bool found = false;
    std::string text = read_at(dir_.get(), "held", found);
    if (!found)
        return;
    finish_committed(read_journal(text), report);
    if (::unlinkat(dir_.get(), "held", 0) != 0)
        throw Failure{system_reason("cannot remove " + path("held"), errno)};
    sync_dir();
    report.log("committed the removal of the previous version");
}

void StateDir::restore_held(const Report& report)
{
    // While an uncommitted journal exists, nothing is restored here; it is restored after that
    // journal is rolled back.
    if (exists(path("journal")) || !exists(path("held")))
        return;
    roll_back_named("held", "unfinished upgrade's", report);
    report.log("restored the previous version that the upgrade had removed");
}

// Written to journal.new, fsynced and closed, then renamed over journal and the directory synced.
// The journal name thus holds either the whole old text or the whole new one. The close is checked
// because a deferred write error can appear there.
void StateDir::begin(const Journal& j)
{
    std::string text = journal_text(j);
    {
        Fd fd(::openat(dir_.get(), "journal.new", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            throw Failure{system_reason("cannot write " + path("journal.new"), errno)};
        write_all(fd.get(), text.data(), text.size(), path("journal.new"));
        if (::fsync(fd.get()) != 0 || fd.close() != 0)
            throw Failure{system_reason("cannot write " + path("journal.new"), errno)};
    }
    if (::renameat(dir_.get(), "journal.new", dir_.get(), "journal") != 0)
        throw Failure{system_reason("cannot write " + path("journal"), errno)};
    sync_dir();
}

void StateDir::commit()
{
    // This rename is the commit point: once the directory is synced, recover completes the run
    // instead of rolling it back.
    if (::renameat(dir_.get(), "journal", dir_.get(), "committed") != 0)
        throw Failure{system_reason("cannot commit " + path("journal"), errno)};
    sync_dir();
}

void StateDir::abandon()
{
    if (::unlinkat(dir_.get(), "journal", 0) != 0 && errno != ENOENT)
        throw Failure{system_reason("cannot remove " + path("journal"), errno)};
    sync_dir();
}

// Replaced the same way as the journal, so the record is never seen half written.
void StateDir::keep_record(const std::string& text)
{
    {
        Fd fd(::openat(dir_.get(), "record.new", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            throw Failure{system_reason("cannot write " + path("record.new"), errno)};
        write_all(fd.get(), text.data(), text.size(), path("record.new"));
        if (::fsync(fd.get()) != 0 || fd.close() != 0)
            throw Failure{system_reason("cannot write " + path("record.new"), errno)};
    }
    if (::renameat(dir_.get(), "record.new", dir_.get(), "record") != 0)
        throw Failure{system_reason("cannot write " + path("record"), errno)};
    sync_dir();
}

void StateDir::drop_record()
{
    if (::unlinkat(dir_.get(), "record", 0) != 0 && errno != ENOENT)
        throw Failure{system_reason("cannot remove " + path("record"), errno)};
    sync_dir();
}

std::string StateDir::read_record(bool& found) const
{
    return read_at(dir_.get(), "record", found);
}

void StateDir::record_outcome(const std::string& action, const Report& report)
{
    // A removal leaves no installed manifest, so its record is deleted rather than copied.
    if (action == "remove") {
        drop_record();
        return;
    }
    bool found = false;
    Fd dir(::open(parent_of(installed_manifest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An unopenable directory or an absent manifest leaves `found` false and falls through to the
    // log line.
    std::string text = dir.get() < 0 ? "" : read_at(dir.get(), base_of(installed_manifest).c_str(), found);
    // The installed manifest was made durable before the commit; a copy
    // that does not parse is not worth keeping.
    if (found && whole_manifest(text))
        keep_record(text);
    else
        report.log("kept no record: the installed manifest is missing or not whole");
}

void StateDir::end()
{
    // An absent name counts as done, so a second call is harmless.
    if (::unlinkat(dir_.get(), "committed", 0) != 0 && errno != ENOENT)
        throw Failure{system_reason("cannot remove " + path("committed"), errno)};
}

}  // namespace cli
