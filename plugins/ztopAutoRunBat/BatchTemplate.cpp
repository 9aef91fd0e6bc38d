/*
 * Parses batch templates, translates their texts and stores the values a task gives their
 * variables. load reads the whole file, passes each "$SET" line before "$$$" to parseDeclaration
 * (built on splitAt), translates each description with translateTemplateText, then takes the
 * display name from the first 50 lines. The language and whether the translation file is missing
 * are process-wide state kept under g_xlateMutex; both are forgotten when cachesEmptiedSince
 * reports that the caches were emptied. TemplateValueStore reads and writes the task's "-values"
 * section with profile calls, cutting what it reads to 4095 bytes.
 */
#include "plugins/ztopAutoRunBat/BatchTemplate.h"

#include <mutex>
#include <sstream>
#include <utility>

#include "platform/HookPoints.h"
#include "platform/la/Localisation.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/system/Locales.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Only this many leading lines are searched for ";NAME" lines, whether they lie before or after
// "$$$".
constexpr size_t kNameLines = 50;
constexpr size_t kValueMax = 4095;
constexpr char kXlateSection[] = "xlate";

struct TypeWord {
  const char* word;
  VariableType type;
  bool edit;
};

// Words match case-insensitively; "exfilet" is an existing file plus the Edit button, and a word
// not listed leaves the type Unknown.
constexpr TypeWord kTypes[] = {
    {"bool", VariableType::Boolean, false},        {"dir", VariableType::Directory, false},
    {"file", VariableType::File, false},           {"exfile", VariableType::ExistingFile, false},
    {"exfilet", VariableType::ExistingFile, true}, {"choice", VariableType::Choice, false},
    {"text", VariableType::Text, false},
};

// The text up to `sep` and what follows it. A separator right after a "^"
// (the separator at index 2 or later) does not split, once per part: the
// "^" goes and the separator stays in the part.
std::pair<std::string, std::string> splitAt(const std::string& text, char sep, bool& found) {
  // Trace "a^=b=c" with '=': the first '=' (index 2) follows "^", so the caret is erased giving
  // "a=b=c", and the search resumes at index 2, finding index 3: the result is {"a=b", "c"}.
  std::string part = text;
  size_t pos = part.find(sep);
  // A caret at index 0 does not escape the separator at index 1, and only the first separator is
  // checked for an escape.
  if (pos != std::string::npos && pos >= 2 && part[pos - 1] == '^') {
    part.erase(pos - 1, 1);
    pos = part.find(sep, pos);
  }
  found = pos != std::string::npos;
  // With no separator the whole text, caret already removed, is the first part and the rest is
  // empty.
  if (!found) return {trim(part), ""};
  return {trim(part.substr(0, pos)), part.substr(pos + 1)};
}

std::mutex g_xlateMutex;
// Guarded by g_xlateMutex.
bool g_languageKnown = false;
std::string g_language;
// Once set, translateTemplateText returns the English text without touching the disk until the
// caches are emptied.
bool g_xlateMissing = false;
uint64_t g_xlateEpoch = 0;

// Forgets the language and the missing file once the caches were emptied.
void followCacheEpochLocked() {
  if (!cachesEmptiedSince(g_xlateEpoch)) return;
  g_languageKnown = false;
  g_xlateMissing = false;
}

std::string languageLocked() {
  followCacheEpochLocked();
  if (!g_languageKnown) {
    const os::LocaleInfo* locale = os::findLocale(static_cast<uint32_t>(LaGetCurrentLang()));
    // "ENU" is used when the current language has no locale entry.
    g_language = locale ? locale->abbrevLanguage : "ENU";
    g_languageKnown = true;
  }
  return g_language;
}

}  // namespace

std::string TemplateVariable::defaultValue() const {
  switch (type) {
    case VariableType::Choice: {
      const std::vector<ChoiceEntry> entries = choices();
      // A first entry with no colon has an empty key, so the default is then "" as well.
      return entries.empty() ? "" : entries.front().key;
    }
    case VariableType::Unknown:
      return "";
    default:
      return values;
  }
}

std::vector<ChoiceEntry> TemplateVariable::choices() const {
  std::vector<ChoiceEntry> out;
  // Texts come back as stored; the dialog translates them when it fills its combo.
  if (type != VariableType::Choice) return out;
  size_t pos = 0;
  for (;;) {
    const size_t bar = values.find('|', pos);
    // A count of npos takes the rest of the string. Trace "a:Yes|b:No" gives {a, Yes} and {b, No}.
    // An empty `values` still gives one empty entry, and a trailing "|" adds an empty last entry.
    const std::string entry = values.substr(pos, bar == std::string::npos ? bar : bar - pos);
    const size_t colon = entry.find(':');
    ChoiceEntry c;
    c.key = colon == std::string::npos ? "" : entry.substr(0, colon);
    c.text = colon == std::string::npos ? entry : entry.substr(colon + 1);
    out.push_back(std::move(c));
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  return out;
}

std::string TemplateVariable::typeName() const {
  switch (type) {
    case VariableType::Boolean:
      return "Boolean";
    case VariableType::Directory:
      return "Directory";
    case VariableType::File:
      return "File";
    case VariableType::ExistingFile:
      return "Existing File";
    case VariableType::Choice:
      return "Choice";
    case VariableType::Text:
      return "Text";
    case VariableType::Unknown:
      break;
  }
  return "??";
}

bool parseDeclaration(const std::string& declaration, TemplateVariable& out) {
  bool found = false;
  // Trace "out=dir;%HOME%;Output folder": name "out", type "dir", values "%HOME%", description
  // "Output folder". Only this split's result decides the return value; a missing ';' just leaves
  // the later parts empty.
  auto [name, rest] = splitAt(trim(declaration), '=', found);
  if (!found) return false;
  auto [typeWord, afterType] = splitAt(rest, ';', found);
  auto [values, afterValues] = splitAt(afterType, ';', found);
  // Reset first so that a reused TemplateVariable keeps no type, value or flag from a previous
  // declaration.
  out = TemplateVariable();
  out.name = name;
  out.values = values;
  // The description is the rest; its one escape goes as in the other parts.
  std::string description = afterValues;
  // The description is not split, so any further ';' stay in it.
  const size_t semicolon = description.find(';');
  if (semicolon != std::string::npos && semicolon >= 2 && description[semicolon - 1] == '^') {
    description.erase(semicolon - 1, 1);
  }
  out.description = trim(description);
  // There is no break, but the words are distinct, so at most one matches.
  for (const TypeWord& t : kTypes) {
    if (equalsNoCase(typeWord, t.word)) {
      out.type = t.type;
      out.editFlag = t.edit;
    }
  }
  return true;
}

std::string templateLanguage() {
  std::lock_guard<std::mutex> lock(g_xlateMutex);
  return languageLocked();
}

std::string translateTemplateText(const std::string& templatesDir, const std::string& english) {
  // An empty text returns without taking the lock or looking for the file.
  if (english.empty()) return english;
  std::lock_guard<std::mutex> lock(g_xlateMutex);
  followCacheEpochLocked();
  if (g_xlateMissing) return english;
  // For example "<templatesDir>/DEU.ini" when the language is "DEU".
  const std::string file = withTrailingSeparator(templatesDir) + languageLocked() + ".ini";
  if (!os::isRegularFile(file)) {
    g_xlateMissing = true;
    return english;
  }
  // The English text is both the key and the default, so an untranslated text comes back
  // unchanged.
  return os::getProfileString(file, kXlateSection, english, english);
}

bool BatchTemplate::load(const std::string& path) {
  // The path and list are reset before reading, so a failed load leaves no variables from an
  // earlier template.
  path_ = path;
  variables.clear();
  std::string content;
  if (!os::readTextFile(path, content)) {
    displayName_ = "OPEN ERROR!";
    return false;
  }
  // Whole lines: no stored template relies on long lines being cut.
  std::vector<std::string> lines;
  std::istringstream in(content);
  // Trailing blanks are trimmed, so "$$$ " still ends the header and "$SET" lines with trailing
  // spaces keep clean descriptions.
  for (std::string line; std::getline(in, line);) lines.push_back(trimRight(line));

  const std::string folder = getFileDirectory(path);
  for (const std::string& line : lines) {
    if (line == "$$$") break;
    if (line.empty() || line[0] != '$') continue;
    // The prefix is compared in upper case, so "$set " is accepted too.
    if (!toUpperAscii(left(line, 5)).starts_with("$SET ")) continue;
    TemplateVariable v;
    if (!parseDeclaration(line.substr(5), v)) continue;
    v.description = translateTemplateText(folder, v.description);
    variables.push_back(std::move(v));
  }

  // The first match of each kind is kept; a localised line such as ";NAME_DEU=..." wins over
  // ";NAME=...", and the file title is used when neither is found.
  const std::string localName = ";NAME_" + templateLanguage() + "=";
  std::string localised, plain;
  for (size_t i = 0; i < lines.size() && i < kNameLines; ++i) {
    const std::string line = trim(lines[i]);
    if (localised.empty() && line.starts_with(localName)) localised = line.substr(localName.size());
    if (plain.empty() && line.starts_with(";NAME=")) plain = line.substr(6);
  }
  displayName_ = !localised.empty() ? localised : !plain.empty() ? plain : getFileTitle(path);
  return true;
}

std::string BatchTemplate::descriptionPath() const { return changeFileExtension(path_, ".qh"); }

TemplateValueStore::TemplateValueStore(std::string file, const std::string& section)
    : file_(std::move(file)), section_(section + "-values") {}

std::string TemplateValueStore::get(const std::string& name, const std::string& def) const {
  // The cap applies to the default as well as to a stored value.
  return cutToBytes(os::getProfileString(file_, section_, name, def), kValueMax);
}

bool TemplateValueStore::set(const std::string& name, const std::string& value) const {
  // Written at once; the result is the profile write's own success.
  return os::writeProfileString(file_, section_, name, value);
}

}  // namespace zt
