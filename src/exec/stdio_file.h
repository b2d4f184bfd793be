// Owning handles for stdio streams: a FILE that is always closed, a pipe
// whose status is always collected.
#pragma once

#include <cstdio>
#include <memory>

struct FcloseDeleter {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using StdioFile = std::unique_ptr<std::FILE, FcloseDeleter>;

// A stream from popen. close() collects the termination status; a pipe that
// was never closed explicitly is closed (and its status dropped) on
// destruction.
class Pipe {
public:
    explicit Pipe(const char* cmd) : f_(::popen(cmd, "r")) {}
    ~Pipe() { close(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    explicit operator bool() const { return f_ != nullptr; }
    std::FILE* get() const { return f_; }
    // The status of pclose, -1 when it failed or the pipe is not open.
    int close()
    {
        if (!f_)
            return -1;
        int status = ::pclose(f_);
        f_ = nullptr;
        return status;
    }

private:
    std::FILE* f_;
};
