// Screens that let the user pick one entry of a short list.
#pragma once

#include <newt.h>
#include <string>

// One entry of a selection list; a list ends with an entry whose name is null.
struct list_s {
    const char* name;
    int id;
};

// Returns the id of the chosen entry, -1 for a confirmed cancel, and 1
// without the screen.
int scrSelectAction(const std::string& title, const std::string& text, const list_s* types, int def);

newtGrid listBoxGrid(newtComponent* pListBox, int height, int width, const list_s* list, const char* current);
newtGrid listGrid(newtComponent* pListBox, int height, int width, const list_s* list, const char* current);
int scrSelectComponents(const std::string& title, const std::string& text, const list_s* types, int def);
int srcSelectInstType(const std::string& title);
