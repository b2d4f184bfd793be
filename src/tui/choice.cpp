#include "tui/choice.h"

newtGrid installButtons(int, newtComponent*, newtComponent*) { return nullptr; }
newtGrid installButtonsWithTxt(int, newtComponent*, newtComponent*, const char*, const char*) { return nullptr; }
newtGrid finishButtons(int, newtComponent*, newtComponent*, int) { return nullptr; }
newtGrid installButtons2(int, newtComponent*, newtComponent*) { return nullptr; }
newtGrid installButtons3(int, newtComponent*, newtComponent*, const char*, const char*) { return nullptr; }
newtGrid installButtonsNextSkipCancel(int, newtComponent*, newtComponent*, newtComponent*, const char*,
                                      const char*, const char*)
{
    return nullptr;
}
newtComponent scrChoiseForm(const std::string&, const std::string&, newtGrid) { return nullptr; }
int scrChoise(const std::string&, const std::string&, int, int) { return 1; }
int scrChoiseRetry(const std::string&, const std::string&, int) { return 1; }
int scrChoiseNextSkipCancel(const std::string&, const std::string&, int) { return 1; }
void addNewtHeader(const std::string&) {}
int scrFinished(const std::string&, const std::string&, int, int) { return 0; }
int scrFinishedWithCheckBox(const std::string&, const std::string&, const std::string&, int*, int, int)
{
    return 0;
}
int scrChoiceCd() { return 2; }
