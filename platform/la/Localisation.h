#pragma once

#include <memory>
#include <string>

#include "platform/Export.h"

// The localisation library: every user-visible text is written in English and
// passed through LaGetStr before it is shown or stored. Translations come from
// gettext catalogues (domain "zentorra") under the install directory's
// "locale/<lang>/LC_MESSAGES/"; the language follows the calling thread's
// LC_MESSAGES locale. All functions may be called on any thread.

// The translation of `english`, or `english` itself when there is none. A
// translation whose printf conversions differ from the English text's (kind,
// order or count) is never used, since callers format the result with the
// English text's arguments. The result lives as long as the process (or as
// the argument, when the argument comes back); callers never free it.
ZT_PLATFORM_API const char* LaGetStr(const char* english);

// The Windows language id (low 16 bits of the locale id) of the calling
// thread's LC_MESSAGES locale; 0x0409 (English, United States) for "C" and
// for a locale the system does not know.
ZT_PLATFORM_API int LaGetCurrentLang();

// A menu whose item texts LaSetupMenu translates, independent of any toolkit.
// Implemented by the ui stand-in for its menus and by tests.
class LaMenu {
 public:
  virtual ~LaMenu() = default;
  virtual int itemCount() const = 0;
  virtual std::string itemText(int index) const = 0;
  virtual void setItemText(int index, const std::string& text) = 0;
  // The sub-menu of an item, or null when the item has none.
  virtual std::unique_ptr<LaMenu> subMenu(int index) = 0;
};

// Translates every item text of `menu` and of its sub-menus in place.
ZT_PLATFORM_API void LaSetupMenu(LaMenu& menu);
