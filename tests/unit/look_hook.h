// The test binary's own lstat(), which stands in for the C library's: a test
// can change a path right after the code under test has looked at it, every
// time, instead of hoping to hit that moment.
#pragma once

#include <cerrno>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace look_hook {

// Run once, right after the next look at `watched`.
inline std::string watched;
inline std::function<void()> after_look;

}  // namespace look_hook

extern "C" int lstat(const char* path, struct stat* buf) noexcept
{
    using Real = int (*)(const char*, struct stat*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "lstat"));
    int result = real(path, buf);
    if (look_hook::after_look && look_hook::watched == path) {
        int look_errno = errno;
        std::function<void()> change = std::move(look_hook::after_look);
        look_hook::after_look = nullptr;
        change();
        errno = look_errno;
    }
    return result;
}
