// The action of a run and the words that name it.
#pragma once

enum installAction {
    ACTION_INSTALL = 1,
    ACTION_UPGRADE = 2,
    ACTION_REMOVE = 3,
    ACTION_REMOVE_CONFLICT = 4,
    ACTION_DOWNLOAD = 5,
};

// The action of this run; a run that settles nothing else installs.
extern installAction action;

// The untranslated word for `act` ("installing", "removing", ...), or
// "unknown" for a value outside the enumeration.
const char* get_action_name(int act);

// The title of the progress window for `act`: the action's word through the
// catalogue, so that a translated screen names the action in its language.
const char* get_action_title(int act);
