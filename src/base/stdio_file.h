// Owning handle for stdio streams: a FILE that is always closed.
#pragma once

#include <cstdio>
#include <memory>

struct FcloseDeleter {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using StdioFile = std::unique_ptr<std::FILE, FcloseDeleter>;
