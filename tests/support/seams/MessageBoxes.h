#pragma once

#include <functional>
#include <string>

#include "platform/ui/Ui.h"

namespace zt::ui {

// While set, messageBox calls `handler` and returns its answer, display or
// not, in this test process only. An empty function restores the real boxes.
using MessageBoxHandler = std::function<MessageResult(
    const std::string& text, const std::string& caption, MessageIcon, MessageButtons)>;
void setMessageBoxHandlerForTesting(MessageBoxHandler handler);

}  // namespace zt::ui
