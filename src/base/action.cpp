/*
 * Keeps the run's action in a global that starts as installing, and maps an action code to a fixed
 * English word or to that word's catalogue translation.
 */
#include "base/action.h"

#include "base/i18n.h"

installAction action = ACTION_INSTALL;

const char* get_action_name(int act)
{
    switch (act) {
    case ACTION_INSTALL:
        return "installing";
    case ACTION_UPGRADE:
        return "upgrading";
    case ACTION_REMOVE:
    // A conflict removal uses the same word as a plain removal.
    case ACTION_REMOVE_CONFLICT:
        return "removing";
    case ACTION_DOWNLOAD:
        return "downloading";
    default:
        return "unknown";
    }
}

const char* get_action_title(int act)
{
    // TRANSLATORS: the titles of the progress window while the back end works.
    switch (act) {
    case ACTION_INSTALL:
        return _("installing");
    case ACTION_UPGRADE:
        return _("upgrading");
    case ACTION_REMOVE:
    case ACTION_REMOVE_CONFLICT:
        return _("removing");
    case ACTION_DOWNLOAD:
        return _("downloading");
    default:
        return _("unknown");
    }
}
