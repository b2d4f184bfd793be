#include "tui/list.h"

int scrSelectAction(const std::string&, const std::string&, const list_s*, int) { return 1; }
newtGrid listBoxGrid(newtComponent*, int, int, const list_s*, const char*) { return nullptr; }
newtGrid listGrid(newtComponent*, int, int, const list_s*, const char*) { return nullptr; }
int scrSelectComponents(const std::string&, const std::string&, const list_s*, int) { return 1; }
int srcSelectInstType(const std::string&) { return 1; }
