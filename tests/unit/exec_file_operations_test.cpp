// File and shell utilities: the anonymous temporary file, trimmed reading,
// descriptor swapping, the upward directory search, and the archive, copy,
// directory and removal commands.
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/log.h"
#include "base/system_paths.h"
#include "exec/file_operations.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The temporary files' template pointed into a directory of the test.
class ScopedTempTemplate {
public:
    // Keeps the program-wide template so the destructor can put it back and later tests see the
    // usual value.
    explicit ScopedTempTemplate(const fs::path& dir) : saved_(system_paths::temp_file_template)
    {
        system_paths::temp_file_template = (dir / "cvninstall.XXXXXX").string();
    }
    ~ScopedTempTemplate() { system_paths::temp_file_template = saved_; }

private:
    std::string saved_;
};

// Writes the content first and only then opens the file for reading, so the stream sees the whole
// text.
StdioFile open_text(const fs::path& path, const std::string& content)
{
    write_file(path, content);
    return StdioFile(std::fopen(path.c_str(), "r"));
}

// Lists only the direct entries of dir. An empty result after openTemp shows that the open file
// has no name in that directory.
std::vector<std::string> entries_of(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// --- openTemp ------------------------------------------------------------------

TEST(OpenTemp, GivesAReadWriteStreamAndLeavesNoNameBehind)
{
    TempDir dir;
    ScopedTempTemplate templ(dir.path());
    StdioFile f = openTemp();
    ASSERT_TRUE(f);
    EXPECT_TRUE(entries_of(dir.path()).empty());
    // The two leading blanks are dropped and the line end doubled, giving "kept\n\n". The stream
    // stands at its end after the write, so the result also shows that it is read from the start.
    ASSERT_EQ(std::fputs("  kept\n", f.get()), 1);
    // The stream reads back what was written through it.
    EXPECT_EQ(readTrimmedLines(f.get()), "kept\n\n");
}

// The template's directory does not exist, so creation fails with ENOENT. openTemp then exits with
// 1 and writes the filled-in name and the error text to stderr.
TEST(OpenTemp, AFileThatCannotBeMadeEndsTheProgramWithCode1)
{
    TempDir dir;
    ScopedTempTemplate templ(dir / "missing");
    EXPECT_EXIT(openTemp(), testing::ExitedWithCode(1),
                "The temporary file '.*/missing/cvninstall\\..*' could not be created: No such file or directory");
}

// --- readTrimmedLines ----------------------------------------------------------

struct TrimCase {
    const char* name;
    // A std::string rather than a char pointer, so the NUL byte in the last case is kept.
    std::string content;
    std::string expected;
};

// Each line loses its leading blanks and tabs but keeps its trailing ones, and each line end is
// written twice. A last line without an end gets a single one ("a\n  b" gives "a\n\nb\n"), and an
// empty file gives "", not nullopt. The 10000-character line shows that long lines are not cut.
TEST(ReadTrimmedLines, DropsIndentationAndDoublesEveryLineEnd)
{
    const std::string long_line(10000, 'x');
    const std::vector<TrimCase> cases = {
        {"indented with tabs and blanks", "\t  one\n  \ttwo\nthree\n", "one\n\ntwo\n\nthree\n\n"},
        {"last line without a line end", "a\n  b", "a\n\nb\n"},
        {"blanks inside and at the end stay", "  x  y  \n", "x  y  \n\n"},
        {"empty and blank lines", "\n   \n", "\n\n\n\n"},
        {"empty file", "", ""},
        {"a line of 10000 characters", long_line + "\n", long_line + "\n\n"},
        {"any bytes, NUL included", std::string("\xff\x00z\n", 4), std::string("\xff\x00z\n\n", 5)},
    };
    TempDir dir;
    for (const TrimCase& c : cases) {
        StdioFile f = open_text(dir / "text", c.content);
        EXPECT_EQ(readTrimmedLines(f.get()), c.expected) << c.name;
    }
}

// The stream is moved past the first line and then to its end, and both lines still come back, so
// readTrimmedLines starts reading from the beginning.
TEST(ReadTrimmedLines, ReadsFromTheStartWhereverTheStreamStands)
{
    TempDir dir;
    StdioFile f = open_text(dir / "text", "first\nsecond\n");
    char line[16];
    ASSERT_TRUE(std::fgets(line, sizeof line, f.get()));
    std::fseek(f.get(), 0, SEEK_END);
    EXPECT_EQ(readTrimmedLines(f.get()), "first\n\nsecond\n\n");
}

TEST(ReadTrimmedLines, AStreamThatCannotBeReadGivesNothing)
{
    TempDir dir;
    // On Linux, fopen of a directory for reading succeeds while every read fails with EISDIR. The
    // nullopt result keeps a failed read apart from an empty file, which gives "".
    StdioFile f(std::fopen(dir.path().c_str(), "r"));  // a directory: every read fails
    ASSERT_TRUE(f);
    EXPECT_EQ(readTrimmedLines(f.get()), std::nullopt);
}

// --- swapfd ---------------------------------------------------------------------

TEST(Swapfd, TheDescriptorsExchangeTheirFiles)
{
    // After the swap, a[1] writes into pipe b and b[1] into pipe a, and each read end must receive
    // the other descriptor's text. buf is five zeroed bytes, so the four-byte reads stay
    // terminated for EXPECT_STREQ.
    int a[2], b[2];
    ASSERT_EQ(::pipe(a), 0);
    ASSERT_EQ(::pipe(b), 0);
    swapfd(a[1], b[1]);
    ASSERT_EQ(::write(a[1], "to b", 4), 4);
    ASSERT_EQ(::write(b[1], "to a", 4), 4);
    char buf[5] = {};
    ASSERT_EQ(::read(b[0], buf, 4), 4);
    EXPECT_STREQ(buf, "to b");
    ASSERT_EQ(::read(a[0], buf, 4), 4);
    EXPECT_STREQ(buf, "to a");
    for (int fd : {a[0], a[1], b[0], b[1]})
        ::close(fd);
}

// --- find_dir_up ------------------------------------------------------------------

TEST(FindDirUp, SearchesBesideEachParentNearestFirst)
{
    // Entries made so that each search rule shows: a/b/y is a plain file while top/y is a
    // directory, and a/b/link is a symbolic link to the directory real.
    TempDir dir;
    const fs::path top = dir.path();
    fs::create_directories(top / "a/b/c/kestrix-z");
    fs::create_directories(top / "a/x");
    fs::create_directories(top / "x");
    fs::create_directories(top / "real");
    write_file(top / "a/b/y", "a plain file");
    fs::create_directories(top / "y");
    fs::create_directory_symlink(top / "real", top / "a/b/link");

    struct Case {
        std::string start;
        std::string name;
        std::optional<std::string> expected;
    };
    // The last component of start is dropped before the search begins, unless a trailing slash
    // keeps it. After that, name is looked for beside each parent going up, and only directories
    // count. A start without any slash, however long, gives nothing.
    const std::vector<Case> cases = {
        {top / "a/b/c", "x", top / "a/x"},                       // c itself is dropped first: a/b/x, then a/x
        {top / "a/b/c/", "kestrix-z", top / "a/b/c/kestrix-z"},  // a trailing slash searches c itself
        {top / "a/b/c", "kestrix-z", std::nullopt},              // which is otherwise never searched
        {top / "a/b/c/d", "link", top / "a/b/link"},             // through a symbolic link
        {top / "a/b/c", "y", top / "y"},                         // the plain file a/b/y is passed over
        {top / "a/b/c", "kestrix-absent", std::nullopt},
        {"relative", "x", std::nullopt},  // no slash at all
        {std::string(1024, 'a'), "x", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_dir_up(c.start.c_str(), c.name), c.expected) << c.start << " " << c.name;
    // A null start gives nullopt, the same as no match.
    EXPECT_EQ(find_dir_up(nullptr, "x"), std::nullopt);
}

// --- the commands -------------------------------------------------------------------

// A tar.gz archive of one file "inner/file" holding "payload".
fs::path make_archive(const fs::path& dir)
{
    // Uses the host's tar. The paths are single-quoted because they come from the test's temporary
    // directory. EXPECT_EQ inside a helper records a failure but still returns the path.
    fs::create_directories(dir / "src/inner");
    write_file(dir / "src/inner/file", "payload");
    std::string cmd = "tar -czf '" + (dir / "archive.tgz").string() + "' -C '" + (dir / "src").string() + "' inner";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir / "archive.tgz";
}

// untar unpacks inside the target, so a relative archive name is looked up there and not in the
// working directory.
TEST(Untar, UnpacksInsideTheTargetAndTakesARelativeArchiveFromThere)
{
    TempDir dir;
    ScopedLog log;
    fs::path archive = make_archive(dir.path());
    fs::create_directory(dir / "target dir");
    EXPECT_EQ(untar(archive, dir / "target dir"), 0);
    EXPECT_EQ(read_file(dir / "target dir/inner/file"), "payload");

    fs::create_directory(dir / "second");
    fs::copy_file(archive, dir / "second/here.tgz");
    EXPECT_EQ(untar("here.tgz", dir / "second"), 0);
    EXPECT_EQ(read_file(dir / "second/inner/file"), "payload");

    // A colon before the first slash would make tar look for a remote host.
    fs::create_directory(dir / "third");
    fs::copy_file(archive, dir / "third/pkg:v2.tgz");
    EXPECT_EQ(untar("pkg:v2.tgz", dir / "third"), 0);
    EXPECT_EQ(read_file(dir / "third/inner/file"), "payload");
}

TEST(Untar, AMissingOrEmptyTargetUnpacksNothing)
{
    TempDir dir;
    ScopedLog log;
    fs::path archive = make_archive(dir.path());
    // A missing target gives a nonzero result and is not created.
    EXPECT_NE(untar(archive, dir / "absent"), 0);
    EXPECT_FALSE(fs::exists(dir / "absent"));

    // An empty target would be the working directory.
    ScopedChdir here(dir / "src");
    // Removing inner first means anything wrongly unpacked into the working directory would show
    // up below.
    fs::remove_all(dir / "src/inner");
    EXPECT_NE(untar(archive, ""), 0);
    EXPECT_FALSE(fs::exists(dir / "src/inner"));
    EXPECT_NE(log.text().find("untar: no target directory"), std::string::npos) << log.text();
}

// Source and target contain a blank while "a" and "c" also exist, so the result "source" in "c d"
// and no file "c" show that each path reaches the command as one argument. A missing source gives
// nonzero.
TEST(CopyFile, CopiesThatOneFile)
{
    TempDir dir;
    ScopedLog log;
    write_file(dir / "a b", "source");
    write_file(dir / "a", "other");
    write_file(dir / "c d", "old");
    EXPECT_EQ(::copy_file(dir / "a b", dir / "c d"), 0);
    EXPECT_EQ(read_file(dir / "c d"), "source");
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_NE(::copy_file(dir / "missing", dir / "x"), 0);
}

// Works like mkdir -p: missing parents are made, an existing directory gives 0, and a path under a
// regular file fails.
TEST(Makedir, CreatesMissingParentsAndAcceptsAnExistingDirectory)
{
    TempDir dir;
    ScopedLog log;
    EXPECT_EQ(makedir(dir / "p q/r"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "p q/r"));
    EXPECT_EQ(makedir(dir / "p q/r"), 0);
    write_file(dir / "file", "");
    EXPECT_NE(makedir(dir / "file/sub"), 0);
}

TEST(Removedir, RemovesThatOneTree)
{
    TempDir dir;
    ScopedLog log;
    fs::create_directories(dir / "a b/inner");
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // Only the tree named "a b" goes, with "a" and "b" beside it kept. A path that does not exist
    // also gives 0.
    EXPECT_EQ(removedir(dir / "a b"), 0);
    EXPECT_FALSE(fs::exists(dir / "a b"));
    EXPECT_TRUE(fs::exists(dir / "a"));
    EXPECT_TRUE(fs::exists(dir / "b"));
    EXPECT_EQ(removedir(dir / "absent"), 0);
}

TEST(FileCommands, APathBeginningWithADashIsNoOption)
{
    TempDir dir;
    ScopedLog log;
    ScopedChdir here(dir.path());
    write_file(dir / "-r", "dash");
    // Names that look like options ("-r", "-n", "-v") are still handled as files and directories
    // by copy, makedir and removedir.
    EXPECT_EQ(::copy_file("-r", "-n"), 0);
    EXPECT_EQ(read_file(dir / "-n"), "dash");
    EXPECT_EQ(makedir("-v"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "-v"));
    EXPECT_EQ(removedir("-v"), 0);
    EXPECT_FALSE(fs::exists(dir / "-v"));
}

TEST(FileCommands, ACommandLongerThanItsBufferIsRefusedAndLogged)
{
    TempDir dir;
    ScopedLog log;
    // 4095 characters in all would fit; these do not.
    fs::path deep = dir / std::string(200, 'd');
    std::string long_name = (deep / std::string(250, 'n')).string();
    while (long_name.size() < 4100)
        long_name += "/" + std::string(250, 'n');
    EXPECT_EQ(makedir(long_name), -1);
    EXPECT_FALSE(fs::exists(deep));
    EXPECT_EQ(::copy_file(long_name, dir / "x"), -1);
    EXPECT_EQ(untar(long_name, dir.path()), -1);
    EXPECT_EQ(removedir(long_name), -1);
    std::string text = log.text();
    EXPECT_EQ(text.find("execCmd"), std::string::npos) << "a command was run";
    std::size_t refusals = 0;
    for (std::size_t at = 0; (at = text.find("not run, longer than 4095", at)) != std::string::npos; ++at)
        ++refusals;
    EXPECT_EQ(refusals, 4u) << text;
}

TEST(Removedir, RefusesNothingAndTheRoot)
{
    ScopedLog log;
    // The empty path and five spellings of the root, including ones with "." and "..". n counts
    // every call that did not return -1, and the log must hold the empty-path and root messages
    // with no command run.
    const std::vector<std::string> paths = {"", "/", "//", "/.", "/../", "/./.."};
    // Should the refusal ever break, the removal meets a read-only host.
    int not_refused = in_read_only_host(log.path().parent_path(), [&] {
        int n = 0;
        for (const std::string& path : paths)
            n += removedir(path) != -1;
        return n;
    });
    EXPECT_EQ(not_refused, 0);
    std::string text = log.text();
    EXPECT_EQ(text.find("execCmd"), std::string::npos) << "a command was run:\n" << text;
    EXPECT_NE(text.find("removedir: an empty path is not removed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("removedir: / is the root directory and is not removed\n"), std::string::npos) << text;
}

}  // namespace
