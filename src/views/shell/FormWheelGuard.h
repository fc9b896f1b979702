// Forms change only on purpose: a combo box or spin box takes the mouse wheel once it
// has the focus; over an unfocused one the wheel scrolls the form around it.
#pragma once

class QWidget;

namespace pelmar {

// Applies to the combo boxes, spin boxes and date-time fields under `form` at the time
// of the call; call it once the form's fields are built.
void takeWheelOnlyWhenFocused(QWidget *form);

} // namespace pelmar
