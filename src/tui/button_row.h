// The one way the dialog layer lays out a row of buttons: the first button
// padded from the left so that the row ends at the right edge of a layout
// `width` columns wide, the others close behind it.
#pragma once

#include <initializer_list>
#include <newt.h>

struct RowButton {
    const char* label;   // as shown, already translated where the row translates
    newtComponent* out;  // where the button is handed back
};

// pad = row_width - (sum of the labels' byte lengths) - 12; a pad that the
// labels would make negative is 0. Buttons after the first get `gap`.
newtGrid button_row(int row_width, std::initializer_list<RowButton> buttons, int gap);
