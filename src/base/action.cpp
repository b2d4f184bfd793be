#include "base/action.h"

installAction action = ACTION_INSTALL;

const char* get_action_name(int act)
{
    switch (act) {
    case ACTION_INSTALL:
        return "installing";
    case ACTION_UPGRADE:
        return "upgrading";
    case ACTION_REMOVE:
    case ACTION_REMOVE_CONFLICT:
        return "removing";
    case ACTION_DOWNLOAD:
        return "downloading";
    default:
        return "unknown";
    }
}
