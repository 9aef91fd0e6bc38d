#pragma once

#include <string>

#include "platform/ui/Ui.h"

namespace zt {

// How a help page that cannot be opened is reported: the localised "Could not
// start Help..." text with the page's path as caption, or the plain text with
// a blank line and the path appended (under the dialog's caption).
enum class HelpFailure { PathAsCaption, PathInText };

// Everything a dialog model asks of the person in front of it: message boxes,
// Yes/No questions, the folder browser, the dynamic-name tag menu, help pages
// and the beep. The desktop answers through UiDialogPort; tests answer with a
// scripted port. Used on the dialog's thread only.
class DialogPort {
 public:
  virtual ~DialogPort() = default;

  // A message box with an OK button; an empty caption means the dialog's own.
  virtual void showMessage(const std::string& text, const std::string& caption,
                           ui::MessageIcon icon) = 0;
  // A Yes/No box; true for Yes.
  virtual bool askYesNo(const std::string& text, const std::string& caption,
                        ui::MessageIcon icon) = 0;
  // The same with No as the default button; a port without its own asks as
  // askYesNo does.
  virtual bool askYesNoDefaultNo(const std::string& text, const std::string& caption,
                                 ui::MessageIcon icon) {
    return askYesNo(text, caption, icon);
  }
  // The folder browser titled `title`, opened at `initial`; true with
  // `chosen` set when a folder was chosen.
  virtual bool browseForFolder(const std::string& title, const std::string& initial,
                               std::string& chosen) = 0;
  // A file chooser for an existing file (with `executablesOnly` only
  // programs are offered) titled `title`, opened at `initial`; true with
  // `chosen` set when a file was chosen. A port without one chooses nothing.
  virtual bool chooseFile(const std::string& title, const std::string& initial,
                          bool executablesOnly, std::string& chosen) {
    (void)title, (void)initial, (void)executablesOnly, (void)chosen;
    return false;
  }
  // The dynamic-name tag menu; true with the chosen placeholder ("{filename}").
  // Its "Help on dynamic naming" item opens the help and gives false.
  virtual bool chooseTag(std::string& placeholder) = 0;
  // Opens `fileName` of the plug-ins folder, in its language variant when
  // there is one.
  virtual void openHelp(const std::string& fileName, HelpFailure failure) = 0;
  virtual void beep() = 0;
};

}  // namespace zt
