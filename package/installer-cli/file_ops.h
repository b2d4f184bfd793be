// The changes the back end makes to the file system. A file is never seen
// half-written at its target: it is written to a temporary file beside the
// target, synced, and renamed into place.
#pragma once

#include <string>

namespace cli {

// Catches SIGTERM, SIGINT, SIGHUP and SIGQUIT so that a run asked to end
// stops at the next safe point (check_interrupted) and cleans up after itself.
void catch_end_signals();
// Throws Interrupted when one of those signals has arrived.
void check_interrupted();
// Ends the process by `sig` with its default action, so that the parent sees
// the death by that signal.
[[noreturn]] void die_by(int sig);

// Makes `path` and its missing parents; new parents get 0755 and `path`
// itself `mode`. An existing directory is left as it is.
void make_dirs(const std::string& path, unsigned mode);

// Writes `bytes` (or the content of `source`) to `target` with `mode`
// atomically; makes the target's missing parent directories.
void install_file(const std::string& source, const std::string& target, unsigned mode);
void install_bytes(const std::string& bytes, const std::string& target, unsigned mode);

// Removes a file; false when it was already absent.
bool remove_file(const std::string& target);
// Removes a directory when it is empty; false when it is absent or not empty.
bool remove_dir_if_empty(const std::string& target);

}  // namespace cli
