#include "actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "failure.h"
#include "file_ops.h"

namespace cli {
namespace {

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

std::string dir_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string source_path(const std::string& manifest, const std::string& source)
{
    return source.front() == '/' ? source : dir_of(manifest) + "/" + source;
}

// Every source must be readable before the first target is touched.
void check_sources(const std::vector<Entry>& entries, const std::string& manifest)
{
    for (const Entry& e : entries) {
        if (e.kind != Entry::file)
            continue;
        std::string src = source_path(manifest, e.source);
        struct stat st {};
        if (::stat(src.c_str(), &st) != 0)
            throw Failure{system_reason("missing source " + src, errno)};
        if (S_ISDIR(st.st_mode))
            throw Failure{"source is a directory: " + src};
        if (::access(src.c_str(), R_OK) != 0)
            throw Failure{system_reason("cannot read " + src, errno)};
    }
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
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

}  // namespace

void install_manifest(const Manifest& m, const Options& opts, const Report& report)
{
    std::vector<Entry> entries = selected(m, opts);
    check_sources(entries, opts.manifest);
    std::size_t total = entries.size() + 1, done = 0;
    report.step(0, "Installing the Corvane Kestrix Agent");
    for (const Entry& e : entries) {
        check_interrupted();
        report.step(percent(done++, total), "Installing " + e.target);
        if (e.kind == Entry::dir) {
            make_dirs(e.target, e.mode);
            report.detail("directory " + e.target);
        } else if (e.section == "config" && exists(e.target)) {
            // The administrator's configuration outlives an upgrade.
            report.detail("kept the existing configuration " + e.target);
        } else {
            install_file(source_path(opts.manifest, e.source), e.target, e.mode);
            report.detail("installed " + e.target + " (mode " + mode_text(e.mode) + ")");
        }
    }
    check_interrupted();
    report.step(percent(done, total), "Recording the installation");
    install_bytes(m.text, installed_manifest, 0644);
    report.detail("recorded the installation in " + std::string(installed_manifest));
    report.step(100, "Installation completed");
}

void remove_manifest(const Manifest& m, const Options& opts, const Report& report)
{
    std::vector<Entry> entries = selected(m, opts);
    std::size_t total = entries.size() + 1, done = 0;
    std::string failures;
    report.step(0, "Removing the Corvane Kestrix Agent");
    // Files first, then directories from the innermost, which empties them.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = pass == 0 ? entries[i] : entries[entries.size() - 1 - i];
            if ((e.kind == Entry::file) != (pass == 0))
                continue;
            check_interrupted();
            report.step(percent(done++, total), "Removing " + e.target);
            try {
                bool gone = e.kind == Entry::file ? remove_file(e.target) : remove_dir_if_empty(e.target);
                report.detail((gone ? "removed " : "left in place (absent or not empty) ") + e.target);
            } catch (const Failure& f) {
                // Remove what can be removed; the product stays recorded as installed.
                report.error(f.reason);
                failures += (failures.empty() ? "" : "; ") + f.reason;
            }
        }
    }
    if (!failures.empty())
        throw Failure{"removal incomplete: " + failures};
    check_interrupted();
    report.step(percent(done, total), "Removing the installation record");
    remove_file(installed_manifest);
    remove_dir_if_empty(dir_of(installed_manifest));
    report.detail("removed " + std::string(installed_manifest));
    report.step(100, "Removal completed");
}

}  // namespace cli
