// The journal that makes a run all-or-nothing, and the back end's state
// directory that holds it with the lock of the run in progress.
//
// A run writes its journal (what it will make, replace and remove) and syncs
// it before it changes anything. Every file it replaces or removes keeps a
// backup beside it until the run commits; the new content of a file that
// replaces another is first written beside it under a name of the back
// end's own, and a file that is new is written at its target. The commit
// is the journal's rename to "committed". A run that fails rolls back from
// the journal; a run that was killed is rolled back (or, once committed,
// finished) by the next run of the back end.
//
// An upgrade is one run with one journal: the new version's files and the
// removal of the old version's files that the new one lacks commit together.
//
// An earlier release of the back end ran an upgrade as two runs and could
// leave a removal "held" (journal "held", backups `.kestrix-N.held`) or an
// installation's journal that releases it; the recovery still puts such a
// held removal back, or finishes it with the installation that committed.
//
// At every commit that leaves the product installed the state directory
// keeps a copy of the installed manifest, the record, from which a damaged
// installed manifest is repaired.
#pragma once

#include <string>
#include <vector>

#include "file_ops.h"
#include "report.h"

namespace cli {

inline constexpr const char* state_dir = "/var/lib/corvane-kestrix-agent";
// The installed copy of the manifest: the sign that the product is installed.
inline constexpr const char* installed_manifest = "/usr/share/corvane-kestrix-agent/Manifest.kestrix";

// One file that the run puts in place or takes away.
struct FileChange {
    bool existed;        // a file was at the target before the run
    std::string target;  // the final path
    std::string stage;   // where the new content is written: the target itself for a
                         // new file, a name beside it otherwise; empty for a removal
    std::string backup;  // the old file until the commit
};

struct Journal {
    std::string action;                       // "install", "upgrade" or "remove"
    std::vector<std::string> made_dirs;       // outer first; removed again on a roll-back
    std::vector<FileChange> files;            // in order
    std::vector<std::string> dirs_to_remove;  // after the commit, where empty
    bool releases_held = false;               // an earlier release's: the commit also commits the held removal
};

// The journal's text and back; read_journal throws Failure for a text that
// is not a whole journal.
std::string journal_text(const Journal& j);
Journal read_journal(const std::string& text);

// Puts every target back as it was before the run. A target that cannot be
// put back fails with its backup and the commands that finish the work.
void roll_back(const Journal& j, const Report& report);
// The commands that put one entry back by hand and let the back end finish.
std::string repair_command(const FileChange& f);
// Drops the backups of a committed run and removes its emptied directories.
void finish_committed(const Journal& j, const Report& report);

// Makes everything written on the file systems of these paths durable, with
// one sync per file system.
void sync_filesystems(const std::vector<std::string>& paths);

// The state directory, made if missing, and the run's hold on it.
class StateDir {
public:
    StateDir();
    // Takes the lock, waiting up to `wait_seconds` for a run that holds it.
    void lock(int wait_seconds);
    // Rolls back or finishes what a killed run left. Call it before anything
    // else. Returns whether there was anything to do.
    bool recover(const Report& report);
    // Writes the journal durably; nothing has changed before.
    void begin(const Journal& j);
    // The point after which the run counts as done.
    void commit();
    // Forgets a run that failed and was rolled back.
    void abandon();
    // Forgets the run once its backups are gone.
    void end();
    // The record: written durably from the installed manifest's text, or
    // dropped once nothing is installed; read with `found` false when absent.
    void keep_record(const std::string& text);
    void drop_record();
    std::string read_record(bool& found) const;
    // Brings the record up to date with what a committed run of `action` left.
    void record_outcome(const std::string& action, const Report& report);

private:
    void finish_held(const Report& report);
    void restore_held(const Report& report);
    std::string path(const char* name) const;
    void sync_dir() const;
    bool roll_back_named(const char* name, const char* what, const Report& report);

    Fd dir_;
    Fd lock_;
};

}  // namespace cli
