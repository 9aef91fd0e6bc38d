// ztrun: runs one task in the foreground, the way the monitoring host does,
// until SIGINT or SIGTERM.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/os/Executable.h"
#include "platform/os/FileWatch.h"
#include "platform/os/Module.h"
#include "platform/os/NamedObjects.h"
#include "plugins/PluginModule.h"
#include "ztLib/Directories.h"
#include "ztLib/TaskConfig.h"
#include "ztSupport/ztSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kSection[] = "mainplugin";
constexpr int kPingSeconds = 5;
// Events the plug-in asks to have again are given after a pause that doubles
// with every try, within these bounds.
constexpr std::chrono::milliseconds kFirstRetryPause{1000};
constexpr std::chrono::milliseconds kLongestRetryPause{300000};

// Texts of several lines are shown on the event's one line.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The running task: the plug-in instance, the watched folders and the pairing
// of moves into renames. Main thread only.
class TaskRunner {
 public:
  TaskRunner(zt::os::FileWatch& watch, zt::PluginModule& plugin, PluginInstance instance,
             const zt::CTaskConfig& config, const std::string& monitored)
      : watch_(watch),
        plugin_(plugin),
        instance_(instance),
        config_(config),
        monitored_(monitored),
        subfolders_(config.monitorSubDirectories != 0) {
    for (size_t i = 0; i < config.excludeDirectories().size(); ++i) {
      std::string dir = config.excludeDirectories()[i];
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      const bool sub =
          i < config.excludeSubdirectories().size() && config.excludeSubdirectories()[i];
      if (!dir.empty()) excluded_.push_back({dir, sub});
    }
  }

  bool start() {
    if (!watch_.isOpen()) {
      std::fprintf(stderr, "Cannot watch for changes: %s\n", std::strerror(errno));
      return false;
    }
    if (!addTree(monitored_, nullptr)) return false;
    // Trigger files are published into this folder by renaming.
    std::error_code ec;
    fs::create_directories(triggerDir_, ec);
    triggerWatch_ = watch_.add(triggerDir_);
    if (triggerWatch_ < 0) {
      std::fprintf(stderr, "Cannot watch %s: %s\n", triggerDir_.c_str(), std::strerror(errno));
      return false;
    }
    runTriggerFile();
    return true;
  }

  void setTriggerDirectory(const std::string& dir) { triggerDir_ = dir; }

  // Runs until a stop signal; false when waiting failed.
  bool run() {
    const auto& x = plugin_.exports();
    auto now = Clock::now();
    auto nextPing = now + std::chrono::seconds(kPingSeconds);
    bool timerDue = x.timerFunc != nullptr;
    auto nextTimer = now;
    const bool quietWanted = config_.evtQuiet && x.eventQUIET;
    const auto quietTime = std::chrono::seconds(std::max(1, config_.evtQuietSecondsInterval));
    lastEvent_ = now;
    bool quietSent = false;
    for (;;) {
      now = Clock::now();
      if (timerDue && now >= nextTimer) {
        // 0 (or less) means the plug-in needs no further calls.
        const int seconds = x.timerFunc(instance_);
        timerDue = seconds > 0;
        nextTimer = Clock::now() + std::chrono::seconds(seconds);
      }
      if (quietWanted && now - lastEvent_ >= quietTime && !(quietSent && config_.evtQuietJustOne)) {
        newEvent("QUIET", monitored_.c_str(), "");
        const int result = x.eventQUIET(instance_, monitored_.c_str());
        report("QUIET " + monitored_, result);
        lastEvent_ = Clock::now();
        quietSent = true;
      }
      std::vector<zt::os::FileWatchEvent> events;
      const auto status = watch_.wait(200, events);
      if (status == zt::os::FileWatchWait::kStopSignal) return true;
      if (status == zt::os::FileWatchWait::kError) return false;
      const int64_t before = eventsSeen_;
      handle(events);
      retryDue();
      if (eventsSeen_ != before) quietSent = false;
      if (Clock::now() >= nextPing) {
        pingTransaction();
        nextPing = Clock::now() + std::chrono::seconds(kPingSeconds);
      }
    }
  }

 private:
  struct PendingMove {
    std::string path;
    bool isDirectory;
  };

  struct Retry {
    std::string code;
    std::string path;
    std::string prev;
    Clock::time_point due;
    std::chrono::milliseconds pause;
  };

  void retryDue() {
    const auto now = Clock::now();
    std::vector<Retry> due;
    for (auto it = retries_.begin(); it != retries_.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = retries_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& r : due) dispatch(r.code.c_str(), r.path, r.prev, r.pause);
  }

  // Runs the events listed in a pending trigger file (";EVENT;path;;" lines)
  // and removes it, which lets the next one be published.
  void runTriggerFile() {
    const std::string file = triggerDir_ + "/trigger.txt";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return;
    std::string text;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      std::fclose(f);
    }
    fs::remove(file, ec);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const size_t second = line.find(';', 1);
      std::string path = second == std::string::npos ? "" : line.substr(second + 1);
      if (path.size() >= 2 && path.compare(path.size() - 2, 2, ";;") == 0)
        path.resize(path.size() - 2);
      const std::string code = second == std::string::npos ? "" : line.substr(1, second - 1);
      if (line[0] != ';' || path.empty() ||
          (code != "FILENEW" && code != "DIRNEW" && code != "FILECHNG")) {
        std::printf("Trigger line not understood: %s\n", line.c_str());
        std::fflush(stdout);
        continue;
      }
      dispatch(code.c_str(), path, "");
    }
  }

  struct Exclusion {
    std::string dir;
    bool withSubfolders;
  };

  // Whether events for `path` are left out by the task's excluded folders.
  bool isExcluded(const std::string& path) const {
    const std::string parent = path.substr(0, path.rfind('/'));
    for (const auto& e : excluded_) {
      if (path == e.dir || parent == e.dir) return true;
      if (e.withSubfolders && path.rfind(e.dir + "/", 0) == 0) return true;
    }
    return false;
  }

  // Excluded with everything below it: not even watched.
  bool isWholeExcluded(const std::string& dir) const {
    for (const auto& e : excluded_) {
      if (e.withSubfolders && (dir == e.dir || dir.rfind(e.dir + "/", 0) == 0)) return true;
    }
    return false;
  }

  bool isEnabled(const char* code) const {
    const zt::CTaskConfig& c = config_;
    const std::string k = code;
    if (k == "FILENEW") return c.evtFileNew;
    if (k == "FILEDEL") return c.evtFileDel;
    if (k == "FILECHNG") return c.evtFileChng;
    if (k == "DIRNEW") return c.evtDirNew;
    if (k == "DIRDEL") return c.evtDirDel;
    return true;
  }

  // A rename the task does not want as such may still be wanted as a deletion
  // of the old name and a new entry under the new one.
  void renamed(bool isDirectory, const std::string& from, const std::string& to) {
    const bool wanted = isDirectory ? config_.evtDirRen : config_.evtFileRen;
    const bool split = isDirectory ? config_.evtDirRenToNewDel : config_.evtFileRenToNewDel;
    if (wanted) {
      dispatch(isDirectory ? "DIRREN" : "FILEREN", to, from);
    } else if (split) {
      dispatch(isDirectory ? "DIRDEL" : "FILEDEL", from, "");
      dispatch(isDirectory ? "DIRNEW" : "FILENEW", to, "");
    }
  }

  // Watches `dir` (and its subfolders when asked) and collects into `found`,
  // when given, the entries that were there before the watch existed.
  using FoundEntries = std::vector<std::pair<bool, std::string>>;  // {isDirectory, path}
  bool addTree(const std::string& dir, FoundEntries* found) {
    const int wd = watch_.add(dir);
    if (wd < 0) {
      std::fprintf(stderr, "Cannot watch %s: %s\n", dir.c_str(), std::strerror(errno));
      return false;
    }
    folders_[wd] = dir;
    if (!subfolders_ && !found) return true;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string path = entry.path().string();
      if (entry.is_directory(ec)) {
        if (!subfolders_ || isWholeExcluded(path)) continue;
        if (found) found->push_back({true, path});
        addTree(path, found);
      } else if (found) {
        found->push_back({false, path});
      }
    }
    return true;
  }

  // A folder that appeared: it is watched before its DIRNEW is given, so that
  // nothing made in it afterwards can be missed, and what it already held
  // follows its DIRNEW.
  void newFolder(const std::string& path) {
    FoundEntries found;
    if (subfolders_ && !isWholeExcluded(path)) addTree(path, &found);
    dispatch("DIRNEW", path, "");
    for (const auto& [isDirectory, entry] : found)
      dispatch(isDirectory ? "DIRNEW" : "FILENEW", entry, "");
  }

  void handle(const std::vector<zt::os::FileWatchEvent>& events) {
    bool overflowed = false;
    handleEvents(events, overflowed);
    if (overflowed) {
      annotateRun(1, "Change notifications were lost; the watched folders are scanned again",
                  __FILE__, __LINE__);
      std::printf("Notifications lost: scanning %s again\n", monitored_.c_str());
      std::fflush(stdout);
      rescan(monitored_, lastSync_ - std::chrono::seconds(2));
    }
    lastSync_ = std::chrono::system_clock::now();
  }

  // What was lost happened after the last complete read: every file written
  // since then is given as new, and folders made meanwhile get their watches.
  void rescan(const std::string& dir, std::chrono::system_clock::time_point since) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string path = entry.path().string();
      if (entry.is_directory(ec)) {
        if (!subfolders_ || isWholeExcluded(path)) continue;
        const int wd = watch_.add(path);
        if (wd >= 0) folders_[wd] = path;
        rescan(path, since);
      } else if (entry.is_regular_file(ec)) {
        const auto written = entry.last_write_time(ec);
        if (ec) continue;
        if (std::chrono::file_clock::to_sys(written) >= since) {
          creating_.erase(path);
          dispatch("FILENEW", path, "");
        }
      }
    }
  }

  void handleEvents(const std::vector<zt::os::FileWatchEvent>& events, bool& overflowed) {
    std::map<uint32_t, PendingMove> moves;
    for (const auto& e : events) {
      if (e.overflow) {
        overflowed = true;
        continue;
      }
      if (e.watch == triggerWatch_) {
        if ((e.movedTo || e.closedAfterWrite) && e.name == "trigger.txt") runTriggerFile();
        continue;
      }
      auto folder = folders_.find(e.watch);
      if (folder == folders_.end()) continue;
      if (e.watchGone) {
        folders_.erase(folder);
        continue;
      }
      const std::string path = folder->second + "/" + e.name;
      if (e.movedFrom) {
        creating_.erase(path);
        moves[e.cookie] = {path, e.isDirectory};
      } else if (e.movedTo) {
        auto from = moves.find(e.cookie);
        if (from != moves.end()) {
          renamed(e.isDirectory, from->second.path, path);
          if (e.isDirectory) rewatch(from->second.path, path);
          moves.erase(from);
        } else if (e.isDirectory) {
          newFolder(path);
        } else {
          dispatch("FILENEW", path, "");
        }
      } else if (e.closedAfterWrite && !e.isDirectory) {
        // New once it was made here and closed; rewritten otherwise.
        dispatch(creating_.erase(path) ? "FILENEW" : "FILECHNG", path, "");
      } else if (e.created && !e.isDirectory) {
        creating_.insert(path);
      } else if (e.created && e.isDirectory) {
        newFolder(path);
      } else if (e.deleted) {
        creating_.erase(path);
        dispatch(e.isDirectory ? "DIRDEL" : "FILEDEL", path, "");
      }
    }
    // A move whose other half stayed outside the watched tree is a deletion.
    for (const auto& [cookie, move] : moves) {
      dispatch(move.isDirectory ? "DIRDEL" : "FILEDEL", move.path, "");
    }
  }

  // Watches of a renamed folder keep working; only the paths they stand for change.
  void rewatch(const std::string& from, const std::string& to) {
    for (auto& [wd, dir] : folders_) {
      if (dir == from || dir.rfind(from + "/", 0) == 0) dir = to + dir.substr(from.size());
    }
  }

  // `lastPause` is the pause before this try of an event given again, else 0.
  void dispatch(const char* code, const std::string& path, const std::string& prev,
                std::chrono::milliseconds lastPause = std::chrono::milliseconds(0)) {
    if (!isEnabled(code) || isExcluded(path) || (!prev.empty() && isExcluded(prev))) return;
    ++eventsSeen_;
    lastEvent_ = Clock::now();
    const auto& x = plugin_.exports();
    const bool rename = prev.size() > 0;
    newEvent(code, path.c_str(), rename ? prev.c_str() : "");
    int result = 0;
    bool supported = true;
    const char* dir = monitored_.c_str();
    if (!std::strcmp(code, "FILENEW")) {
      supported = x.eventFILENEW;
      if (supported) result = x.eventFILENEW(instance_, dir, path.c_str());
    } else if (!std::strcmp(code, "FILECHNG")) {
      supported = x.eventFILECHNG;
      if (supported) result = x.eventFILECHNG(instance_, dir, path.c_str());
    } else if (!std::strcmp(code, "FILEDEL")) {
      supported = x.eventFILEDEL;
      if (supported) result = x.eventFILEDEL(instance_, dir, path.c_str());
    } else if (!std::strcmp(code, "DIRNEW")) {
      supported = x.eventDIRNEW;
      if (supported) result = x.eventDIRNEW(instance_, dir, path.c_str());
    } else if (!std::strcmp(code, "DIRDEL")) {
      supported = x.eventDIRDEL;
      if (supported) result = x.eventDIRDEL(instance_, dir, path.c_str());
    } else if (!std::strcmp(code, "FILEREN")) {
      supported = x.eventFILEREN;
      if (supported) result = x.eventFILEREN(instance_, dir, prev.c_str(), path.c_str());
    } else if (!std::strcmp(code, "DIRREN")) {
      supported = x.eventDIRREN;
      if (supported) result = x.eventDIRREN(instance_, dir, prev.c_str(), path.c_str());
    }
    std::string line = std::string(code) + " " + path;
    if (rename) line = std::string(code) + " " + prev + " -> " + path;
    if (!supported) {
      std::printf("%s (not handled)\n", line.c_str());
      std::fflush(stdout);
    } else if (result == kPluginRetryLater) {
      const auto pause =
          lastPause.count() == 0 ? kFirstRetryPause : std::min(lastPause * 2, kLongestRetryPause);
      retries_.push_back({code, path, prev, Clock::now() + pause, pause});
      report(line, result, " (again in " + std::to_string(pause.count() / 1000) + " s)");
    } else {
      report(line, result);
    }
  }

  // Shows the event's line; a failure's text also goes into the history.
  void report(std::string line, int result, const std::string& note = "") {
    const auto& x = plugin_.exports();
    if (result != 0) {
      char text[kEventErrorBufferSize] = {};
      if (x.getEventErrorMessage) {
        x.getEventErrorMessage(instance_, text);
        text[kEventErrorBufferSize - 1] = '\0';
      }
      if (!text[0]) std::strcpy(text, "The plug-in failed without giving a reason");
      annotateEvent(0, text, __FILE__, __LINE__);
      line += " failed (" + std::to_string(result) + "): " + oneLine(text) + note;
    } else {
      line += " done";
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  zt::os::FileWatch& watch_;
  zt::PluginModule& plugin_;
  PluginInstance instance_;
  const zt::CTaskConfig& config_;
  std::string monitored_;
  bool subfolders_;
  std::vector<Exclusion> excluded_;
  std::chrono::system_clock::time_point lastSync_ = std::chrono::system_clock::now();
  std::string triggerDir_;
  int triggerWatch_ = -1;
  std::vector<Retry> retries_;
  std::set<std::string> creating_;  // files made here and not yet closed
  int64_t eventsSeen_ = 0;
  Clock::time_point lastEvent_;
  std::map<int, std::string> folders_;
};

int usage() {
  std::fprintf(stderr,
               "usage: ztrun [--config-dir DIR] TASK\n"
               "       ztrun [--config-dir DIR] --configure TASK\n");
  return 1;
}

// Shows the plug-in's settings dialog for the task, as the Control Center
// does: 0 when the settings were saved.
int configureTask(zt::PluginModule& plugin, const std::string& configPath) {
  const auto& x = plugin.exports();
  if (!x.configure) {
    std::fprintf(stderr, "The plug-in has no settings dialog\n");
    return 1;
  }
  PluginInstance instance = x.afterLoad(4, 0, 100, kLoadModeDesign);
  if (!instance) {
    std::fprintf(stderr, "The plug-in could not create its instance\n");
    return 1;
  }
  const int result = x.configure(instance, configPath.c_str(), kSection);
  x.beforeUnload(instance);
  // The folder the plug-in writes into must not be watched by the task.
  char folder[4096] = {};
  if (getCommData("DO_NOT_MONITOR", folder, sizeof folder) == 0 && folder[0]) {
    char message[1024] = {};
    getCommData("DO_NOT_MONITOR_MSG", message, sizeof message);
    std::printf("Not to be watched: %s%s%s\n", folder, message[0] ? ": " : "",
                oneLine(message).c_str());
  }
  delCommData("DO_NOT_MONITOR");
  delCommData("DO_NOT_MONITOR_SUB");
  delCommData("DO_NOT_MONITOR_MSG");
  if (result != 0) {
    std::printf("Settings not saved\n");
    return 1;
  }
  std::printf("Settings saved\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--config-dir") {
    std::error_code ec;
    if (args[1].empty() || !fs::is_directory(args[1], ec)) {
      std::fprintf(stderr, "No such configuration folder: %s\n", args[1].c_str());
      return 1;
    }
    zt::os::setConfigDirectoryOverride(fs::absolute(args[1], ec).string());
    args.erase(args.begin(), args.begin() + 2);
  }
  const bool configureOnly = args.size() == 2 && args[0] == "--configure";
  if (!configureOnly && args.size() != 1) return usage();
  const std::string task = args.back();
  if (task.empty() || task[0] == '-') return usage();
  // Made before any thread starts, so that every thread leaves the stop
  // signals to the watch.
  zt::os::FileWatch watch;

  const std::string configPath = zt::getConfigDirectory() + task + ".config";
  zt::CTaskConfig config;
  if (!config.Read(configPath)) {
    std::fprintf(stderr, "Cannot read the task settings %s\n", configPath.c_str());
    return 1;
  }
  zt::PluginModule plugin;
  const std::string pluginPath =
      zt::getPluginsDirectory() + config.plugin() + zt::os::kModuleSuffix;
  if (!plugin.load(pluginPath)) {
    std::fprintf(stderr, "Cannot load the plug-in %s: %s\n", pluginPath.c_str(),
                 plugin.errorText().c_str());
    return 1;
  }
  const auto& x = plugin.exports();
  if (!x.afterLoad || !x.loadConfiguration || !x.beforeUnload) {
    std::fprintf(stderr, "%s is not a plug-in\n", pluginPath.c_str());
    return 1;
  }
  if (configureOnly) return configureTask(plugin, configPath);
  if (openDatabase(task.c_str()) != 0) {
    if (createDatabase(task.c_str()) != 0 || openDatabase(task.c_str()) != 0) {
      std::fprintf(stderr, "Cannot open the history database of %s\n", task.c_str());
      return 1;
    }
  }
  auto quit = zt::os::Event::create("", true, false, nullptr);
  if (quit) setGlobalQuitHandle(toEventHandle(quit.get()));

  int rc = 0;
  PluginInstance instance = x.afterLoad(4, 0, 100, kLoadModeRun);
  if (!instance) {
    std::fprintf(stderr, "The plug-in could not create its instance\n");
    rc = 1;
  } else if (x.loadConfiguration(instance, configPath.c_str(), kSection, &config) != 0) {
    char text[kEventErrorBufferSize] = {};
    if (x.getEventErrorMessage) x.getEventErrorMessage(instance, text);
    text[kEventErrorBufferSize - 1] = '\0';
    std::fprintf(stderr, "The plug-in cannot work: %s\n", text);
    rc = 1;
  } else {
    std::string monitored = config.directoryToMonitor();
    while (monitored.size() > 1 && monitored.back() == '/') monitored.pop_back();
    TaskRunner runner(watch, plugin, instance, config, monitored);
    runner.setTriggerDirectory(zt::getConfigDirectory() + task + "/trigger");
    newRun();
    // Announced only once the watches stand, so that nothing made after the
    // line can be missed.
    if (!runner.start()) {
      rc = 1;
    } else {
      std::printf("Watching %s\n", monitored.c_str());
      std::fflush(stdout);
      if (!runner.run()) rc = 1;
    }
    if (quit) quit->set();
    endRun();
  }
  if (instance) x.beforeUnload(instance);
  setGlobalQuitHandle(nullptr);
  closeDatabase();
  return rc;
}
