// The installer's entry point.
#include "flow/installer_main.h"

int main(int argc, char** argv)
{
    return run_installer(argc, argv);
}
