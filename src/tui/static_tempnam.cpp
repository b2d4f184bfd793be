// Linked only into the statically linked programs of the package, whose
// calls of tempnam the linker sends here (--wrap=tempnam).
//
// newt's built-in client of gpm, the mouse server of the Linux console, names
// its socket with tempnam, a name that another process can take first. The
// installer is worked with the keyboard; without a name the client gives up
// and newt runs without the console mouse, as it does wherever gpm is not
// running.
#include <cerrno>

extern "C" char* __wrap_tempnam(const char*, const char*)
{
    errno = EEXIST;
    return nullptr;
}
