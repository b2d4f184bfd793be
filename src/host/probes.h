// Questions about the host: build tools, the running kernel's headers, the
// architecture, 32-bit support and the Debian-family x86-64 case. The
// results do not share one convention; each is stated below.
#pragma once

#include <sys/utsname.h>

// Where the probes read the system identity; uname, unless a test puts a
// stand-in here.
extern int (*system_identity)(struct utsname* name);

// 1 when the shell finds the tool on its search path, else 0.
int check_make();
int check_gcc();
// 1 when version.h of the running kernel is installed, or when the kernel
// release cannot be read; 0 when it is not.
int check_kernel_sources();
// 1 on a machine named exactly "x86_64", else 0.
int arch_x86_64();
// Every architecture is supported; this reads the identity and nothing more.
void check_sup_arch();
// 0 when a 32-bit libc is installed, 1 when not, -1 when the probe could
// not run.
int check_ia32_support();
// 0 on an x86-64 host with the Debian family's lsb-release file, else 1.
int check_debian_x64();
