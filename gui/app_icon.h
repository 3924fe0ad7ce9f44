#pragma once
#include <QIcon>

namespace ff::gui {

// The application's icon, drawn at the sizes window lists and title bars use.
QIcon AppIcon();

}  // namespace ff::gui
