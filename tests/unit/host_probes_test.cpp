// The host probes against fixture files, a stand-in system identity, and
// stand-in tools on the search path.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <vector>

#include "base/log.h"
#include "base/system_paths.h"
#include "host/probes.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// What the stand-in identity reports; nullptr makes it fail.
const char* fake_machine = "x86_64";
const char* fake_release = "6.1.0-kestrix";

// Fills a utsname as uname would, and fails with -1 when fake_machine is null; the memset and the
// size minus one in strncpy keep both fields zero-terminated even for long names.
int fake_identity(struct utsname* id)
{
    if (!fake_machine)
        return -1;
    std::memset(id, 0, sizeof *id);
    std::strncpy(id->machine, fake_machine, sizeof id->machine - 1);
    std::strncpy(id->release, fake_release, sizeof id->release - 1);
    return 0;
}

// Each test gets fake_identity in place of uname and three system paths redirected into its
// temporary directory; the destructor restores uname and the saved paths, so later tests see the
// real ones.
class Probes : public testing::Test {
protected:
    Probes() : saved_({system_paths::kernel_modules, system_paths::kernel_sources_prefix, system_paths::lsb_release})
    {
        system_identity = fake_identity;
        // Reset here because a test may leave it null and the variable outlives each fixture.
        fake_machine = "x86_64";
        system_paths::kernel_modules = (dir_ / "lib/modules").string();
        system_paths::kernel_sources_prefix = (dir_ / "usr/src/linux-").string();
        system_paths::lsb_release = (dir_ / "lsb-release").string();
    }
    ~Probes() override
    {
        system_identity = ::uname;
        system_paths::kernel_modules = saved_[0];
        system_paths::kernel_sources_prefix = saved_[1];
        system_paths::lsb_release = saved_[2];
    }
    // Both header paths contain the release that fake_identity reports, which is how the probe is
    // expected to build them.
    fs::path modules_header() const { return dir_ / "lib/modules/6.1.0-kestrix/build/include/linux/version.h"; }
    fs::path sources_header() const { return dir_ / "usr/src/linux-6.1.0-kestrix/include/linux/version.h"; }
    static void make_file(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        // The content does not matter; only whether a regular file exists at the path is tested.
        write_file(path, "#define LINUX_VERSION_CODE 0\n");
    }

    TempDir dir_;
    ScopedLog log_;

private:
    std::vector<std::string> saved_;
};

std::vector<std::string> log_lines(const ScopedLog& log)
{
    // Strips the leading timestamp, its offset and the colon and blank after it, so lines compare
    // against fixed text.
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{4}: )");
    std::vector<std::string> lines;
    std::istringstream in(log.text());
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::regex_replace(line, stamp, ""));
    return lines;
}

TEST_F(Probes, KernelHeadersAreLookedForInTwoPlacesWithALogLineEach)
{
    const std::string first = modules_header().string();
    const std::string second = sources_header().string();
    struct Case {
        const char* name;
        bool in_modules;
        bool in_sources;
        int expected;
        std::vector<std::string> lines;
    };
    // The first path is always checked; each miss adds a "not found" line, and the second path is
    // tried only after the first misses.
    const std::vector<Case> cases = {
        {"under the modules", true, true, 1, {"check kernel " + first}},
        {"only under /usr/src",
         false,
         true,
         1,
         {"check kernel " + first, "check kernel " + first + " not found", "check kernel " + second}},
        {"nowhere",
         false,
         false,
         0,
         {"check kernel " + first, "check kernel " + first + " not found", "check kernel " + second,
          "check kernel " + second + " not found"}},
    };
    for (const Case& c : cases) {
        // Clearing both trees at the start of each case keeps files from an earlier case from
        // counting.
        fs::remove_all(dir_ / "lib");
        fs::remove_all(dir_ / "usr");
        if (c.in_modules)
            make_file(modules_header());
        if (c.in_sources)
            make_file(sources_header());
        // Removing the log file leaves only this call's lines to compare.
        fs::remove(log_.path());
        EXPECT_EQ(check_kernel_sources(), c.expected) << c.name;
        EXPECT_EQ(log_lines(log_), c.lines) << c.name;
    }
}

TEST_F(Probes, AHeaderThatIsNoRegularFileIsAbsent)
{
    // A directory sits where the first header would be and nothing at the second, so the result is
    // 0.
    fs::create_directories(modules_header());
    EXPECT_EQ(check_kernel_sources(), 0);
}

TEST_F(Probes, AnUnreadableIdentityCountsAsHeadersPresent)
{
    fake_machine = nullptr;
    // With the identity failing no path can be built; the probe answers 1 and logs nothing.
    EXPECT_EQ(check_kernel_sources(), 1);
    EXPECT_EQ(log_lines(log_), std::vector<std::string>{});
}

TEST_F(Probes, OnlyTheExactMachineNameIsX86_64)
{
    struct Case {
        const char* machine;
        bool with_lsb_release;
        int arch;
        int debian;
    };
    // arch is 1 only for the exact name x86_64; longer, shorter and failing identities give 0.
    // check_debian_x64 gives 0 only for x86_64 with lsb-release present, and 1 for x86_64 without
    // it or for any other machine.
    const std::vector<Case> cases = {
        {"x86_64", true, 1, 0},    {"x86_64", false, 1, 1}, {"i686", true, 0, 1},
        {"x86_64_v2", true, 0, 1}, {"x86_6", true, 0, 1},   {nullptr, true, 0, 1},  // identity unreadable
    };
    for (const Case& c : cases) {
        fake_machine = c.machine;
        // The file is removed and rewritten each round, so its presence belongs to that case
        // alone.
        fs::remove(dir_ / "lsb-release");
        if (c.with_lsb_release)
            write_file(dir_ / "lsb-release", "DISTRIB_ID=Debian\n");
        const char* name = c.machine ? c.machine : "(failing)";
        EXPECT_EQ(arch_x86_64(), c.arch) << name;
        EXPECT_EQ(check_debian_x64(), c.debian) << name << (c.with_lsb_release ? "" : " without lsb-release");
        check_sup_arch();  // passes every machine, failing identity included
    }
}

TEST_F(Probes, TheLsbReleaseFileIsFollowedThroughALink)
{
    write_file(dir_ / "real-lsb-release", "DISTRIB_ID=Debian\n");
    fs::create_symlink(dir_ / "real-lsb-release", dir_ / "lsb-release");
    // A link to a file with the Debian line counts, and a directory at the same name gives 1.
    EXPECT_EQ(check_debian_x64(), 0);
    fs::remove(dir_ / "lsb-release");
    fs::create_directory(dir_ / "lsb-release");
    EXPECT_EQ(check_debian_x64(), 1);
}

// --- tools on the search path --------------------------------------------------------------

class ScopedPath {
public:
    // Saves PATH, or an empty string when it is unset, and sets the given value; the destructor
    // sets the saved value back.
    explicit ScopedPath(const std::string& value) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

void make_tool(const fs::path& path, const std::string& body)
{
    fs::create_directories(path.parent_path());
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

TEST(ToolProbes, TheShellFindsTheToolOrNot)
{
    TempDir dir;
    ScopedLog log;
    make_tool(dir / "with/make", "exit 0\n");
    make_tool(dir / "with/gcc", "exit 0\n");
    // An existing empty directory, so searching it finds neither tool.
    fs::create_directories(dir / "without");
    {
        ScopedPath path((dir / "with").string());
        EXPECT_EQ(check_make(), 1);
        EXPECT_EQ(check_gcc(), 1);
    }
    {
        ScopedPath path((dir / "without").string());
        EXPECT_EQ(check_make(), 0);
        EXPECT_EQ(check_gcc(), 0);
    }
    // The probe's command is logged as "type make 2>&1" with a bracketed number, and the run that
    // found make must have logged 0 there.
    EXPECT_NE(log.text().find("execCmd: type make 2>&1 [0]\n"), std::string::npos) << log.text();
}

TEST(ToolProbes, AShellThatCannotStartFindsNothing)
{
    TempDir dir;
    make_tool(dir / "make", "exit 0\n");
    ScopedPath path(dir.path().string());
    // With no descriptor left for its pipe the shell cannot be started; the
    // probe says "not found" (0), where a started shell would find make.
    int found = in_private_mounts([] {
        // A limit of three descriptors leaves only the three standard ones, so no new one can be
        // opened.
        struct rlimit few = {3, 3};
        // 99 reports that the limit could not be set, failing the check below.
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
            return 99;
        return check_make();
    });
    EXPECT_EQ(found, 0);
}

TEST(Ia32Probe, AsksTheLinkerCacheAndFileFor32BitLibc)
{
    TempDir dir;
    ScopedLog log;
    // file(1) stands in on the search path: a library under lib32 is 32-bit.
    make_tool(dir / "bin/file", "for a in \"$@\"; do case $a in */lib32/*) echo \"$a: ELF 32-bit LSB shared object\" ;;"
                                " *) echo \"$a: ELF 64-bit LSB shared object\" ;; esac; done\n");
    // The temporary bin comes first so its file is found before the system's, while /usr/bin and
    // /bin keep the other tools reachable.
    ScopedPath path((dir / "bin").string() + ":/usr/bin:/bin");
    struct Case {
        const char* name;
        std::string cache;
        int expected;
    };
    // Only a libc.so.6 entry whose library file reports 32-bit gives 0; a 64-bit libc alone, or a
    // 32-bit libm alone, gives 1.
    const std::vector<Case> cases = {
        {"64-bit only", "\tlibc.so.6 (libc6,x86-64) => /usr/lib/x86_64/libc.so.6\n", 1},
        {"with 32-bit libc",
         "\tlibm.so.6 (libc6) => /usr/lib32/libm.so.6\n\tlibc.so.6 (libc6,x86-64) => /usr/lib/x86_64/libc.so.6\n"
         "\tlibc.so.6 (libc6) => /usr/lib32/libc.so.6\n",
         0},
        {"only another 32-bit library", "\tlibm.so.6 (libc6) => /usr/lib32/libm.so.6\n", 1},
    };
    for (const Case& c : cases) {
        // The cache text and the script that prints it are rewritten for each case, so each run
        // sees only that case's entries.
        write_file(dir / "cache", c.cache);
        // ldconfig is looked for in /sbin first: the stand-in takes its place
        // for the child alone.
        make_tool(dir / "ldconfig", "cat '" + (dir / "cache").string() + "'\n");
        int result = in_private_mounts([&] {
            // Bind-mounts the script over /usr/sbin/ldconfig; 99 reports that the mount failed.
            if (::mount((dir / "ldconfig").c_str(), "/usr/sbin/ldconfig", nullptr, MS_BIND, nullptr) != 0)
                return 99;
            // Only the low eight bits of the probe's result are compared.
            return check_ia32_support() & 0xff;
        });
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

}  // namespace
