#pragma once

#include <string>
#include <vector>

namespace zt {

// The batch templates of the plug-in's templates folder: a shell script whose
// header, up to the line "$$$", declares the variables a task sets in its
// settings dialog ("$SET name=type;values;description"), names the template
// (";NAME_<LNG>=" or ";NAME=") and has a ".qh" description beside it. Plain
// values; one dialog thread.

enum class VariableType { Boolean, Directory, File, ExistingFile, Choice, Text, Unknown };

struct ChoiceEntry {
  std::string key;
  std::string text;  // translated
};

// One declared variable. Its value lives in the task's "-values" section.
struct TemplateVariable {
  std::string name;
  VariableType type = VariableType::Unknown;
  std::string values;
  std::string description;  // translated
  std::string value;
  bool editFlag = false;  // "exfilet": an Edit button beside the file

  // The value when none is stored: `values`, the first choice's key, or ""
  // for an unknown type.
  std::string defaultValue() const;
  // The entries of a choice ("key:text|key:text").
  std::vector<ChoiceEntry> choices() const;
  // "Boolean", "Directory", "File", "Existing File", "Choice", "Text" or "??".
  std::string typeName() const;
};

// Reads the declaration after "$SET ": name "=" type ";" values ";"
// description, each part trimmed; one "^" before a separator per part keeps
// the separator. False when there is no "=".
bool parseDeclaration(const std::string& declaration, TemplateVariable& out);

// The [xlate] section of "<LNG>.ini" in the templates folder: English text ->
// translation. The language is found once per process, and once the file is
// found missing no further lookups are made.
std::string translateTemplateText(const std::string& templatesDir, const std::string& english);
// The language's three-letter abbreviation ("DEU"), found once per process.
std::string templateLanguage();

class BatchTemplate {
 public:
  // Reads `path`; false (name "OPEN ERROR!", no variables) when it cannot be
  // opened. Descriptions and choice texts are translated through the
  // templates folder the file lies in.
  bool load(const std::string& path);

  const std::string& path() const { return path_; }
  const std::string& displayName() const { return displayName_; }
  // The template's path with ".qh" in place of its extension.
  std::string descriptionPath() const;

  std::vector<TemplateVariable> variables;

 private:
  std::string path_;
  std::string displayName_;
};

// The "-values" section of a task: one key per variable, written at once.
class TemplateValueStore {
 public:
  TemplateValueStore(std::string file, const std::string& section);
  // The stored value (at most 4095 bytes), or `def` when none is stored.
  std::string get(const std::string& name, const std::string& def) const;
  bool set(const std::string& name, const std::string& value) const;

 private:
  std::string file_;
  std::string section_;
};

}  // namespace zt
