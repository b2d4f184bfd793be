/*
 * Builds the texts of the screens that open and close a run and hands them to the screen layer.
 * finish_texts picks the completion title and text by action. removal_texts is shared by
 * finish_texts and by the removal screen with the check box, so both removal endings read alike.
 * Cancel on the welcome screen ends the program with exit code 10.
 */
#include "flow/frame_screens.h"

#include "base/i18n.h"
#include "base/product.h"
#include "tui/choice.h"
#include "tui/screen.h"

namespace {

struct FinishTexts {
    std::string title;
    std::string text;
};

FinishTexts removal_texts()
{
    return {cut(msgf("%s Installation Completed", PRODUCT_NAME)),
            cut(msgf("Congratulations!\n\nYou have successfully removed %s.\n\n", PRODUCT_LONG_NAME))};
}

FinishTexts finish_texts(installAction act)
{
    switch (act) {
    case ACTION_UPGRADE:
        return {cut(msgf("%s Updating Completed", PRODUCT_NAME)),
                cut(msgf("Congratulations!\n\nYou have successfully completed updating %s.\n", PRODUCT_LONG_NAME))};
    case ACTION_REMOVE:
        return removal_texts();
    // Every action other than upgrade and removal gets the installation texts.
    default:
        return {cut(msgf("%s Installation Completed", PRODUCT_NAME)),
                cut(msgf("Congratulations!\n\nYou have successfully completed installing %s.\n\n", PRODUCT_LONG_NAME))};
    }
}

}  // namespace

void show_header()
{
    addNewtHeader(cut(msgf("%s Installer - Copyright (c) Corvane Software Ltd. %s", PRODUCT_NAME, PRODUCT_YEARS)));
}

void show_welcome_screen()
{
    std::string title = cut(msgf("%s Installer", PRODUCT_NAME));
    std::string text = cut(msgf("Welcome to %s Installer!\n\nYou can find the product system requirements and detailed "
                                "installation procedures in %s User's Guide available on the Corvane website.\n\n"
                                "Click \"Next\" to start the installation process.\nClick \"Cancel\" at any moment "
                                "to stop installing.",
                                PRODUCT_NAME, PRODUCT_NAME));
    // A 0 from scrChoise is taken as Cancel.
    if (scrChoise(title, text, 1, 0) == 0)
        insExit(10);
}

int show_finish_screen(installAction act, int show_reboot, int reboot_is_default)
{
    FinishTexts t = finish_texts(act);
    return scrFinished(t.title, t.text, show_reboot, reboot_is_default);
}

int show_remove_finish_screen(int* checkbox_select, int show_reboot, int reboot_is_default)
{
    FinishTexts t = removal_texts();
    return scrFinishedWithCheckBox(t.title, t.text, _("Also remove the agent's configuration and logs"),
                                   checkbox_select, show_reboot, reboot_is_default);
}
