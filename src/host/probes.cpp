/*
 * Host probes: build tools are found through shell commands run by execCmd, kernel headers through
 * check_file on two candidate paths, and the architecture through the replaceable system_identity
 * pointer. The header states each probe's own return convention.
 */
#include "host/probes.h"

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/system_paths.h"
#include "exec/run_command.h"
#include "host/locate.h"

// Every probe reads the identity through this pointer, so replacing it changes them all.
int (*system_identity)(struct utsname* name) = ::uname;

namespace {

// The dynamic linker's cache names the libc files; `file` tells whether one
// of them is a 32-bit ELF object.
constexpr const char* kIa32Probe = "PATH=/sbin:/usr/sbin${PATH:+:$PATH} ;  file -L "
                                   "`ldconfig -p | grep \"/libc\\.so\" | sed -e 's/^.* => //'`"
                                   " 2>/dev/null | grep -q 'ELF 32-bit'";

bool machine_is_x86_64()
{
    struct utsname id;
    // A negative identity result counts as not x86-64; the machine name must match exactly.
    return system_identity(&id) >= 0 && std::strcmp(id.machine, "x86_64") == 0;
}

// The header's path is logged before it is looked at, and again when absent.
bool header_present(const std::string& path)
{
    write_log("check kernel %s\n", path.c_str());
    if (check_file(path) == 0)
        return true;
    write_log("check kernel %s not found\n", path.c_str());
    return false;
}

}  // namespace

int check_make()
{
    return execCmd("type make 2>&1") == 0 ? 1 : 0;
}

int check_gcc()
{
    return execCmd("type gcc 2>&1") == 0 ? 1 : 0;
}

int check_kernel_sources()
{
    struct utsname id;
    // An unreadable identity returns 1, the same as a found header.
    if (system_identity(&id) < 0)
        return 1;
    const std::string release = id.release;
    // For release 5.10.0 the modules' build path is tried first; the sources path is checked and
    // logged only when it is absent.
    if (header_present(system_paths::kernel_modules + "/" + release + "/build/include/linux/version.h") ||
        header_present(system_paths::kernel_sources_prefix + release + "/include/linux/version.h"))
        return 1;
    return 0;
}

int arch_x86_64()
{
    return machine_is_x86_64() ? 1 : 0;
}

void check_sup_arch()
{
    struct utsname id;
    // The result is discarded, and the identity is not used.
    [[maybe_unused]] int ignored = system_identity(&id);
}

int check_ia32_support()
{
    return execCmd(kIa32Probe);
}

int check_debian_x64()
{
    // Without the lsb_release file the answer is 1, and the architecture is never read.
    if (check_file(system_paths::lsb_release) != 0)
        return 1;
    return machine_is_x86_64() ? 0 : 1;
}
