// Shared fixtures of the unit tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Points the installation log at a file of its own for the test's lifetime.
class ScopedLog {
public:
    ScopedLog();
    ~ScopedLog();
    std::filesystem::path path() const { return dir_ / "install.log"; }
    std::string text() const;

private:
    TempDir dir_;
};

// Makes `dir` the working directory for the fixture's lifetime.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::filesystem::path& dir);
    ~ScopedChdir();
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::filesystem::path saved_;
};

// Runs `body` in a child process with a private mount namespace, so that
// the mounts it makes are seen by nobody else and vanish with it. The
// child's exit code is `body`'s result; -1 when the child could not be set
// up or did not exit.
int in_private_mounts(const std::function<int()>& body);

// Runs `body` as in_private_mounts, with every file system of the host made
// read-only in the child but for `writable` (a directory of the test): a
// test whose code under test might run a removal of the root, or of
// anything else outside the test, cannot harm this machine.
int in_read_only_host(const std::filesystem::path& writable, const std::function<int()>& body);
