#include "tui/proxy_dialogs.h"

#include "base/i18n.h"
#include "tui/choice.h"
#include "tui/dialog.h"
#include "tui/newt_owned.h"

namespace {

constexpr int kPasswordMax = 31;
constexpr int kEntryWidth = 20;

// A label and its entry on one row, the entry `pad` columns to the right.
newtGrid labelled_entry(newtComponent label, newtComponent entry, int pad)
{
    newtGrid row = newtCreateGrid(2, 1);
    newtGridSetField(row, 0, 0, NEWT_GRID_COMPONENT, label, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(row, 1, 0, NEWT_GRID_COMPONENT, entry, pad, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    return row;
}

std::string entry_text(newtComponent entry)
{
    const char* value = newtEntryGetValue(entry);
    return cut(value ? value : "");
}

}  // namespace

int passwdfilter(newtComponent, void* data, int ch, int cursor)
{
    if (ch < 32 || ch > 126)
        return ch;
    if (cursor < 0 || cursor >= kPasswordMax)
        return 0;
    static_cast<char*>(data)[cursor] = static_cast<char>(ch);
    return '*';
}

int getProxyUserPassInput(const char* title, auth_pair* ret)
{
    newtComponent intro = newtLabel(-1, -1, _("Your proxy server requires authentication."));
    newtComponent user_label = newtLabel(-1, -1, _("User Name:"));
    newtComponent password_label = newtLabel(-1, -1, _("Password:"));
    const int flags = NEWT_FLAG_SCROLL | NEWT_FLAG_RETURNEXIT;
    newtComponent user = newtEntry(-1, -1, "", kEntryWidth, nullptr, flags);
    newtComponent password = newtEntry(-1, -1, "", kEntryWidth, nullptr, flags | NEWT_FLAG_PASSWORD);
    newtComponent ok = nullptr;
    newtComponent cancel = nullptr;
    newtGrid buttons = installButtonsWithTxt(50, &ok, &cancel, _("OK"), _("Cancel"));

    newtGrid grid = newtCreateGrid(1, 4);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, intro, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, labelled_entry(user_label, user, 2), 0, 0, 0, 0, NEWT_ANCHOR_LEFT,
                     0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, labelled_entry(password_label, password, 3), 0, 0, 0, 0,
                     NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
    OpenDialog d = open_grid_dialog(grid, title);
    newtFormSetCurrent(d.form.get(), user);
    if (newtRunForm(d.form.get()) == cancel)
        return -1;
    ret->userName = entry_text(user);
    ret->userPassword = entry_text(password);
    return 0;
}

int WrongProxyCredentialsMessage()
{
    int no = baseDialog(_("Warning"),
                        _("You entered an invalid name or password.\nDo you want to proceed without downloading a more "
                          "recent version?\n\nTo download a more recent version, click No and check the name and "
                          "password you entered."),
                        nullptr, nullptr, _(" Yes "), _(" No "), 1);
    return no ? 0 : 1;
}
