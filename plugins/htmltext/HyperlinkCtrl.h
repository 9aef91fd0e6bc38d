#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zt {

// Opens `target` on the desktop: a URL ("scheme:...") is handed to
// xdg-open, a file opened as ui::openWithShell does (a missing file fails).
// The target is one argument, never a command line. True when a handler was
// started.
bool shellOpenTarget(const std::string& target);

// Starts the browser registered for web pages (x-www-browser, else
// sensible-browser) with `target` as its one argument; false when there is
// none.
bool openWithHtmlBrowser(const std::string& target);

// What a click on a link does: an "APP:name" target (also in double quotes)
// runs the application command of that name, compared without case; any
// other target goes to the opener and, when that fails, to the fallback
// browser. The application registers its commands; dialog thread only.
class CHyperlinkCtrl {
 public:
  using Opener = std::function<bool(const std::string& target)>;

  // The desktop's opener and browser.
  CHyperlinkCtrl();
  CHyperlinkCtrl(Opener opener, Opener fallback);

  void addAppCommand(const std::string& name, std::function<void()> command);

  enum class Outcome { AppCommand, Opened, Fallback, Nothing };
  Outcome click(const std::string& target) const;

 private:
  struct AppCommand {
    std::string name;
    std::function<void()> command;
  };
  std::vector<AppCommand> commands_;
  Opener opener_;
  Opener fallback_;
};

}  // namespace zt
