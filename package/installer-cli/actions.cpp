#include "actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "digest.h"
#include "failure.h"
#include "file_ops.h"
#include "trusted_paths.h"

namespace cli {
namespace {

constexpr off_t large_file = 1 << 20;

// Entries of the sections that the run does not skip.
std::vector<Entry> selected(const Manifest& m, const Options& opts)
{
    std::set<std::string> skip = sections_to_skip(opts);
    std::vector<Entry> out;
    for (const Entry& e : m.entries)
        if (!skip.count(e.section))
            out.push_back(e);
    return out;
}

std::string source_path(const std::string& manifest, const std::string& source)
{
    std::size_t slash = manifest.rfind('/');
    std::string dir = slash == std::string::npos ? "." : manifest.substr(0, slash == 0 ? 1 : slash);
    return source.front() == '/' ? source : dir + "/" + source;
}

std::string mode_text(unsigned mode)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", mode);
    return buf;
}

int percent(std::size_t done, std::size_t total)
{
    return static_cast<int>(done * 100 / total);
}

// The back end's own name for the new or old content of the n-th file,
// beside its target so that a rename puts it in place.
std::string own_name(const std::string& target, std::size_t n, const char* suffix)
{
    std::string dir = parent_of(target);
    return (dir == "/" ? "" : dir) + "/.kestrix-" + std::to_string(n) + suffix;
}

// Checks the directories that the run writes in, each once.
class TrustCheck {
public:
    void operator()(const std::string& dir)
    {
        if (done_.insert(dir).second)
            check_trusted_path(dir);
    }

private:
    std::set<std::string> done_;
};

// A file that the run fails on must not leave any other change behind.
void undo(const Journal& j, const Report& report, StateDir& state)
{
    try {
        roll_back(j, report);
        state.abandon();
        report.log("rolled back: every target is as it was before the run");
    } catch (const Failure& f) {
        report.error("roll-back incomplete (the next run of installer-cli finishes it): " + f.reason);
    }
}

struct InstallPlan {
    Journal journal{"install", {}, {}, {}, false};
    std::vector<unsigned> dir_modes;                 // beside journal.made_dirs
    std::vector<const Entry*> sources;               // beside journal.files; null: the manifest's own text
    std::vector<char> move_first;                    // beside journal.files: no hard link could be made
                                                     // (char, not bool: staging threads set neighbours at once)
    std::map<std::string, std::size_t> planned_dir;  // into journal.made_dirs
    std::set<std::string> present_dir;
    std::set<std::string> file_targets;
};

void plan_dir(InstallPlan& p, const std::string& path, unsigned mode, bool listed)
{
    auto known = p.planned_dir.find(path);
    if (known != p.planned_dir.end()) {
        if (listed)
            p.dir_modes[known->second] = mode;
        return;
    }
    if (p.present_dir.count(path))
        return;
    if (is_directory(path)) {
        p.present_dir.insert(path);
        return;
    }
    if (exists(path) || p.file_targets.count(path))
        throw Failure{"not a directory: " + path};
    plan_dir(p, parent_of(path), 0755, false);
    p.planned_dir[path] = p.journal.made_dirs.size();
    p.journal.made_dirs.push_back(path);
    p.dir_modes.push_back(mode);
}

void plan_file(InstallPlan& p, const Entry* e, const std::string& target)
{
    struct stat st {};
    bool existed = ::lstat(target.c_str(), &st) == 0;
    if ((existed && S_ISDIR(st.st_mode)) || p.planned_dir.count(target))
        throw Failure{"a directory is in the way of the file " + target};
    p.file_targets.insert(target);
    plan_dir(p, parent_of(target), 0755, false);
    std::size_t n = p.journal.files.size();
    // A new file is written at its target straight away: until the commit
    // it is not part of the product, and a roll-back removes it. Only a file
    // that replaces another is written beside it first.
    std::string stage = existed ? own_name(target, n, ".new") : target;
    p.journal.files.push_back(FileChange{existed, target, stage, own_name(target, n, ".old")});
    p.sources.push_back(e);
    p.move_first.push_back(0);
}

// The targets and the directories they go to are checked here, before the
// journal is written. The sources are checked as they are copied beside
// their targets, which happens before the first target changes: a source
// that is missing, not a regular file or not matching its digest rolls the
// run back.
InstallPlan plan_install(const std::vector<Entry>& entries, const Options& opts, const Report& report)
{
    InstallPlan p;
    TrustCheck trusted;
    for (const Entry& e : entries) {
        if (e.kind == Entry::dir) {
            trusted(parent_of(e.target));
            plan_dir(p, e.target, e.mode, true);
            continue;
        }
        trusted(parent_of(e.target));
        if (e.section == "config" && exists(e.target)) {
            // The administrator's configuration outlives an upgrade; its new
            // source must still be sound.
            check_source(source_path(opts.manifest, e.source));
            report.detail("kept the existing configuration " + e.target);
            continue;
        }
        plan_file(p, &e, e.target);
    }
    trusted(parent_of(installed_manifest));
    plan_file(p, nullptr, installed_manifest);
    return p;
}

void stage_file(InstallPlan& p, std::size_t i, const Manifest& m, const Options& opts)
{
    const FileChange& f = p.journal.files[i];
    const Entry* e = p.sources[i];
    Fd out = create_file(f.stage, e ? e->mode : 0644, f.existed);
    off_t size = 0;
    if (e) {
        std::string source = source_path(opts.manifest, e->source);
        std::string digest = copy_hashing(source, out.get(), f.stage, size);
        if (!e->digest.empty() && digest != e->digest)
            throw Failure{"digest mismatch: " + source + " (manifest line " + std::to_string(e->line) +
                          ") has SHA-256 " + digest + ", the manifest says " + e->digest};
    } else {
        write_all(out.get(), m.text.data(), m.text.size(), f.stage);
    }
    // A large file starts its way to the disk now, so that the one sync after
    // the staging mostly waits for work already under way. For small files
    // that sync alone is cheaper.
    if (size >= large_file)
        ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (out.close() != 0)
        throw Failure{system_reason("cannot write " + f.stage, errno)};
    if (!f.existed)
        return;
    int rc = ::link(f.target.c_str(), f.backup.c_str());
    if (rc != 0 && errno == EEXIST) {
        remove_if_present(f.backup);
        rc = ::link(f.target.c_str(), f.backup.c_str());
    }
    if (rc == 0)
        return;
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
        throw Failure{system_reason("cannot keep a backup of " + f.target, errno)};
    p.move_first[i] = true;  // a file system without hard links: the backup is a rename
}

std::string step_text(const InstallPlan& p, std::size_t i)
{
    if (!p.sources[i])
        return "Recording the installation";
    std::string text = "Installing ";
    return text += p.journal.files[i].target;
}

// Staging is most of a run's work: reading, hashing and writing every file,
// on many small files mostly system calls. Threads share it, handed the
// files in the manifest's order with their progress lines; the first
// failure stops them all, and the caller rolls back once they have stopped.
void stage_all(InstallPlan& p, const Manifest& m, const Options& opts, const Report& report)
{
    const std::size_t count = p.journal.files.size();
    std::mutex mu;
    std::size_t next = 0;
    std::exception_ptr failure;
    auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mu);
                if (failure || next == count)
                    return;
                i = next++;
                report.step(percent(i, count + 1), step_text(p, i));
            }
            try {
                check_interrupted();
                stage_file(p, i, m, opts);
            } catch (...) {
                std::lock_guard lock(mu);
                if (!failure)
                    failure = std::current_exception();
                return;
            }
        }
    };
    // More threads than cores only wait for each other on the directories.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < threads)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones running do the work.
    }
    work();
    for (std::thread& t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

std::vector<std::string> targets_of(const Journal& j)
{
    std::vector<std::string> out;
    for (const FileChange& f : j.files)
        out.push_back(f.target);
    return out;
}

void carry_out(InstallPlan& p, const Manifest& m, const Options& opts, const Report& report)
{
    Journal& j = p.journal;
    for (std::size_t i = 0; i < j.made_dirs.size(); ++i) {
        check_interrupted();
        make_dir(j.made_dirs[i], p.dir_modes[i]);
        report.detail("directory " + j.made_dirs[i]);
    }
    stage_all(p, m, opts, report);
    std::vector<std::string> targets = targets_of(j);
    sync_filesystems(targets);
    for (std::size_t i = 0; i < j.files.size(); ++i) {
        check_interrupted();
        const FileChange& f = j.files[i];
        if (p.move_first[i])
            rename_or_fail(f.target, f.backup);
        if (f.stage != f.target)
            rename_or_fail(f.stage, f.target);
        const Entry* e = p.sources[i];
        report.detail(e ? "installed " + f.target + " (mode " + mode_text(e->mode) + ")"
                        : "recorded the installation in " + f.target);
    }
    sync_filesystems(targets);
}

}  // namespace

void install_manifest(const Manifest& m, const Options& opts, const Report& report, StateDir& state, bool release_held)
{
    std::vector<Entry> entries = selected(m, opts);
    report.step(0, "Installing the Corvane Kestrix Agent");
    InstallPlan plan = plan_install(entries, opts, report);
    plan.journal.releases_held = release_held;
    state.begin(plan.journal);
    try {
        carry_out(plan, m, opts, report);
    } catch (...) {
        undo(plan.journal, report, state);
        throw;
    }
    state.commit();
    if (release_held)
        state.finish_held(report);
    finish_committed(plan.journal, report);
    state.end();
    report.step(100, "Installation completed");
}

void remove_manifest(const Manifest& m, const Options& opts, const Report& report, StateDir& state)
{
    std::vector<Entry> entries = selected(m, opts);
    report.step(0, "Removing the Corvane Kestrix Agent");
    Journal j{"remove", {}, {}, {}, false};
    const char* backup_suffix = opts.hold_backups ? ".held" : ".old";
    TrustCheck trusted;
    auto plan_removal = [&](const std::string& target) {
        struct stat st {};
        trusted(parent_of(target));
        if (::lstat(target.c_str(), &st) != 0) {
            report.detail("already absent: " + target);
            return;
        }
        if (S_ISDIR(st.st_mode))
            throw Failure{"is a directory, not removed: " + target};
        j.files.push_back(FileChange{true, target, "", own_name(target, j.files.size(), backup_suffix)});
    };
    for (const Entry& e : entries)
        if (e.kind == Entry::file)
            plan_removal(e.target);
    plan_removal(installed_manifest);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        if (e->kind == Entry::dir) {
            trusted(parent_of(e->target));
            j.dirs_to_remove.push_back(e->target);
        }
    j.dirs_to_remove.push_back(parent_of(installed_manifest));

    state.begin(j);
    try {
        std::size_t total = j.files.size() + 1;
        for (std::size_t i = 0; i < j.files.size(); ++i) {
            check_interrupted();
            const std::string& target = j.files[i].target;
            bool record = target == installed_manifest;
            report.step(percent(i, total), record ? "Removing the installation record" : "Removing " + target);
            rename_or_fail(target, j.files[i].backup);
            report.detail("removed " + target);
        }
        sync_filesystems(targets_of(j));
    } catch (...) {
        undo(j, report, state);
        throw;
    }
    if (opts.hold_backups) {
        state.hold();
        report.log("removal held: its backups stay until the installation that follows commits");
    } else {
        state.commit();
        finish_committed(j, report);
        state.end();
    }
    report.step(100, "Removal completed");
}

void check_package(const Manifest& m, const Options& opts, const Report& report)
{
    std::vector<Entry> entries = selected(m, opts);
    report.step(0, "Checking the package");
    plan_install(entries, opts, report);
    std::size_t done = 0;
    for (const Entry& e : entries) {
        check_interrupted();
        report.step(percent(done++, entries.size()), "Checking " + e.target);
        if (e.kind != Entry::file)
            continue;
        std::string source = source_path(opts.manifest, e.source);
        std::string digest = file_digest(source);
        if (!e.digest.empty() && digest != e.digest)
            throw Failure{"digest mismatch: " + source + " (manifest line " + std::to_string(e.line) +
                          ") has SHA-256 " + digest + ", the manifest says " + e.digest};
    }
    report.log("checked " + std::to_string(entries.size()) + " entries of " + opts.manifest + ": the package is whole");
    report.step(100, "Package checked");
}

int verify_manifest(const Manifest& m, const Options& opts, const Report& report)
{
    int problems = 0;
    auto tell = [&](const std::string& text, bool counts) {
        std::printf("%s\n", text.c_str());
        report.log("verify: " + text);
        problems += counts ? 1 : 0;
    };
    std::size_t checked = 0;
    for (const Entry& e : selected(m, opts)) {
        ++checked;
        struct stat st {};
        if (::lstat(e.target.c_str(), &st) != 0) {
            tell("missing: " + e.target, true);
        } else if (e.kind == Entry::dir) {
            if (!is_directory(e.target))
                tell("not a directory: " + e.target, true);
        } else if (!S_ISREG(st.st_mode)) {
            tell("not a regular file: " + e.target, true);
        } else {
            unsigned mode = st.st_mode & 07777;
            if (mode != e.mode)
                tell("wrong mode: " + e.target + " has " + mode_text(mode) + ", not " + mode_text(e.mode), true);
            if (!e.digest.empty() && file_digest(e.target) != e.digest) {
                // The administrator's configuration is meant to change.
                bool config = e.section == "config";
                tell((config ? "changed (configuration, not counted): " : "changed: ") + e.target, !config);
            }
        }
    }
    std::string summary = "verified " + std::to_string(checked) + " entries of " + opts.manifest + ": " +
                          (problems ? std::to_string(problems) + " problem(s)" : "all intact");
    std::printf("%s\n", summary.c_str());
    report.log(summary);
    return problems;
}

}  // namespace cli
