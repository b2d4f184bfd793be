#include "actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "digest.h"
#include "failure.h"
#include "file_ops.h"
#include "threads.h"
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
// Returns whether every target is back as it was.
bool undo(const Journal& j, const Report& report, StateDir& state)
{
    try {
        roll_back(j, report);
        state.abandon();
        report.log("rolled back: every target is as it was before the run");
        return true;
    } catch (const Failure& f) {
        report.error("roll-back incomplete (the next run of installer-cli finishes it): " + f.reason);
        return false;
    }
}

struct InstallPlan {
    Journal journal{"install", {}, {}, {}, false};
    std::size_t installs = 0;                        // journal.files from here on are removals
    std::vector<unsigned> dir_modes;                 // beside journal.made_dirs
    std::vector<const Entry*> sources;               // beside journal.files; null: the manifest's own text
    std::vector<char> move_first;                    // beside journal.files: no hard link could be made
                                                     // (char, not bool: staging threads set neighbours at once)
    std::map<std::string, std::size_t> planned_dir;  // into journal.made_dirs
    std::set<std::string> present_dir;
    std::set<std::string> file_targets;
    const std::set<std::string>* owned = nullptr;  // the files of the installed version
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
    // What the product replaces must be its own: a file no installed version
    // names is someone else's, and its backup would go at the commit.
    if (existed && e && !e->takeover && !p.owned->count(target))
        throw Failure{target + " exists and belongs to no installed version of the product (manifest line " +
                      std::to_string(e->line) + "); refused, nothing changed"};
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
InstallPlan plan_install(const std::vector<Entry>& entries, const Options& opts, const Report& report,
                         const std::set<std::string>& owned)
{
    InstallPlan p;
    p.owned = &owned;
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
    p.installs = p.journal.files.size();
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
    const std::size_t count = p.installs;
    // More threads than cores only wait for each other on the directories.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    run_on_threads(
        count, threads,
        [&](std::size_t i) {
            check_interrupted();
            stage_file(p, i, m, opts);
        },
        [&](std::size_t i) { report.step(percent(i, count + 1), step_text(p, i)); });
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
    for (std::size_t i = 0; i < p.installs; ++i) {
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
    for (std::size_t i = p.installs; i < j.files.size(); ++i) {
        check_interrupted();
        rename_or_fail(j.files[i].target, j.files[i].backup);
        report.detail("removed " + j.files[i].target + " of the version replaced");
    }
    // Everything the journal describes is on the disk before the commit.
    sync_filesystems(targets);
}

// The commit and what follows it: from the journal's rename on, the run
// completes whatever comes, a signal or a closed output included.
void commit_install(const InstallPlan& plan, const Manifest& m, const Report& report, StateDir& state)
{
    state.commit();
    complete_whatever_comes();
    finish_committed(plan.journal, report);
    state.keep_record(m.text);
    state.end();
}

std::set<std::string> files_of(const Manifest* m)
{
    std::set<std::string> out;
    if (m)
        for (const Entry& e : m->entries)
            if (e.kind == Entry::file)
                out.insert(e.target);
    return out;
}

// A target that is a directory in one version and a file in the other
// would need the directory emptied inside the transaction; refused.
void check_no_type_change(const std::vector<Entry>& entries, const Manifest& old)
{
    std::map<std::string, Entry::Kind> kind_before;
    for (const Entry& e : old.entries)
        kind_before[e.target] = e.kind;
    for (const Entry& e : entries) {
        auto before = kind_before.find(e.target);
        if (before == kind_before.end() || before->second == e.kind)
            continue;
        const char* was = before->second == Entry::dir ? "a directory" : "a file";
        const char* now = e.kind == Entry::dir ? "a directory" : "a file";
        throw Failure{"refused before any change: " + e.target + " is " + was + " in the installed version " +
                      old.version + " and " + now + " in the new one (manifest line " + std::to_string(e.line) +
                      "); remove the installed version (installer-cli -e), then install the new one"};
    }
}

// Adds to the plan the removal of the installed version's files that the
// new version lacks, and of its directories that the new one lacks, when
// empty. The configuration stays, as a removal for an upgrade leaves it.
void plan_removal_of_old(InstallPlan& p, const std::vector<Entry>& entries, const Manifest& old, const Options& opts,
                         const Report& report)
{
    std::set<std::string> kept;
    for (const Entry& e : entries)
        kept.insert(e.target);
    TrustCheck trusted;
    for (const Entry& e : old.entries) {
        if (e.kind != Entry::file || kept.count(e.target) || e.section == "config" ||
            opts.skip_sections.count(e.section))
            continue;
        struct stat st {};
        if (::lstat(e.target.c_str(), &st) != 0) {
            report.detail("already absent: " + e.target);
            continue;
        }
        if (S_ISDIR(st.st_mode))
            throw Failure{"is a directory, not removed: " + e.target};
        trusted(parent_of(e.target));
        std::size_t n = p.journal.files.size();
        p.journal.files.push_back(FileChange{true, e.target, "", own_name(e.target, n, ".old")});
    }
    for (auto e = old.entries.rbegin(); e != old.entries.rend(); ++e)
        if (e->kind == Entry::dir && !kept.count(e->target) && e->section != "config")
            p.journal.dirs_to_remove.push_back(e->target);
}

}  // namespace

void install_manifest(const Manifest& m, const Manifest* installed, const Options& opts, const Report& report,
                      StateDir& state)
{
    std::vector<Entry> entries = selected(m, opts);
    report.step(0, "Installing the Corvane Kestrix Agent");
    std::set<std::string> owned = files_of(installed);
    InstallPlan plan = plan_install(entries, opts, report, owned);
    state.begin(plan.journal);
    try {
        carry_out(plan, m, opts, report);
    } catch (...) {
        undo(plan.journal, report, state);
        throw;
    }
    commit_install(plan, m, report, state);
    report.step(100, "Installation completed");
}

void upgrade_manifest(const Manifest& m, const Manifest* installed, const Options& opts, const Report& report,
                      StateDir& state)
{
    if (!installed) {
        report.log("no version is installed: the upgrade is an installation");
        install_manifest(m, installed, opts, report, state);
        return;
    }
    std::vector<Entry> entries = selected(m, opts);
    report.step(0, "Upgrading the Corvane Kestrix Agent from " + installed->version + " to " + m.version);
    InstallPlan plan;
    try {
        check_no_type_change(entries, *installed);
        std::set<std::string> owned = files_of(installed);
        plan = plan_install(entries, opts, report, owned);
        plan.owned = nullptr;  // `owned` ends here
        plan.journal.action = "upgrade";
        plan_removal_of_old(plan, entries, *installed, opts, report);
    } catch (...) {
        report.notice("the upgrade was refused before any change: version " + installed->version + " is installed");
        throw;
    }
    state.begin(plan.journal);
    try {
        carry_out(plan, m, opts, report);
    } catch (...) {
        bool whole = undo(plan.journal, report, state);
        report.notice(whole ? "the upgrade failed and everything was rolled back: version " + installed->version +
                                  " is installed"
                            : "the upgrade failed and its roll-back is incomplete: version " + installed->version +
                                  " is installed again once installer-cli --recover has finished it");
        throw;
    }
    commit_install(plan, m, report, state);
    report.log("upgraded from " + installed->version + " to " + m.version + ": removed " +
               std::to_string(plan.journal.files.size() - plan.installs) + " file(s) the new version lacks");
    report.step(100, "Upgrade completed");
}

void remove_manifest(const Manifest& m, const Manifest* installed, const Options& opts, const Report& report,
                     StateDir& state)
{
    std::vector<Entry> entries = selected(m, opts);
    report.step(0, "Removing the Corvane Kestrix Agent");
    Journal j{"remove", {}, {}, {}, false};
    const std::set<std::string> owned = files_of(installed);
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
        j.files.push_back(FileChange{true, target, "", own_name(target, j.files.size(), ".old")});
    };
    for (const Entry& e : entries) {
        if (e.kind != Entry::file)
            continue;
        if (owned.count(e.target))
            plan_removal(e.target);
        else if (exists(e.target))
            report.log("not removed: " + e.target + " belongs to no installed version of the product");
    }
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
    state.commit();
    complete_whatever_comes();
    finish_committed(j, report);
    state.drop_record();
    state.end();
    report.step(100, "Removal completed");
}

void check_package(const Manifest& m, const Manifest* installed, const Options& opts, const Report& report)
{
    std::vector<Entry> entries = selected(m, opts);
    report.step(0, "Checking the package");
    if (installed)
        check_no_type_change(entries, *installed);
    std::set<std::string> owned = files_of(installed);
    plan_install(entries, opts, report, owned);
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

namespace cli {
namespace {

// The version named by the product line of a manifest that may be damaged
// after it; empty when even that line is unreadable.
std::string version_named(const std::string& text)
{
    std::string prefix = std::string("product ") + product_name + " ";
    std::size_t at = text.rfind(prefix, 0) == 0 ? 0 : text.find("\n" + prefix);
    if (at == std::string::npos)
        return "";
    at = text.find(prefix, at) + prefix.size();
    std::string version = text.substr(at, text.find('\n', at) - at);
    return version.find_first_not_of("0123456789.") == std::string::npos ? version : "";
}

std::string read_installed(bool& found)
{
    Fd in(::open(installed_manifest, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    found = in.get() >= 0;
    if (!found && errno == ENOENT)
        return "";
    struct stat st {};
    if (!found || ::fstat(in.get(), &st) != 0)
        throw Failure{system_reason(std::string("cannot read ") + installed_manifest, errno)};
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    text.resize(read_full(in.get(), text.data(), text.size(), installed_manifest));
    return text;
}

// Puts `text` in place of the installed manifest, durably.
void write_installed(const std::string& text)
{
    std::string stage = parent_of(installed_manifest) + "/.kestrix-record.new";
    check_trusted_path(parent_of(installed_manifest));
    {
        Fd out = create_file(stage, 0644, true);
        write_all(out.get(), text.data(), text.size(), stage);
        if (::fsync(out.get()) != 0 || out.close() != 0)
            throw Failure{system_reason("cannot write " + stage, errno)};
    }
    rename_or_fail(stage, installed_manifest);
    sync_filesystem_of(parent_of(installed_manifest));
}

}  // namespace

std::optional<Manifest> installed_version(const Report& report, StateDir& state)
{
    bool found = false;
    std::string text = read_installed(found);
    if (!found)
        return std::nullopt;
    std::string damage;
    try {
        return parse_manifest(text);
    } catch (const Failure& f) {
        damage = f.reason;
    }
    bool recorded = false;
    std::string record = state.read_record(recorded);
    try {
        Manifest m = parse_manifest(record);
        write_installed(record);
        report.log(std::string("repaired the damaged installed manifest ") + installed_manifest + " (" + damage +
                   ") from the back end's record of version " + m.version);
        return m;
    } catch (const Failure&) {
    }
    std::string version = version_named(text);
    throw Failure{std::string("the installed manifest ") + installed_manifest + " is damaged (" + damage +
                  ") and the back end has no usable record of it in " + state_dir +
                  ". Way forward: run installer-cli --restore-record MANIFEST with the manifest of the package of "
                  "the installed version" +
                  (version.empty() ? "" : " " + version) + "; it is taken only when the files on disk match it"};
}

void restore_record(const Manifest& m, const Options& opts, const Report& report, StateDir& state)
{
    bool found = false;
    std::string text = read_installed(found);
    bool whole = found;
    try {
        parse_manifest(text);
    } catch (const Failure&) {
        whole = false;
    }
    if (whole)
        throw Failure{std::string("the installed manifest ") + installed_manifest + " is whole; nothing to restore"};
    std::string version = version_named(text);
    if (found && !version.empty() && version != m.version)
        throw Failure{"the installed version is " + version + ", the manifest is of " + m.version + "; refused"};
    std::size_t checked = 0;
    for (const Entry& e : selected(m, opts)) {
        check_interrupted();
        struct stat st {};
        bool present = ::lstat(e.target.c_str(), &st) == 0;
        bool right_kind = present && (e.kind == Entry::dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
        bool config = e.section == "config";
        if (!right_kind ||
            (!config && e.kind == Entry::file &&
             ((st.st_mode & 07777) != e.mode || (!e.digest.empty() && file_digest(e.target) != e.digest))))
            throw Failure{"the host does not match the manifest at " + e.target + " (manifest line " +
                          std::to_string(e.line) + "); the record is not restored"};
        ++checked;
    }
    write_installed(m.text);
    state.keep_record(m.text);
    report.log("restored the installed manifest of version " + m.version + " after checking " +
               std::to_string(checked) + " entries on the host");
}

}  // namespace cli
