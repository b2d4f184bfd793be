// Linked only into the statically linked programs of the package, whose
// calls of dlopen the linker sends here (--wrap=dlopen).
//
// newt looks for libfribidi by a fixed path to lay out right-to-left text.
// A static program that loaded it would also load the host's shared C
// library beside its own copy, which breaks in ways that depend on the host.
// None of the installer's texts is right-to-left, so the installer never
// loads a shared object: the lookup fails and newt draws text as it is.
extern "C" void* __wrap_dlopen(const char*, int)
{
    return nullptr;
}
