/*
 * Drives one loaded plug-in module the way a host would, then reads back what it recorded. The
 * constructor loads the module and prepares the task's history database and a run. load writes the
 * task file and creates an instance, and beginEvent or event record an event and call the matching
 * export. The note queries then read rows of that event or of the run through the sqlite3 tool,
 * with event_ linking them to the last recorded event; the destructor tears the setup down.
 */
#include "tests/support/PluginHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/ztSupport.h"

namespace zt::test {

std::string levelLetter(int level) {
  // Example: level 2 gives "I"; anything outside 0 to 3 gives "?".
  return level >= 0 && level <= 3 ? std::string(1, "EWID"[level]) : std::string("?");
}

// Each step below needs the one before it; a failure returns early with ready_ left false.
PluginHarness::PluginHarness(const std::string& pluginPath, std::string section)
    : installation_("plugin"), section_(std::move(section)) {
  if (pluginPath.empty()) {
    ADD_FAILURE() << "no plug-in to load";
    return;
  }
  if (!module_.load(pluginPath)) {
    ADD_FAILURE() << "cannot load " << pluginPath << ": " << module_.errorText();
    return;
  }
  const std::string& task = installation_.task();
  if (createDatabase(task.c_str()) != 0) {
    ADD_FAILURE() << "cannot create the history of " << task;
    return;
  }
  // Every level is kept, detail notes included.
  installation_.writeCommonIni("[history]\r\nhowmuch=2\r\n");
  if (openDatabase(task.c_str()) != 0) {
    ADD_FAILURE() << "cannot open the history of " << task;
    return;
  }
  enableMessages(1, 0);
  if (newRun() <= 0) {
    ADD_FAILURE() << "no run";
    return;
  }
  ready_ = true;
}

PluginHarness::~PluginHarness() {
  // The instance gets beforeUnload while messages, the run and the database are still open.
  unload();
  enableMessages(0, 0);
  endRun();
  closeDatabase();
}

int PluginHarness::load(const std::map<std::string, std::string>& keys,
                        const std::string& hostSections) {
  // A previous instance gets beforeUnload before it is replaced.
  unload();
  std::string text = hostSections + "[" + section_ + "]\r\n";
  // std::map iterates in key order, so keys {"b":"2","a":"1"} write
  // "[mainplugin]\r\na=1\r\nb=2\r\n" after `hostSections`.
  for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  installation_.writeTaskFile(text);
  task_ = std::make_unique<CTaskConfig>();
  task_->Read(configPath());
  instance_ = module_.newInstance(kLoadModeRun);
  EXPECT_TRUE(instance_);
  // -99 is the same value event() returns for a missing export.
  if (!instance_ || !exports().loadConfiguration) return -99;
  return exports().loadConfiguration(instance_, configPath().c_str(), section_.c_str(),
                                     task_.get());
}

void PluginHarness::unload() {
  if (instance_ && exports().beforeUnload) exports().beforeUnload(instance_);
  instance_ = nullptr;
}

int64_t PluginHarness::beginEvent(const std::string& path, EventKind kind,
                                  const std::string& prevPath) {
  event_ =
      newEvent(eventKindName(kind), path.c_str(), prevPath.empty() ? nullptr : prevPath.c_str());
  return event_;
}

int PluginHarness::event(EventKind kind, const std::string& monitoredDir, const std::string& path,
                         const std::string& prevPath) {
  beginEvent(path, kind, prevPath);
  const char* dir = monitoredDir.c_str();
  // Exports are tried in order: the file-event one for `kind`, then the rename one, then
  // eventQUIET for kEventQuiet; a null pointer falls through to the next.
  if (FileEventFn fn = exports().fileEvent(kind)) return fn(instance_, dir, path.c_str());
  if (RenameEventFn fn = exports().renameEvent(kind)) {
    return fn(instance_, dir, prevPath.c_str(), path.c_str());
  }
  if (kind == kEventQuiet && exports().eventQUIET) return exports().eventQUIET(instance_, dir);
  return -99;
}

std::string PluginHarness::query(const std::string& sql) const {
  // The library keeps a transaction open between pings; the tool sees what is committed.
  pingTransaction();
  return sqliteQuery(installation_.database(), sql);
}

std::string PluginHarness::eventRows() const {
  return wholeNotes("ZTANNOT", "EVENTS_ID = " + std::to_string(event_));
}

std::string PluginHarness::eventNotes(int level) const {
  // "where 1" lets the level filter below be added with "and" whether or not it applies.
  std::string sql = "select LVL || ':' || MESSAGE from " + eventRows() + " where 1";
  if (level >= 0) sql += " and LVL = '" + levelLetter(level) + "'";
  return query(sql + " order by rowid");
}

int PluginHarness::countNotes(int level, const std::string& like) const {
  std::string sql = "select count(*) from " + eventRows() + " where MESSAGE like '" + like + "'";
  if (level >= 0) sql += " and LVL = '" + levelLetter(level) + "'";
  // atoi of an empty or failed result gives 0.
  return std::atoi(query(sql).c_str());
}

std::string PluginHarness::eventOrigins() const {
  return query("select MESSAGE || '|' || ORIGIN from " + eventRows() + " order by rowid");
}

std::string PluginHarness::runNotes() const {
  return query("select LVL || ':' || MESSAGE from " + wholeNotes("ZTRUNMSG") + " order by rowid");
}

std::string PluginHarness::errorMessage() const {
  char out[kEventErrorBufferSize];
  // The 'x' fill and the terminator set after the call keep the result inside the buffer: with 512
  // bytes it is at most 511 characters, and bytes the export left unwritten read back as 'x'.
  std::memset(out, 'x', sizeof out);
  if (!exports().getEventErrorMessage) return "(no getEventErrorMessage)";
  exports().getEventErrorMessage(instance_, out);
  out[sizeof out - 1] = '\0';
  return out;
}

}  // namespace zt::test
