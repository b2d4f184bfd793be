#include "flow/checks.h"

void check_restrictions() {}
