#include "plugins/htmltext/HyperlinkCtrl.h"

#include <cctype>
#include <utility>

#include "platform/os/processes/Spawn.h"
#include "platform/ui/Ui.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr char kAppPrefix[] = "APP:";

// "scheme:" of two or more letters, digits, "+", "-" or "." after a letter.
bool isUrl(const std::string& target) {
  const size_t colon = target.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(target[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(target[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string withoutQuotes(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// The command of an "APP:name" or "\"APP:name\"" target.
bool appCommandName(const std::string& target, std::string& name) {
  const std::string quoted = std::string("\"") + kAppPrefix;
  if (target.starts_with(kAppPrefix)) {
    name = target.substr(quoted.size() - 1);
  } else if (target.starts_with(quoted)) {
    name = target.substr(quoted.size());
  } else {
    return false;
  }
  if (!name.empty() && name.back() == '"') name.pop_back();
  return true;
}

}  // namespace

bool shellOpenTarget(const std::string& target) {
  if (target.empty()) return false;
  if (isUrl(target)) return os::spawnDetached({"xdg-open", target});
  return ui::openWithShell(target) > 32;
}

bool openWithHtmlBrowser(const std::string& target) {
  // Debian's stand-in for the program registered for ".htm": the browser
  // alternative, then the helper that asks the desktop for one.
  // A browser would read a leading "-" as an option.
  const std::string arg = !target.empty() && target[0] == '-' ? "./" + target : target;
  for (const char* browser : {"x-www-browser", "sensible-browser"}) {
    if (os::spawnDetached({browser, arg})) return true;
  }
  return false;
}

CHyperlinkCtrl::CHyperlinkCtrl() : CHyperlinkCtrl(shellOpenTarget, openWithHtmlBrowser) {}

CHyperlinkCtrl::CHyperlinkCtrl(Opener opener, Opener fallback)
    : opener_(std::move(opener)), fallback_(std::move(fallback)) {}

void CHyperlinkCtrl::addAppCommand(const std::string& name, std::function<void()> command) {
  commands_.push_back({name, std::move(command)});
}

CHyperlinkCtrl::Outcome CHyperlinkCtrl::click(const std::string& target) const {
  std::string app;
  if (appCommandName(target, app)) {
    for (const AppCommand& c : commands_) {
      if (equalsNoCase(c.name, app)) {
        if (c.command) c.command();
        return Outcome::AppCommand;
      }
    }
    return Outcome::Nothing;
  }
  // A target written in quotes names what is inside them.
  const std::string plain = withoutQuotes(target);
  if (opener_ && opener_(plain)) return Outcome::Opened;
  if (fallback_ && fallback_(plain)) return Outcome::Fallback;
  return Outcome::Nothing;
}

}  // namespace zt
