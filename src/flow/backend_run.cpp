#include "flow/backend_run.h"

int install_full()
{
    return 1;
}
