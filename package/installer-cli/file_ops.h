// The file system calls of the back end, with their errors turned into
// Failure, and the signals that end a run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// Catches SIGTERM, SIGINT, SIGHUP and SIGQUIT so that a run asked to end
// stops at the next safe point (check_interrupted) and rolls back.
void catch_end_signals();
// Throws Interrupted when one of those signals has arrived, or Failure when
// the standard output's reader has gone; neither after the commit.
void check_interrupted();
// Notes that writing the standard output failed with EPIPE.
void note_output_lost();
// Called at the commit: a signal or a lost output no longer stops the run,
// which completes and succeeds.
void complete_whatever_comes();
// The last ending signal that arrived after the commit, or 0.
int signal_after_commit();
// Ends the process by `sig` with its default action, so that the parent sees
// the death by that signal.
[[noreturn]] void die_by(int sig);

// A file descriptor that is always closed.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    // Closes now, reporting the error that a deferred write may show here.
    int close();

private:
    int fd_;
};

std::string parent_of(const std::string& path);
std::string base_of(const std::string& path);

// Whether something (a dangling symlink included) is at `path`.
bool exists(const std::string& path);
bool is_directory(const std::string& path);  // following symlinks

// Reads up to `size` bytes, fewer only at the end of the file.
std::size_t read_full(int fd, char* data, std::size_t size, const std::string& path);
void write_all(int fd, const char* data, std::size_t size, const std::string& path);

// Checks that a source is a regular file (a FIFO or a device would block or
// never end); throws Failure naming it.
void check_source(const std::string& path);
// Opens a source for reading, with the same check; `size` is its size.
Fd open_source(const std::string& path, off_t& size);

// Copies the source's content to `out`, returning its SHA-256 and its size.
std::string copy_hashing(const std::string& source, int out, const std::string& out_path, off_t& size);
// The SHA-256 of a file's content.
std::string file_digest(const std::string& path);

// Creates `path` for writing with exactly `mode`; a file of that name is an
// error unless `replace_stale` (a name of the back end's own, left by a run
// that was killed). The directory must be one that only root can change.
Fd create_file(const std::string& path, unsigned mode, bool replace_stale);

// The calls below ignore the absence of what they remove.
void remove_if_present(const std::string& path);
// The same for many files, a few at a time: where the disk discards what a
// file system frees, removing a file waits for the device, and the waits of
// several removals overlap. The first failure is thrown once all stopped.
void remove_all_present(const std::vector<std::string>& paths);
void rename_or_fail(const std::string& from, const std::string& to);
// Makes one directory with exactly `mode`.
void make_dir(const std::string& path, unsigned mode);

// Makes everything written to the file system that holds `path` durable.
void sync_filesystem_of(const std::string& path);

}  // namespace cli
