#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "exec/log.h"

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "kestrix-test.XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

ScopedLog::ScopedLog()
{
    log_path = path().string();
}

ScopedLog::~ScopedLog()
{
    log_path.reset();
}

std::string ScopedLog::text() const
{
    return read_file(path());
}
