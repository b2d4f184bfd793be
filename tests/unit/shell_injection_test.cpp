// Values that a shell would read as code, given to every operation that
// builds a command or edits a file from outside values: each is stored or
// passed literally, and the canary file that any of them would create if
// run never appears.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "exec/file_operations.h"
#include "exec/shell_word.h"
#include "host/media.h"
#include "host/target_files.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Hostile {
    const char* name;
    std::string value;
    // How a careless command would hold it: bare, or within the quote it
    // breaks out of.
    const char* careless_quote;
};

// Each value would touch the file named by $KESTRIX_CANARY if a shell ran it.
const std::vector<Hostile>& hostile_values()
{
    static const std::string touch = "touch \"$KESTRIX_CANARY\"";
    static const std::vector<Hostile> values = {
        {"single quote", "x'; " + touch + "; '", "'"},
        {"double quote", "x\"; " + touch + "; \"", "\""},
        {"command substitution", "$(" + touch + ")", "\""},
        {"backquotes", "`" + touch + "`", ""},
        {"semicolon", "x; " + touch, ""},
        {"ampersand", "x & " + touch, ""},
        {"pipe", "x | " + touch, ""},
        {"slash", "sub/x;" + touch + ";#", ""},
        {"backslash", "x\\ ; " + touch, ""},
        {"blank", "two words $(" + touch + ")", ""},
        {"line end", "x\n" + touch + "\n", ""},
    };
    return values;
}

fs::path archive_in(const fs::path& dir)
{
    fs::create_directories(dir / "src/inner");
    write_file(dir / "src/inner/file", "payload");
    std::string cmd = "tar -czf " + shell_quote((dir / "archive.tgz").string()) + " -C " +
                      shell_quote((dir / "src").string()) + " inner";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir / "archive.tgz";
}

// The arguments of every call of the stand-in unmount command, in order.
std::vector<std::string> recorded(const fs::path& record)
{
    std::vector<std::string> args;
    std::string text = fs::exists(record) ? read_file(record) : "";
    for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        args.push_back(text.substr(at, end - at));
    return args;
}

class Injection : public testing::Test {
protected:
    Injection() : canary_(dir_ / "canary") { ::setenv("KESTRIX_CANARY", canary_.c_str(), 1); }
    ~Injection() override { ::unsetenv("KESTRIX_CANARY"); }

    TempDir dir_;
    ScopedLog log_;
    fs::path canary_;
};

TEST_F(Injection, TheCanaryIsMadeByAValueThatAShellRuns)
{
    for (const Hostile& h : hostile_values()) {
        std::string careless =
            std::string("(echo ") + h.careless_quote + h.value + h.careless_quote + "\n) > /dev/null 2>&1";
        [[maybe_unused]] int ignored = std::system(careless.c_str());
        EXPECT_TRUE(fs::exists(canary_)) << h.name;
        fs::remove(canary_);
    }
}

TEST_F(Injection, EveryOperationTakesTheValuesLiterally)
{
    const fs::path d = dir_.path();
    const fs::path archive = archive_in(d);
    write_file(d / "source", "source text");
    write_file(d / "keep", "");
    const fs::path conf = d / "agent.conf";
    std::vector<fs::path> mount_points;

    for (const Hostile& h : hostile_values()) {
        const std::string& v = h.value;
        SCOPED_TRACE(h.name);

        write_file(conf, "name=old\n");
        EXPECT_EQ(set_param(conf, "name", v), 0);
        EXPECT_EQ(set_param(conf, "k" + v, v), 0);
        EXPECT_EQ(read_file(conf), "name=" + v + "\nk" + v + "=" + v + "\n");

        EXPECT_EQ(makedir(d / ("mk" + v)), 0);
        EXPECT_TRUE(fs::is_directory(d / ("mk" + v)));

        fs::create_directories((d / ("cp" + v)).parent_path());
        EXPECT_EQ(::copy_file(d / "source", d / ("cp" + v)), 0);
        EXPECT_EQ(read_file(d / ("cp" + v)), "source text");

        fs::create_directories(d / ("ut" + v));
        EXPECT_EQ(untar(archive, d / ("ut" + v)), 0);
        EXPECT_EQ(read_file(d / ("ut" + v) / "inner/file"), "payload");

        const fs::path listed = d / ("fa" + v);
        fs::create_directories(listed.parent_path());
        write_file(listed, "listed");
        fs::create_directories(d / ("fd" + v));
        EXPECT_EQ(copy_files_array({listed}, d / ("fd" + v)), 0);
        EXPECT_EQ(read_file(d / ("fd" + v) / listed.filename()), "listed");

        for (const char* prefix : {"rd", "rm"}) {
            fs::create_directories(d / (prefix + v) / "inner");
            fs::create_directories(d / (prefix + v + "x"));
        }
        EXPECT_EQ(removedir(d / ("rd" + v)), 0);
        EXPECT_EQ(remove_directory(d / ("rm" + v)), 0);
        EXPECT_FALSE(fs::exists(d / ("rd" + v)));
        EXPECT_FALSE(fs::exists(d / ("rm" + v)));
        EXPECT_TRUE(fs::exists(d / ("rd" + v + "x")) && fs::exists(d / ("rm" + v + "x")));

        mount_points.push_back(d / ("mt" + v));
        fs::create_directories(mount_points.back());
    }

    // The medium: a tmpfs at each of those mount points, seen by a child
    // alone, and a stand-in unmount command that records its arguments.
    const fs::path record = d / "record";
    write_file(d / "umount.sh", "#!/bin/sh\nprintf '%s\\0' \"$@\" >> " + shell_quote(record.string()) + "\n");
    fs::permissions(d / "umount.sh", fs::perms::owner_all);
    int mounted = in_private_mounts([&] {
        for (const fs::path& point : mount_points) {
            if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k") != 0)
                return 1;
            do_umount(shell_quote((d / "umount.sh").string()), point / ".");
        }
        return 0;
    });
    ASSERT_EQ(mounted, 0);
    std::vector<std::string> expected;
    for (const fs::path& point : mount_points)
        expected.push_back(point.string());
    EXPECT_EQ(recorded(record), expected);

    EXPECT_TRUE(fs::exists(d / "keep"));
    EXPECT_FALSE(fs::exists(canary_)) << "a value ran as a command";
}

}  // namespace
