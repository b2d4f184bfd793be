/*
 * Turns argv into Options with getopt_long. Each flag sets one field, and each mode flag goes
 * through set_mode so that exactly one mode survives. The words left after the options must be
 * exactly one manifest path, or none for --recover and --capabilities. sections_to_skip later
 * merges --skip-sections with the kmod sections for every mode but removal.
 */
#include "options.h"

#include <getopt.h>

#include "failure.h"

namespace cli {
namespace {

// Long-only codes start at 256, above any byte a short option can be. bad_option relies on this
// when it reads optopt.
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
    opt_recover,
    opt_restore_record,
    opt_capabilities
};

// The long forms of -i, -e, -u and -k return the short letter, so both spellings land in one case.
// The zeroed entry ends the table.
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
    {"upgrade", no_argument, nullptr, 'u'},
    {"recover", no_argument, nullptr, opt_recover},
    {"restore-record", no_argument, nullptr, opt_restore_record},
    {"capabilities", no_argument, nullptr, opt_capabilities},
    {nullptr, 0, nullptr, 0},
};

// A comma-separated list; empty items are dropped.
void add_list(std::set<std::string>& to, const std::string& list)
{
    // The comma > start test drops empty items: "a,,b," adds a and b, and the set drops repeats.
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
    // Splits at the first '=': "X=a=b" gives X the value "a=b", while "=x" and "X" are refused. A
    // later define of the same name replaces the earlier one.
    std::size_t eq = def.find('=');
    if (eq == 0 || eq == std::string::npos)
        throw Failure{"--define needs NAME=VALUE, got '" + def + "'"};
    opts.defines[def.substr(0, eq)] = def.substr(eq + 1);
}

void set_mode(Options& opts, Mode mode)
{
    // Giving the same mode twice is accepted; only two different modes conflict.
    if (opts.mode != Mode::none && opts.mode != mode)
        throw Failure{"only one of -i, -u, -e, --verify, --check, --recover, --restore-record and --capabilities "
                      "can be given"};
    opts.mode = mode;
}

int parse_seconds(const std::string& text)
{
    // At most six digits, so stoi cannot overflow: the largest value is 999999 seconds.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        throw Failure{"--lock-wait needs a number of seconds, got '" + text + "'"};
    return std::stoi(text);
}

// The option getopt stopped at, as the user wrote it where it can tell.
std::string bad_option(char** argv)
{
    // An optopt below 256 is a short option's letter. Otherwise the word just consumed,
    // argv[optind - 1], is shown.
    if (optopt != 0 && optopt < 256)
        return std::string("-") + static_cast<char>(optopt);
    return argv[optind - 1];
}

}  // namespace

Options parse_options(int argc, char** argv)
{
    Options opts;
    optind = 0;  // 0, not 1: GNU getopt then also forgets where it was in a word
    // With opterr at 0 getopt prints nothing, so every fault reaches the caller as a Failure. The
    // leading ':' in the option string makes a missing argument return ':', apart from the '?' of
    // an unknown option.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":ieuk:", long_options, nullptr)) != -1) {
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
        case 'u':
            set_mode(opts, Mode::upgrade);
            break;
        case opt_recover:
            set_mode(opts, Mode::recover);
            break;
        case opt_restore_record:
            set_mode(opts, Mode::restore_record);
            break;
        case opt_capabilities:
            set_mode(opts, Mode::capabilities);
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
        throw Failure{"one of -i (install), -u (upgrade), -e (remove), --verify, --check, --recover, "
                      "--restore-record or --capabilities is needed"};
    bool needs_manifest = opts.mode != Mode::recover && opts.mode != Mode::capabilities;
    // The words left start at optind: a mode that needs a manifest must leave exactly one, and the
    // others none.
    if (!needs_manifest && optind != argc)
        throw Failure{"--recover and --capabilities take no manifest"};
    if (needs_manifest && optind != argc - 1)
        throw Failure{"exactly one manifest must be named, last"};
    if (needs_manifest)
        opts.manifest = argv[optind];
    // The default is added only after parsing, so any -k replaces it instead of joining it.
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
