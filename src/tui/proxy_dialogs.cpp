/*
 * Builds the proxy credentials form and the warning shown after a refusal, on top of FormWindow
 * and newt. The builder lambda makes the entries from text held in two strings, and the keep
 * callback copies the entries back into those strings, so a window built again at another size
 * shows what was already typed. The answers are read from the entries only once the run has ended
 * other than by Cancel.
 */
#include "tui/proxy_dialogs.h"

#include "base/charset.h"
#include "base/i18n.h"
#include "tui/answer_log.h"
#include "tui/choice.h"
#include "tui/dialog.h"
#include "tui/form_window.h"

namespace {

// The filter stores only at positions 0 to 30, so the caller's buffer needs this many bytes.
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

newtComponent label(const char* text)
{
    return newtLabel(-1, -1, for_display(text).c_str());
}

std::string entry_text(newtComponent entry)
{
    const char* value = newtEntryGetValue(entry);
    // A null value from newt is read as an empty string.
    return cut(value ? value : "");
}

}  // namespace

int passwdfilter(newtComponent, void* data, int ch, int cursor)
{
    // Keys outside 32 to 126, such as control characters and newt's special key codes, pass
    // through unchanged so the entry can still be edited and left.
    if (ch < 32 || ch > 126)
        return ch;
    if (cursor < 0 || cursor >= kPasswordMax)
        return 0;
    static_cast<char*>(data)[cursor] = static_cast<char>(ch);
    return '*';
}

int getProxyUserPassInput(const char* title, auth_pair* ret)
{
    // What was typed, kept while the window is built again at a new size.
    std::string typed_user;
    std::string typed_password;
    newtComponent user = nullptr;
    newtComponent password = nullptr;
    newtComponent ok = nullptr;
    newtComponent cancel = nullptr;
    FormWindow w(title ? title : "", [&](FormWindow& self) {
        const int flags = NEWT_FLAG_SCROLL | NEWT_FLAG_RETURNEXIT;
        user = self.track(newtEntry(-1, -1, typed_user.c_str(), kEntryWidth, nullptr, flags));
        password =
            self.track(newtEntry(-1, -1, typed_password.c_str(), kEntryWidth, nullptr, flags | NEWT_FLAG_PASSWORD));
        // Enter in an entry ends the form too; the log names where, never what.
        name_answer(user, "Enter in the user name");
        name_answer(password, "Enter in the password");
        newtGrid buttons = installButtonsWithTxt(50, &ok, &cancel, _("OK"), _("Cancel"));
        self.track(ok);
        self.track(cancel);

        newtGrid grid = newtCreateGrid(1, 4);
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, label(_("Your proxy server requires authentication.")), 0, 0,
                         0, 0, 0, 0);
        // The padding lines the entries up: "User Name:" (10 columns) with 2 and "Password:" (9
        // columns) with 3 both put the entry at column 12, for the untranslated labels.
        newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, labelled_entry(label(_("User Name:")), user, 2), 0, 0, 0, 0,
                         NEWT_ANCHOR_LEFT, 0);
        newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, labelled_entry(label(_("Password:")), password, 3), 0, 0, 0, 0,
                         NEWT_ANCHOR_LEFT, 0);
        newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
        return grid;
    });
    // Runs before the window is taken down, so the builder above finds the typed text when it
    // makes the entries again.
    w.keep = [&] {
        typed_user = entry_text(user);
        typed_password = entry_text(password);
    };
    w.interrupt_answers(&cancel);
    w.open();
    w.focus(user);
    // Only Cancel is refused: OK and Enter in either entry both reach the lines below and fill
    // *ret.
    if (w.run() == cancel)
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
    // A non-zero result from baseDialog is taken as No and becomes 0; Yes becomes 1.
    return no ? 0 : 1;
}
