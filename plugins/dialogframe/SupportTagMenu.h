#pragma once

#include <string>

class QWidget;

namespace zt {

// How a dialog port offers the dynamic-name tags: true with the chosen
// placeholder ("{filename}").
using TagMenu = bool (*)(QWidget* owner, std::string& placeholder);

// The support library's tag menu (getDynamicName). Kept in a unit of its
// own, so that a plug-in that links nothing of the support library can use
// the desktop port without it.
bool supportTagMenu(QWidget* owner, std::string& placeholder);

}  // namespace zt
