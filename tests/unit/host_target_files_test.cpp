// Changes to the target's files: a configuration parameter set in place,
// files copied from a list, a directory tree removed.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "base/log.h"
#include "base/stdio_file.h"
#include "host/target_files.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Counts occurrences of what in text, moving one character past each match so overlapping ones
// count too.
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Sorted because directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

// --- set_param ----------------------------------------------------------------------

struct ParamCase {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string var;
    std::string val;
    // The whole file text expected after set_param.
    std::string after;
};

TEST(SetParam, ReplacesTheLinesThatSetTheNameOrAppendsOne)
{
    // A line sets the name when the name is followed by blanks, a tab or "=" and then a value, so
    // "portal=1" and a bare "port" do not. Each such line becomes name=value; when there is none,
    // one is appended, and a last line without a line end gets one first.
    const std::vector<ParamCase> cases = {
        {"a missing file is created", std::nullopt, "port", "8080", "port=8080\n"},
        {"name, blank, = and old value", "port = 1\n", "port", "8080", "port=8080\n"},
        {"every setting line, nothing else", "a=1\nport=1\nb=2\nport\t2\n", "port", "8", "a=1\nport=8\nb=2\nport=8\n"},
        {"appended when no line sets it", "a=1\n", "port", "8", "a=1\nport=8\n"},
        {"a longer name is another setting", "portal=1\n", "port", "8", "portal=1\nport=8\n"},
        {"the name alone sets nothing", "port\n", "port", "8", "port\nport=8\n"},
        {"a last line without its line end", "a=1", "port", "8", "a=1\nport=8\n"},
        {"an empty value", "port=1\n", "port", "", "port=\n"},
    };
    TempDir dir;
    ScopedLog log;
    for (const ParamCase& c : cases) {
        const fs::path conf = dir / "agent.conf";
        // Removed first so that a case without a file really starts without one.
        fs::remove(conf);
        if (c.before)
            write_file(conf, *c.before);
        EXPECT_EQ(set_param(conf, c.var, c.val), 0) << c.name;
        EXPECT_EQ(read_file(conf), c.after) << c.name;
    }
    // The directory holding only agent.conf after every case shows that no temporary file was left
    // behind.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"agent.conf"}) << "a temporary file stayed behind";
}

TEST(SetParam, TheNewFileKeepsModeAndOwnerAndReplacesTheOldOne)
{
    TempDir dir;
    const fs::path conf = dir / "agent.conf";
    write_file(conf, "port=1\n");
    // Mode, owner and group get values set_param would not produce by chance, so the checks below
    // prove they were copied.
    ASSERT_EQ(::chmod(conf.c_str(), 0640), 0);
    ASSERT_EQ(::chown(conf.c_str(), 1234, 5678), 0);
    struct stat before;
    ASSERT_EQ(::stat(conf.c_str(), &before), 0);
    // A reader that opened the file before keeps reading the old text.
    StdioFile reader(std::fopen(conf.c_str(), "r"));

    EXPECT_EQ(set_param(conf, "port", "2"), 0);
    struct stat after;
    ASSERT_EQ(::stat(conf.c_str(), &after), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    // A new inode shows the old file was replaced under its name rather than rewritten, which is
    // why the earlier reader still gets the old first line.
    EXPECT_NE(after.st_ino, before.st_ino);
    char old[16] = {};
    ASSERT_TRUE(std::fgets(old, sizeof old, reader.get()));
    EXPECT_STREQ(old, "port=1\n");
}

TEST(SetParam, ANewFileGetsTheModeTheUmaskLeaves)
{
    TempDir dir;
    // The umask 027 takes write from the group and everything from others; the expected 0640 is
    // the read and write it leaves.
    mode_t saved = ::umask(027);
    int result = set_param(dir / "new.conf", "a", "1");
    ::umask(saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fs::status(dir / "new.conf").permissions(), fs::perms(0640));
}

TEST(SetParam, AFailedEditLeavesTheFileAsItWas)
{
    TempDir dir;
    ScopedLog log;
    // Three refusals follow: a directory, a file in a missing directory that is not created, and
    // an empty name; each writes one "set_param: " log line.
    EXPECT_NE(set_param(dir.path(), "a", "1"), 0) << "a directory";
    EXPECT_NE(set_param(dir / "no-dir/agent.conf", "a", "1"), 0);
    EXPECT_FALSE(fs::exists(dir / "no-dir"));
    write_file(dir / "agent.conf", "a=1\n");
    EXPECT_NE(set_param(dir / "agent.conf", "", "1"), 0) << "no name";
    EXPECT_EQ(read_file(dir / "agent.conf"), "a=1\n");
    EXPECT_EQ(count(log.text(), "set_param: "), 3u) << log.text();

    // A file system that fills up while the new text is written.
    const fs::path small = dir / "small";
    fs::create_directory(small);
    // A 16k tmpfs cannot hold a 64 KiB value; 0 comes back only when set_param failed and the old
    // text is the only file left, and 99 reports that the mount failed.
    int outcome = in_private_mounts([&] {
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
            return 99;
        write_file(small / "agent.conf", "a=1\n");
        int result = set_param(small / "agent.conf", "b", std::string(64 * 1024, 'v'));
        bool kept = read_file(small / "agent.conf") == "a=1\n" && names_in(small).size() == 1;
        return result != 0 && kept ? 0 : 1;
    });
    EXPECT_EQ(outcome, 0) << "the old text and no temporary file must remain";
}

// A POSIX ACL in the kernel's form: the owner may read and write, user 4242
// (a service account) and the group may read, others nothing.
std::string service_account_acl()
{
    // Each entry is a 2-byte tag, a 2-byte permission and a 4-byte id, with no padding, placed
    // after a 4-byte version field.
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const std::uint32_t none = 0xffffffff;
    const Entry entries[] = {{0x01, 6, none}, {0x02, 4, 4242}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 0, none}};
    std::uint32_t version = 2;
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    for (const Entry& e : entries)
        acl.append(reinterpret_cast<const char*>(&e), sizeof e);
    return acl;
}

// Returns up to 256 bytes of the attribute, or "(none)" when it cannot be read, so a missing
// attribute fails the comparison with readable text.
std::string attribute(const fs::path& file, const char* name)
{
    char value[256];
    ssize_t n = ::getxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(n));
}

TEST(SetParam, TheNewFileKeepsTheAclAndTheExtendedAttributes)
{
    TempDir dir;
    const fs::path conf = dir / "agent.conf";
    write_file(conf, "port=1\n");
    const std::string acl = service_account_acl();
    // Setting the ACL fails on a file system without ACL support, and errno is then printed with
    // the failed assertion.
    ASSERT_EQ(::setxattr(conf.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
        << std::strerror(errno);
    ASSERT_EQ(::setxattr(conf.c_str(), "user.origin", "deploy", 6, 0), 0) << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(::stat(conf.c_str(), &st), 0);
    ino_t before = st.st_ino;

    EXPECT_EQ(set_param(conf, "port", "2"), 0);
    EXPECT_EQ(read_file(conf), "port=2\n");
    ASSERT_EQ(::stat(conf.c_str(), &st), 0);
    // A new inode means a new file took the name, so the attributes found afterwards were copied
    // onto it.
    EXPECT_NE(st.st_ino, before) << "not the new file";
    EXPECT_EQ(attribute(conf, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(conf, "user.origin"), "deploy");
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(SetParam, EditsTheFileASymbolicLinkLeadsToAndKeepsTheLink)
{
    TempDir dir;
    ScopedLog log;
    fs::create_directory(dir / "real");
    write_file(dir / "real/agent.conf", "a=1\n");
    // link.conf points at the real file by a relative path and link-to-link.conf points at
    // link.conf, so set_param must follow two links.
    fs::create_symlink("real/agent.conf", dir / "link.conf");
    fs::create_symlink(dir / "link.conf", dir / "link-to-link.conf");
    EXPECT_EQ(set_param(dir / "link-to-link.conf", "a", "2"), 0);
    EXPECT_EQ(read_file(dir / "real/agent.conf"), "a=2\n");
    // Both names stay links: the edit went to the file at the end of the chain, not over the
    // links.
    EXPECT_TRUE(fs::is_symlink(dir / "link.conf"));
    EXPECT_TRUE(fs::is_symlink(dir / "link-to-link.conf"));

    // A link to a file still to be made makes it, as ">>" would.
    fs::create_symlink("real/new.conf", dir / "new-link.conf");
    EXPECT_EQ(set_param(dir / "new-link.conf", "b", "1"), 0);
    EXPECT_EQ(read_file(dir / "real/new.conf"), "b=1\n");
    EXPECT_TRUE(fs::is_symlink(dir / "new-link.conf"));

    // A loop of links is refused.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    // The loop cannot be resolved, so set_param returns nonzero and loop-a stays a link.
    EXPECT_NE(set_param(dir / "loop-a", "a", "1"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
}

// A file bind-mounted over its name, as a container gets its configuration,
// cannot be renamed over: it is rewritten in place, and given its old text
// back when that fails.
TEST(SetParam, ABindMountedFileIsRewrittenInPlace)
{
    TempDir dir;
    fs::create_directories(dir / "etc");
    fs::create_directories(dir / "host");
    fs::create_directories(dir / "small");
    // 99, 98 and 97 report failed mounts; the other codes are the ones the message below explains.
    int outcome = in_private_mounts([&] {
        write_file(dir / "etc/agent.conf", "");
        write_file(dir / "host/agent.conf", "a=1\nb=2\n");
        if (::mount((dir / "host/agent.conf").c_str(), (dir / "etc/agent.conf").c_str(), nullptr, MS_BIND, nullptr) !=
            0)
            return 99;
        // The bind-mounted name cannot be renamed over, so success here together with the host
        // file's new text shows the edit went in place.
        if (set_param(dir / "etc/agent.conf", "a", "3") != 0)
            return 1;
        if (read_file(dir / "host/agent.conf") != "a=3\nb=2\n")
            return 2;

        // The file's own file system fills up while the new text goes in.
        if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=16k") != 0)
            return 98;
        write_file(dir / "small/agent.conf", "a=1\n");
        write_file(dir / "etc/other.conf", "");
        if (::mount((dir / "small/agent.conf").c_str(), (dir / "etc/other.conf").c_str(), nullptr, MS_BIND, nullptr) !=
            0)
            return 97;
        if (set_param(dir / "etc/other.conf", "b", std::string(64 * 1024, 'v')) == 0)
            return 3;
        if (read_file(dir / "small/agent.conf") != "a=1\n")
            return 4;
        std::vector<std::string> expected = {"agent.conf", "other.conf"};
        // Only these two names in etc show that no temporary file was left beside the edited one.
        return names_in(dir / "etc") == expected ? 0 : 5;
    });
    EXPECT_EQ(outcome, 0) << "1-2: the edit, 3-4: the old text kept, 5: a temporary file left";
}

// --- copy_files_array --------------------------------------------------------------------

TEST(CopyFilesArray, CopiesTheRegularFilesInOrderAndStopsAtTheFirstFailure)
{
    TempDir dir;
    fs::create_directories(dir / "dest");
    fs::create_directories(dir / "a dir");
    write_file(dir / "one", "1");
    write_file(dir / "two words", "2");
    {
        ScopedLog log;
        // An empty list succeeds and runs no command.
        EXPECT_EQ(copy_files_array({}, dir / "dest"), 0);
        EXPECT_EQ(count(log.text(), "execCmd"), 0u);
    }
    {
        ScopedLog log;
        // The missing path and the directory are skipped; each regular file is copied by its own
        // /bin/cp in list order, and "two words" keeps its blank.
        EXPECT_EQ(copy_files_array({dir / "missing", dir / "one", dir / "a dir", dir / "two words"}, dir / "dest"), 0);
        EXPECT_EQ(names_in(dir / "dest"), (std::vector<std::string>{"one", "two words"}));
        EXPECT_EQ(count(log.text(), "execCmd: /bin/cp "), 2u) << log.text();
    }
    {
        ScopedLog log;
        // The destination does not exist: the missing file is skipped, the first copy fails so 1
        // comes back, and "two words" is never tried, leaving one cp in the log.
        EXPECT_EQ(copy_files_array({dir / "missing", dir / "one", dir / "two words"}, dir / "no-dir/"), 1);
        EXPECT_EQ(count(log.text(), "execCmd: /bin/cp "), 1u) << log.text();
    }
}

// --- remove_directory ----------------------------------------------------------------------

TEST(RemoveDirectory, RemovesThatOneTree)
{
    TempDir dir;
    ScopedLog log;
    // "x y" and "x" are the same up to the blank; "x" surviving shows the name reached the removal
    // whole.
    fs::create_directories(dir / "x y/inner");
    fs::create_directories(dir / "x");
    EXPECT_EQ(remove_directory(dir / "x y"), 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x"});
}

TEST(RemoveDirectory, RefusesNothingAndTheRoot)
{
    ScopedLog log;
    // Should the refusal ever break, the removal meets a read-only host.
    int not_refused = in_read_only_host(log.path().parent_path(),
                                        [] { return (remove_directory("") != -1) + (remove_directory("/") != -1); });
    EXPECT_EQ(not_refused, 0);
    // No command was run, and each refusal logged one "remove_directory: " line.
    EXPECT_EQ(log.text().find("execCmd"), std::string::npos) << log.text();
    EXPECT_EQ(count(log.text(), "remove_directory: "), 2u) << log.text();
}

}  // namespace
