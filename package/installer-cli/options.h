// The back end's command line.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

enum class Mode { none, install, remove, verify, check, upgrade, recover, restore_record, capabilities };

struct Options {
    Mode mode = Mode::none;
    bool verbose = false;
    bool progress = false;
    bool no_kmods = false;
    std::string logfile;                         // empty: no log
    std::map<std::string, std::string> defines;  // --define=NAME=VALUE
    std::set<std::string> skip_sections;         // --skip-sections
    std::vector<std::string> kmod_sections;      // -k; "kmodules" when none given
    int lock_wait = 60;                          // seconds to wait for another run of the back end
    std::string manifest;                        // empty for --recover and --capabilities
};

// Parses argv; throws Failure with a usage reason on a bad command line.
Options parse_options(int argc, char** argv);

// The sections that the action leaves alone.
std::set<std::string> sections_to_skip(const Options& opts);

}  // namespace cli
