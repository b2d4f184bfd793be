// Carrying out the settled action through the package's back end.
#pragma once

// Returns 1, and only after a successful action.
int install_full();
