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
// The removal run of an upgrade does not commit: it leaves its journal
// "held", with every backup, and the installation run that follows commits
// the held removal together with itself (its journal says so), or restores
// it after rolling itself back. Any other run that finds a held journal
// restores the version it took away.
#pragma once

#include <string>
#include <vector>

#include "file_ops.h"
#include "report.h"

namespace cli {

inline constexpr const char* state_dir = "/var/lib/corvane-kestrix-agent";

// One file that the run puts in place or takes away.
struct FileChange {
    bool existed;        // a file was at the target before the run
    std::string target;  // the final path
    std::string stage;   // where the new content is written: the target itself for a
                         // new file, a name beside it otherwise; empty for a removal
    std::string backup;  // the old file until the commit
};

struct Journal {
    std::string action;                       // "install" or "remove"
    std::vector<std::string> made_dirs;       // outer first; removed again on a roll-back
    std::vector<FileChange> files;            // in order
    std::vector<std::string> dirs_to_remove;  // after the commit, where empty
    bool releases_held = false;               // the commit also commits the held removal
};

// The journal's text and back; read_journal throws Failure for a text that
// is not a whole journal.
std::string journal_text(const Journal& j);
Journal read_journal(const std::string& text);

// Puts every target back as it was before the run.
void roll_back(const Journal& j, const Report& report);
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
    // else. A held removal is restored unless `keep_held`; true is returned
    // when one is kept.
    bool recover(const Report& report, bool keep_held = false);
    // Writes the journal durably; nothing has changed before.
    void begin(const Journal& j);
    // The point after which the run counts as done.
    void commit();
    // Forgets a run that failed and was rolled back.
    void abandon();
    // Forgets the run once its backups are gone.
    void end();
    // Leaves a removal uncommitted, its backups kept, for the installation
    // that follows (see above).
    void hold();
    // Drops the backups of the held removal (after the commit of the run
    // that releases it).
    void finish_held(const Report& report);
    // Puts the held removal back: the version it took away returns. Not
    // while a run's journal is pending: that run is rolled back first, by
    // the next run's recovery.
    void restore_held(const Report& report);

private:
    std::string path(const char* name) const;
    void sync_dir() const;
    void roll_back_named(const char* name, const char* what, const Report& report);

    Fd dir_;
    Fd lock_;
};

}  // namespace cli
