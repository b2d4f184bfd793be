// The back end's plain functions: its command line, the manifest's
// `takeover` word, the journal's text, and the work shared by threads.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "journal.h"
#include "manifest.h"
#include "options.h"
#include "threads.h"

namespace {

// Builds argv as a real command line has it: the program name first, a null pointer last, and argc
// counting only the pointers before that null. The char pointers point into `args`, so `args` must
// outlive the parse.
cli::Options parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "installer-cli");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return cli::parse_options(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(BackEndCommandLine, ModesAndTheirManifest)
{
    EXPECT_EQ(parse({"-u", "M"}).mode, cli::Mode::upgrade);
    EXPECT_EQ(parse({"--upgrade", "M"}).manifest, "M");
    EXPECT_EQ(parse({"--recover"}).mode, cli::Mode::recover);
    EXPECT_EQ(parse({"--capabilities"}).mode, cli::Mode::capabilities);
    EXPECT_EQ(parse({"--restore-record", "M"}).mode, cli::Mode::restore_record);
}

TEST(BackEndCommandLine, RefusedCombinations)
{
    // Every set must throw cli::Failure; its first word goes into the failure message, so a report
    // shows which set was accepted.
    const std::vector<std::vector<std::string>> bad = {
        {"-u", "-i", "M"},           {"--recover", "M"}, {"--capabilities", "M"}, {"-u"}, {"--hold-backups", "-e", "M"},
        {"--commit-held", "-i", "M"}};
    for (const auto& args : bad)
        EXPECT_THROW(parse(args), cli::Failure) << args[0];
}

TEST(ManifestTakeover, OnlyAsTheLastWordOfAFileLine)
{
    // After parsing, the entry's digest holds the 64 characters without the "sha256=" prefix.
    const std::string digest = "sha256=" + std::string(64, 'a');
    cli::Manifest m = cli::parse_manifest("product corvane-kestrix-agent 1.0.0.0\n[p]\n"
                                          "file 0644 a /x/a takeover\nfile 0644 b /x/b " +
                                          digest + " takeover\nfile 0644 c /x/c\nend\n");
    ASSERT_EQ(m.entries.size(), 3u);
    EXPECT_TRUE(m.entries[0].takeover);
    EXPECT_TRUE(m.entries[1].takeover);
    EXPECT_EQ(m.entries[1].digest, std::string(64, 'a'));
    EXPECT_FALSE(m.entries[2].takeover);
    // Each of these lines must throw: takeover before the path, on a dir line, and given twice.
    for (const char* line : {"file 0644 a takeover /x/a", "dir 0755 /x takeover", "file 0644 a /x/a takeover takeover"})
        EXPECT_THROW(
            cli::parse_manifest(std::string("product corvane-kestrix-agent 1.0.0.0\n[p]\n") + line + "\nend\n"),
            cli::Failure)
            << line;
}

TEST(JournalText, AnUpgradeReadsBackWhole)
{
    cli::Journal j{"upgrade", {"/x/new"}, {}, {"/x/gone"}, false};
    j.files.push_back({true, "/x/a", "/x/.kestrix-0.new", "/x/.kestrix-0.old"});
    j.files.push_back({false, "/x/new/b", "/x/new/b", "/x/new/.kestrix-1.old"});
    j.files.push_back({true, "/x/c", "", "/x/.kestrix-2.old"});  // a file the new version lacks
    cli::Journal back = cli::read_journal(cli::journal_text(j));
    EXPECT_EQ(back.action, "upgrade");
    EXPECT_EQ(back.made_dirs, j.made_dirs);
    EXPECT_EQ(back.dirs_to_remove, j.dirs_to_remove);
    ASSERT_EQ(back.files.size(), 3u);
    EXPECT_EQ(back.files[2].stage, "");
    EXPECT_FALSE(back.files[1].existed);
    // The text is made a second time so it can be cut short.
    std::string text = cli::journal_text(j);
    // Dropping the last four characters must make the text unreadable, so a cut-off journal throws
    // instead of being read as shorter.
    EXPECT_THROW(cli::read_journal(text.substr(0, text.size() - 4)), cli::Failure);
}

TEST(JournalText, AnEarlierReleasesHeldRemovalIsStillRead)
{
    // A journal with a "release-held" line must be read back with releases_held set.
    cli::Journal j = cli::read_journal("kestrix-journal 1 install\nfile 0 /x/a /x/a /x/.kestrix-0.old\n"
                                       "release-held\nend\n");
    EXPECT_TRUE(j.releases_held);
}

TEST(RunOnThreads, EveryItemOnceAndTheHandOutInOrder)
{
    // The counters are atomic because four threads increment them; each must end at exactly 1.
    std::vector<std::atomic<int>> ran(1000);
    std::vector<std::size_t> claimed;
    // The hand-out callback pushes to `claimed` without a lock, and the test expects indices 0 to
    // 999 in order.
    cli::run_on_threads(
        ran.size(), 4, [&](std::size_t i) { ++ran[i]; }, [&](std::size_t i) { claimed.push_back(i); });
    for (const auto& r : ran)
        EXPECT_EQ(r.load(), 1);
    ASSERT_EQ(claimed.size(), ran.size());
    for (std::size_t i = 0; i < claimed.size(); ++i)
        EXPECT_EQ(claimed[i], i);
}

TEST(RunOnThreads, TheFirstFailureStopsTheHandOutAndComesBack)
{
    std::atomic<std::size_t> ran{0};
    auto task = [&](std::size_t i) {
        ++ran;
        if (i == 10)
            throw std::runtime_error("item 10");
    };
    // One thread: nothing is handed out after the failure.
    EXPECT_THROW(cli::run_on_threads(1000, 1, task), std::runtime_error);
    // With one thread, items 0 to 10 run and item 10 throws, so exactly 11 tasks ran.
    EXPECT_EQ(ran.load(), 11u);
    // With four threads only the throw is checked, because other threads may already hold items
    // past 10.
    EXPECT_THROW(cli::run_on_threads(1000, 4, task), std::runtime_error);
    // With zero items no task runs and nothing is thrown.
    EXPECT_NO_THROW(cli::run_on_threads(0, 4, task));
}

}  // namespace
