// The actions of the back end: installing what a manifest lists, removing it
// again, and checking an installed product against its manifest.
#pragma once

#include <optional>

#include "journal.h"
#include "manifest.h"
#include "options.h"
#include "report.h"

namespace cli {

// The installed version's manifest, none when nothing is installed. A
// damaged one is repaired from the state directory's record, and logged;
// without a usable record it fails with the way forward.
std::optional<Manifest> installed_version(const Report& report, StateDir& state);

// These throw Failure or Interrupted after rolling back: a run either does
// all of its job or leaves every target as it was. `installed` is the
// installed version or null; a file it does not name is not the product's,
// and is neither replaced (unless its entry says `takeover`) nor removed.
void install_manifest(const Manifest& m, const Manifest* installed, const Options& opts, const Report& report,
                      StateDir& state);
// Installs `m` and removes the files of `installed` that `m` lacks, in one
// transaction; an installation when nothing is installed.
void upgrade_manifest(const Manifest& m, const Manifest* installed, const Options& opts, const Report& report,
                      StateDir& state);
void remove_manifest(const Manifest& m, const Manifest* installed, const Options& opts, const Report& report,
                     StateDir& state);

// Checks a package as an installation would before it changes anything:
// every target acceptable and not someone else's, every source present, a
// regular file and matching its digest. Throws Failure naming the first fault.
void check_package(const Manifest& m, const Manifest* installed, const Options& opts, const Report& report);

// Puts `m` back as the installed manifest (and the record) when the
// installed one is damaged or missing, of the same version, and every file
// and directory on the host matches `m`.
void restore_record(const Manifest& m, const Options& opts, const Report& report, StateDir& state);

// Reports on standard output every file of the manifest that is missing,
// changed or of another mode; returns the number of such findings.
int verify_manifest(const Manifest& m, const Options& opts, const Report& report);

}  // namespace cli
