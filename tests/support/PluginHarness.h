#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "plugins/loader/PluginModule.h"
#include "tests/support/TempInstallation.h"
#include "ztLib/TaskConfig.h"

namespace zt::test {

// One built plug-in run as a host runs it, for the plug-ins' own tests: the
// module loaded, a temporary installation with the task file, a CTaskConfig
// read from it, the task's history database open with a run that keeps every
// level (detail notes and source lines included), and what the plug-in noted
// read back with the sqlite3 tool. One per test, on the test's thread.
class PluginHarness {
 public:
  // `pluginPath` is the built module (test::pluginPath; "" fails the test);
  // its settings go into `section`.
  explicit PluginHarness(const std::string& pluginPath, std::string section = "mainplugin");
  ~PluginHarness();
  PluginHarness(const PluginHarness&) = delete;
  PluginHarness& operator=(const PluginHarness&) = delete;

  // Whether the module and the history are ready; a failure has failed the test.
  bool ready() const { return ready_; }
  // The module's exports, null where it has none.
  const PluginExports& exports() const { return module_.exports(); }
  PluginModule& module() { return module_; }
  const TempInstallation& installation() const { return installation_; }
  const std::string& section() const { return section_; }
  std::string configPath() const { return installation_.taskFile(); }
  PluginInstance instance() const { return instance_; }
  CTaskConfig* task() const { return task_.get(); }

  // Writes the task file (`hostSections` whole, then the plug-in's section
  // with `keys`), makes a fresh instance, reads a CTaskConfig from the file and
  // gives both to loadConfiguration; its result.
  int load(const std::map<std::string, std::string>& keys, const std::string& hostSections = "");
  // beforeUnload of the instance, when there is one.
  void unload();

  // Records a new event of the history (newEvent), as the host does before
  // it calls the plug-in; its id.
  int64_t beginEvent(const std::string& path, EventKind kind = kEventFileNew,
                     const std::string& prevPath = "");
  // beginEvent, then the event's export with `monitoredDir` (its result; -99
  // when the plug-in has no such export).
  int event(EventKind kind, const std::string& monitoredDir, const std::string& path,
            const std::string& prevPath = "");

  // "L:message" of the current event's notes, one a line, L being the letter
  // the history writes for the level (E, W, I, D); only `level` when given.
  // Here and below a long note is whole, not cut into the history's rows.
  std::string eventNotes(int level = -1) const;
  // How many notes of the current event have `level` (any level when it is
  // below 0) and a message LIKE `like`.
  int countNotes(int level, const std::string& like) const;
  // "message|origin" of the current event's notes, one a line.
  std::string eventOrigins() const;
  // "L:message" of the run's notes, one a line.
  std::string runNotes() const;
  // getEventErrorMessage into a 512-byte buffer filled with 'x' beforehand.
  std::string errorMessage() const;
  // What the sqlite3 tool prints for `sql` on the task's history, after the
  // library committed what it holds.
  std::string query(const std::string& sql) const;

 private:
  std::string eventRows() const;

  TempInstallation installation_;
  std::string section_;
  PluginModule module_;
  std::unique_ptr<CTaskConfig> task_;
  PluginInstance instance_ = nullptr;
  int64_t event_ = -1;
  bool ready_ = false;
};

// The letter the history writes for annotation level 0 to 3.
std::string levelLetter(int level);

}  // namespace zt::test
