// The program's command line, its reports and the run mode it selects.
#pragma once

#include <string>

extern std::string progName;  // the program as invoked
extern std::string progPath;  // its canonical absolute path, else progName
extern std::string dirPath;   // the directory part of progPath
extern int help;
extern int show_version;
extern int unattended_install;
extern int unattended_remove;
extern int unattended;
extern int is_xen;
// Set by --allow-downgrade: -i may install a package older than the installed
// agent.
extern int allow_downgrade;
extern int keep_config;  // --keep-config: a removal keeps the configuration
extern int dry_run;      // --dry-run: tell what -i or -r would do, change nothing

// Reads the options into the flags above and log_path; ends the program
// with exit code 2 on anything it does not accept.
void parseCmdLine(int argc, char** argv);
[[noreturn]] void usage(int errCode);
[[noreturn]] void report_ver();
// The program's own canonical path, as the kernel knows it; else
// `prog_name` resolved, else `prog_name` itself.
std::string getProgPath(const std::string& prog_name);
// The directory part of `path` by the rule of dirname(3).
std::string directory_of(const std::string& path);
// Returns only when the real user is root.
void check_root(const std::string& prog_name);
