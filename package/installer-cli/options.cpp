#include "options.h"

#include <getopt.h>

#include "failure.h"

namespace cli {
namespace {

enum LongOnly {
    opt_logfile = 256,
    opt_progress,
    opt_define,
    opt_no_kmods,
    opt_skip_sections,
    opt_verbose,
    opt_verify,
    opt_lock_wait,
    opt_check,
    opt_hold_backups,
    opt_commit_held
};

const option long_options[] = {
    {"verbose", no_argument, nullptr, opt_verbose},
    {"logfile", required_argument, nullptr, opt_logfile},
    {"progress", no_argument, nullptr, opt_progress},
    {"define", required_argument, nullptr, opt_define},
    {"no-kmods", no_argument, nullptr, opt_no_kmods},
    {"skip-sections", required_argument, nullptr, opt_skip_sections},
    {"kmods-section", required_argument, nullptr, 'k'},
    {"install", no_argument, nullptr, 'i'},
    {"erase", no_argument, nullptr, 'e'},
    {"verify", no_argument, nullptr, opt_verify},
    {"lock-wait", required_argument, nullptr, opt_lock_wait},
    {"check", no_argument, nullptr, opt_check},
    {"hold-backups", no_argument, nullptr, opt_hold_backups},
    {"commit-held", no_argument, nullptr, opt_commit_held},
    {nullptr, 0, nullptr, 0},
};

// A comma-separated list; empty items are dropped.
void add_list(std::set<std::string>& to, const std::string& list)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        if (comma > start)
            to.insert(list.substr(start, comma - start));
        start = comma + 1;
    }
}

void add_define(Options& opts, const std::string& def)
{
    std::size_t eq = def.find('=');
    if (eq == 0 || eq == std::string::npos)
        throw Failure{"--define needs NAME=VALUE, got '" + def + "'"};
    opts.defines[def.substr(0, eq)] = def.substr(eq + 1);
}

void set_mode(Options& opts, Mode mode)
{
    if (opts.mode != Mode::none && opts.mode != mode)
        throw Failure{"only one of -i, -e, --verify and --check can be given"};
    opts.mode = mode;
}

int parse_seconds(const std::string& text)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        throw Failure{"--lock-wait needs a number of seconds, got '" + text + "'"};
    return std::stoi(text);
}

// The option getopt stopped at, as the user wrote it where it can tell.
std::string bad_option(char** argv)
{
    if (optopt != 0 && optopt < 256)
        return std::string("-") + static_cast<char>(optopt);
    return argv[optind - 1];
}

}  // namespace

Options parse_options(int argc, char** argv)
{
    Options opts;
    optind = 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":iek:", long_options, nullptr)) != -1) {
        switch (c) {
        case 'i':
            set_mode(opts, Mode::install);
            break;
        case 'e':
            set_mode(opts, Mode::remove);
            break;
        case 'k':
            opts.kmod_sections.push_back(optarg);
            break;
        case opt_verify:
            set_mode(opts, Mode::verify);
            break;
        case opt_check:
            set_mode(opts, Mode::check);
            break;
        case opt_hold_backups:
            opts.hold_backups = true;
            break;
        case opt_commit_held:
            opts.commit_held = true;
            break;
        case opt_lock_wait:
            opts.lock_wait = parse_seconds(optarg);
            break;
        case opt_verbose:
            opts.verbose = true;
            break;
        case opt_progress:
            opts.progress = true;
            break;
        case opt_no_kmods:
            opts.no_kmods = true;
            break;
        case opt_logfile:
            opts.logfile = optarg;
            break;
        case opt_define:
            add_define(opts, optarg);
            break;
        case opt_skip_sections:
            add_list(opts.skip_sections, optarg);
            break;
        case ':':
            throw Failure{"option needs an argument: " + bad_option(argv)};
        default:
            throw Failure{"unknown option: " + bad_option(argv)};
        }
    }
    if (opts.mode == Mode::none)
        throw Failure{"one of -i (install), -e (remove), --verify or --check is needed"};
    if (opts.hold_backups && opts.mode != Mode::remove)
        throw Failure{"--hold-backups goes with -e only"};
    if (opts.commit_held && opts.mode != Mode::install)
        throw Failure{"--commit-held goes with -i only"};
    if (optind != argc - 1)
        throw Failure{"exactly one manifest must be named, last"};
    opts.manifest = argv[optind];
    if (opts.kmod_sections.empty())
        opts.kmod_sections.push_back("kmodules");
    return opts;
}

std::set<std::string> sections_to_skip(const Options& opts)
{
    std::set<std::string> skip = opts.skip_sections;
    // Kernel modules are left out of an installation (and of its check)
    // only: a removal takes away whatever an earlier installation may have
    // put there.
    if (opts.no_kmods && opts.mode != Mode::remove)
        skip.insert(opts.kmod_sections.begin(), opts.kmod_sections.end());
    return skip;
}

}  // namespace cli
