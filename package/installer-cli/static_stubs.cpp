// Linked only into the statically linked back end, whose calls of these
// functions the linker sends here (--wrap).
//
// They are reached only from parts of OpenSSL's crypto library that the back
// end never uses: loading engines and providers named by a configuration it
// does not read, and the network code of its I/O layer. In a static program
// they would load the host's shared C library and its name-service modules
// beside the program's own C library, which breaks in ways that depend on
// the host; failing at once keeps the program self-contained, and the link
// free of the C library's warnings about them.
#include <netdb.h>

extern "C" {

void* __wrap_dlopen(const char*, int)
{
    return nullptr;
}

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** res)
{
    *res = nullptr;
    return EAI_FAIL;
}

hostent* __wrap_gethostbyname(const char*)
{
    h_errno = NO_RECOVERY;
    return nullptr;
}
}
