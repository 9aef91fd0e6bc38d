/*
 * Builds the pop-up menu of dynamic-name placeholders and turns the user's pick back into a
 * placeholder text. The tag tables hold placeholder and sample pairs. addTags and fileTimeMenu
 * turn them into items reading placeholder, tab, sample, and number the commands through one
 * shared counter. dynamicNameMenuItems assembles the whole list. popupDynamicNameMenu shows the
 * list, sends the help command to openHelp, and otherwise cuts the placeholder out of the chosen
 * text with placeholderOfItem.
 */
#include "ztSupport/DynamicNameMenu.h"

#include <cstring>

#include "platform/la/Localisation.h"
#include "platform/ui/Ui.h"
#include "ztLib/Directories.h"
#include "ztLib/LocalizedFile.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr size_t kOutBuffer = 1024;
// The menu opens 10 pixels left of and above the pointer.
constexpr int kPopupOffset = -10;

struct Tag {
  const char* placeholder;  // nullptr: separator
  const char* sample;
};

// Linux paths have no drive and use "/"; {owner} shows the resolver's sample.
const Tag kFileTags[] = {
    {"{drive}", ""},
    {"{dir}", "Monitor/subdir/sub"},
    {"{monitoreddir}", "Monitor"},
    {"{relativedir}", "subdir/sub"},
    {"{firstdir}", "subdir"},
    {"{parentdir}", "sub"},
    {"{filename}", "file.txt"},
    {"{filetitle}", "file"},
    {"{extension}", "txt"},
    {"{originalfull}", "Monitor/subdir/sub/file.txt"},
    {"{originalrelative}", "subdir/sub/file.txt"},
    {"{owner}", "SampleUser"},
};

const Tag kDateTags[] = {
    {"{year}", "2015"},
    {"{century}", "20"},
    {"{yearonly}", "15"},
    {"{month}", "12"},
    {"{day}", "31"},
    {"{monthname}", "December"},
    {"{dayofweek}", "5 (Sunday=1, Saturday=7)"},
    {"{dayofweekname}", "Monday"},
    {"{week}", "52"},
    {"{isoweek}", "01"},
    {"{isoyearweek}", "2015W01"},
    {nullptr, nullptr},
    {"{hour24}", "17"},
    {"{hour12}", "05"},
    {"{ampm}", "PM"},
    {"{min}", "34"},
    {"{sec}", "45"},
};

const Tag kTaskTags[] = {
    {"{taskname}", "YourTaskName"},
    {"{runnumber}", "721"},
    {"{eventnumber}", "12413"},
};

ui::MenuItem separator() {
  ui::MenuItem item;
  item.separator = true;
  return item;
}

// Takes the counter's current value and advances it, so command ids follow the order in which
// items are built.
ui::MenuItem command(const std::string& text, int& nextId) {
  ui::MenuItem item;
  item.text = text;
  item.id = nextId++;
  return item;
}

template <size_t N>
void addTags(std::vector<ui::MenuItem>& items, const Tag (&tags)[N], int& nextId) {
  for (const Tag& t : tags) {
    items.push_back(t.placeholder ? command(std::string(t.placeholder) + "\t" + t.sample, nextId)
                                  : separator());
  }
}

// The date and time tags of a file time: ":cr" before the closing brace, and
// the file samples for the year.
ui::MenuItem fileTimeMenu(const char* title, const char* suffix, int& nextId) {
  ui::MenuItem menu;
  menu.text = title;
  for (const Tag& t : kDateTags) {
    if (!t.placeholder) {
      menu.subItems.push_back(separator());
      continue;
    }
    std::string tag = t.placeholder;
    // The suffix goes just before the closing brace: with suffix ":lm", "{month}" becomes
    // "{month:lm}".
    tag.insert(tag.size() - 1, suffix);
    std::string sample = t.sample;
    // Only the year and ISO year-week samples differ from the system table's; every other sample
    // is reused as it stands.
    if (std::strcmp(t.placeholder, "{year}") == 0) sample = "2005";
    if (std::strcmp(t.placeholder, "{isoyearweek}") == 0) sample = "2013W01";
    menu.subItems.push_back(command(tag + "\t" + sample, nextId));
  }
  return menu;
}

void openHelp() {
  const std::string page =
      getLocalizedFileName(getPluginsDirectory() + "dynamicname_functions.html");
  // A result below 32 is taken as failure to open the page.
  if (ui::openWithShell(page) < 32) {
    ui::messageBox(LaGetStr("Could not start Help...\nDid you install it?"), "Zentorra",
                   ui::MessageIcon::Error, ui::MessageButtons::Ok);
  }
}

}  // namespace

std::vector<ui::MenuItem> dynamicNameMenuItems() {
  // Ids start at 1 because popupDynamicNameMenu treats a choice id of 0 as nothing chosen;
  // separators never draw an id.
  int nextId = 1;
  std::vector<ui::MenuItem> items;
  addTags(items, kFileTags, nextId);

  ui::MenuItem system;
  system.text = "System Date/Time variables";
  // The system submenu uses the plain date tags. The three file-time submenus after it repeat the
  // same tags with a suffix, and all of them share nextId.
  addTags(system.subItems, kDateTags, nextId);
  items.push_back(system);
  items.push_back(fileTimeMenu("File Creation Date/Time variables", ":cr", nextId));
  items.push_back(fileTimeMenu("File Last Modified Date/Time variables", ":lm", nextId));
  items.push_back(fileTimeMenu("File Last Accessed Date/Time variables", ":la", nextId));

  items.push_back(separator());
  addTags(items, kTaskTags, nextId);
  items.push_back(separator());
  ui::MenuItem help;
  help.text = "Help on dynamic naming";
  help.id = kDynamicNameHelpCommand;
  items.push_back(help);
  return items;
}

bool placeholderOfItem(const std::string& text, std::string& placeholder) {
  const size_t tab = text.find('\t');
  // With no tab, placeholder is left as it was.
  if (tab == std::string::npos) return false;
  placeholder = text.substr(0, tab);
  return true;
}

unsigned char popupDynamicNameMenu(QWidget* owner, char* out) {
  if (out) std::memset(out, 0, kOutBuffer);
  const ui::MenuChoice choice =
      ui::popupMenuAtCursor(dynamicNameMenuItems(), owner, kPopupOffset, kPopupOffset);
  // Nothing chosen leaves out zero-filled and returns 0.
  if (choice.id == 0) return 0;
  if (choice.id == kDynamicNameHelpCommand) {
    openHelp();
    return 0;
  }
  std::string placeholder;
  // A null out still shows the menu but can never report a choice; a chosen text without a tab
  // also returns 0.
  if (!out || !placeholderOfItem(choice.text, placeholder)) return 0;
  copyToBuffer(placeholder, out, kOutBuffer);
  return 1;
}

}  // namespace zt
