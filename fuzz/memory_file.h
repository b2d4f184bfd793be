// A fuzz input as a read-only stdio stream, for the readers of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size)
    {
        // fmemopen wants at least one byte; an empty input is an empty file.
        file_ = size == 0 ? std::fopen("/dev/null", "r") : ::fmemopen(bytes_.data(), size, "r");
    }
    ~MemoryFile()
    {
        if (file_)
            std::fclose(file_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::FILE* get() const { return file_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::FILE* file_ = nullptr;
};
