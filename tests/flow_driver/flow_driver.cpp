// The installer with one host path a test cannot create made injectable:
// KESTRIX_PROC_XEN names the directory that stands for /proc/xen. Built for
// the tests only; the installer itself has no such hook.
#include <cstdlib>

#include "base/system_paths.h"
#include "flow/installer_main.h"

int main(int argc, char** argv)
{
    if (const char* xen = std::getenv("KESTRIX_PROC_XEN"))
        system_paths::proc_xen = xen;
    return run_installer(argc, argv);
}
