// The mount table lookups against fixture tables, the file-system kind
// tests on a tmpfs and the root file system, and the unmounting of the
// medium.
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "base/log.h"
#include "base/system_paths.h"
#include "exec/shell_word.h"
#include "host/media.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Points system_paths::mount_table at a file in a fresh temporary directory for each test and puts
// the old value back afterwards, so the lookups read only what table() wrote.
class MountTable : public testing::Test {
protected:
    // dir_ is declared before saved_, so it already exists when the body builds the path; the file
    // itself is made only by table(), which lets a test run with no table at all.
    MountTable() : saved_(system_paths::mount_table) { system_paths::mount_table = (dir_ / "mounts").string(); }
    ~MountTable() override { system_paths::mount_table = saved_; }
    // Replaces the whole table file with text; each test calls it once before its lookups.
    void table(const std::string& text) { write_file(dir_ / "mounts", text); }

    TempDir dir_;

private:
    std::string saved_;
};

struct Lookup {
    const char* name;
    std::string path;
    // nullopt for device or type means that lookup is expected to find nothing.
    std::optional<std::string> device;
    std::optional<std::string> type;
};

// Runs both lookups on each path and tags each failure with the case name, so a table of cases
// shows which one broke.
void check(const std::vector<Lookup>& cases)
{
    for (const Lookup& c : cases) {
        EXPECT_EQ(get_cd_dev(c.path), c.device) << c.name;
        EXPECT_EQ(get_fs_type(c.path), c.type) << c.name;
    }
}

TEST_F(MountTable, APathMatchesAsTextFollowedByABlank)
{
    table("/dev/hdc /mnt/cdrom iso9660 ro 0 0\n");
    // "/cdrom" is found because the text "/mnt/cdrom" ends with it and a blank follows; "/mnt/cd"
    // is followed by "rom", not a blank, so it misses; "/dev/hdc" at the line's start is followed
    // by a blank yet is not found, so the first field is skipped.
    check({
        {"the mount point", "/mnt/cdrom", "/dev/hdc", "iso9660"},
        {"the end of the mount point", "/cdrom", "/dev/hdc", "iso9660"},
        {"a prefix of the mount point", "/mnt/cd", std::nullopt, std::nullopt},
        {"the device field is not searched", "/dev/hdc", std::nullopt, std::nullopt},
    });
}

TEST_F(MountTable, TheFirstMatchingLineWins)
{
    table("nodevice\n"                             // no blank at all
          "/dev/sr1 /media/a ro,opt=/mnt/cdrom\n"  // the path at the very end: no match
          "/dev/sr2 /mnt/cdrom iso9660\n"          // no blank after the type: no type
          "/dev/sr3 /mnt/cdrom udf ro 0 0\n");
    // The device comes from the sr2 line, the first with the path followed by a blank, but that
    // line ends right after its type, so the type search goes on to the sr3 line.
    EXPECT_EQ(get_cd_dev("/mnt/cdrom"), "/dev/sr2");
    EXPECT_EQ(get_fs_type("/mnt/cdrom"), "udf");
}

TEST_F(MountTable, PathsAreSearchedAsTheTableWritesThemAndLinesWhole)
{
    // A mount point near the longest a path can be makes a line longer than
    // 4094 characters; it is found all the same.
    std::string long_point = "/m";
    // Each round adds ten characters: 2 + 10 × 408 = 4082 is the first size at or over 4080, and
    // with "/dev/sr1 " and " udf ro 0 0" the line is 4102 characters before its line end.
    while (long_point.size() < 4080)
        long_point += "/directory";
    // The table writes a blank as \040 and a tab as \011; the expected results show these escapes
    // read back as the real characters, in mount points and devices alike.
    table("/dev/sr0 /media/my\\040cd iso9660 ro 0 0\n"
          "/dev/disk/by-label/Agent\\040CD\\011v2 /media/agent iso9660 ro 0 0\n"
          "/dev/sr1 " +
          long_point + " udf ro 0 0\n");
    check({
        {"a blank in the mount point", "/media/my cd", "/dev/sr0", "iso9660"},
        {"a blank and a tab in the device", "/media/agent", "/dev/disk/by-label/Agent CD\tv2", "iso9660"},
        {"a line longer than 4094 characters", long_point, "/dev/sr1", "udf"},
    });
}

TEST_F(MountTable, AnUnreadableTableFindsNothing)
{
    // Without a table() call the mounts file does not exist, and both lookups give nullopt.
    check({{"no table", "/mnt/cdrom", std::nullopt, std::nullopt}});
}

// --- is_isofs and is_nonlocal ---------------------------------------------------

// The type that the kernel's own table gives the root file system.
std::string root_fs_type()
{
    // Reads the kernel's own table directly, not the file the fixture redirects.
    std::istringstream table(read_file("/proc/self/mounts"));
    std::string device, point, type, rest, found;
    // Takes the first three words of each line and discards the rest with getline, so the next
    // read starts on the next line.
    while (table >> device >> point >> type && std::getline(table, rest))
        if (point == "/")
            found = type;  // the last mount on "/" is the one seen
    return found;
}

TEST(FsKind, OnTheRootFileSystemAndOnATmpfs)
{
    const std::string root = root_fs_type();
    ASSERT_FALSE(root.empty());
    // These types count as local; any other root type is expected to be reported as non-local.
    const bool root_local =
        root == "ext2" || root == "ext3" || root == "ext4" || root == "reiserfs" || root == "gfs" || root == "gfs2";
    EXPECT_EQ(is_nonlocal("/"), root_local ? 0 : 1) << root;
    EXPECT_EQ(is_isofs("/"), root == "iso9660" ? 1 : 0) << root;

    TempDir dir;
    // If the tmpfs cannot be mounted, 99 comes back and the check below fails with that number.
    int results = in_private_mounts([&] {
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            return 99;
        // Packs both results into one int, is_isofs in the tens and is_nonlocal in the units, so a
        // tmpfs giving 0 and 1 yields 1.
        return is_isofs(dir.path()) * 10 + is_nonlocal(dir.path() / ".");
    });
    EXPECT_EQ(results, 1) << "is_isofs 0 and is_nonlocal 1 on a tmpfs";
}

TEST(FsKind, APathThatCannotBeExaminedIsLoggedAndGivesZero)
{
    ScopedLog log;
    TempDir dir;
    const std::string missing = (dir / "missing").string();
    EXPECT_EQ(is_isofs(missing), 0);
    EXPECT_EQ(is_nonlocal(missing), 0);
    std::string line = "Can't statfs: No such file or directory " + missing + ".\n";
    std::string text = log.text();
    // The distance from the last occurrence to the end equals the line's length only when the log
    // ends with that line.
    EXPECT_EQ(text.size() - text.rfind(line), line.size()) << text;
    // Differing first and last positions prove the line was written at least twice, once by each
    // probe.
    EXPECT_NE(text.find(line), text.rfind(line)) << "one line for each test:\n" << text;
}

// --- do_umount -------------------------------------------------------------------------

// A stand-in for the unmount command that records its arguments.
struct Recorder {
    // The script writes each argument in square brackets into record and then prints noise on both
    // output streams, so the test sees the exact words the command got, whatever else it writes.
    explicit Recorder(const TempDir& dir) : script(dir / "umount.sh"), record(dir / "record")
    {
        write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " +
                               shell_quote(record.string()) + "\necho noise\necho noise >&2\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string command() const { return shell_quote(script.string()); }
    // The redirect creates record even for a run with no arguments, so "(not run)" means the
    // script never started.
    std::string arguments() const { return fs::exists(record) ? read_file(record) : "(not run)"; }

    fs::path script;
    fs::path record;
};

TEST(DoUmount, RunsTheCommandOnTheMountPointOfTheMedium)
{
    TempDir dir;
    Recorder rec(dir);
    // The blank in "medium one" checks that the mount point reaches the command as a single
    // argument.
    const fs::path point = dir / "medium one";
    fs::create_directories(point);
    int mounted = in_private_mounts([&] {
        if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k") != 0)
            return 1;
        fs::create_directories(point / "rpms");
        // Given a directory below the mount point, the command receives the mount point itself, as
        // the expected text shows.
        do_umount(rec.command(), (point / "rpms").string());
        return 0;
    });
    ASSERT_EQ(mounted, 0);
    // Built in place: `"[" + ... + "]"` trips GCC 12's -Wrestrict at -O3.
    std::string expected = "[";
    expected.append(point.string()).append("]");
    EXPECT_EQ(rec.arguments(), expected);
}

TEST(DoUmount, OnTheRootFileSystemItUnmountsTheUsualPlace)
{
    TempDir dir;
    Recorder rec(dir);
    // A path whose file system is the root gets the fixed /mnt/cdrom as the argument rather than a
    // mount point of its own.
    do_umount(rec.command(), dir.path().string());
    EXPECT_EQ(rec.arguments(), "[/mnt/cdrom]");
}

TEST(DoUmount, ACommandTooLongForItsBufferIsNotRun)
{
    TempDir dir;
    ScopedLog log;
    Recorder rec(dir);
    // 4100 trailing blanks push the command past the 4095 characters the log message names, so it
    // is refused before it runs.
    do_umount(rec.command() + std::string(4100, ' '), dir.path().string());
    EXPECT_EQ(rec.arguments(), "(not run)");
    EXPECT_NE(log.text().find("not run, longer than 4095"), std::string::npos) << log.text();
}

}  // namespace
