#include "tui/agreement.h"

int scrAgreement(const std::string&, int, const std::string&, AGRT_MODE) { return 1; }
newtGrid licenseButtons(int, newtComponent*, newtComponent*) { return nullptr; }
newtGrid cepButtons(int, newtComponent*, newtComponent*) { return nullptr; }
