/*
 * Drives one built plug-in the way the host does, for benchmarks. start writes the task file,
 * creates and opens the task history with a new run, loads the module, makes an instance and loads
 * its configuration. fileNew then feeds that instance FILENEW events. The destructor undoes this
 * in reverse: beforeUnload, unload, then ending the run and closing the history only if start
 * opened it. Free helpers run a program to completion, write pattern files, and time a plug-in
 * against a program doing the same work.
 */
#include "plugins/loader/tests/PluginBench.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "ztSupport/ztSupport.h"

namespace zt::test {

BenchedPlugin::BenchedPlugin(const std::filesystem::path& stage)
    : installation_("bench", TempInstallation::Seam::kSet, "ztrun", stage) {}

// beforeUnload must run before unload, because the function lives in the module that unload
// releases.
BenchedPlugin::~BenchedPlugin() {
  if (instance_) module_.exports().beforeUnload(instance_);
  module_.unload();
  if (history_) {
    endRun();
    closeDatabase();
  }
}

std::string BenchedPlugin::start(const std::string& plugin, const std::string& taskFile,
                                 const std::string& section, bool asSubtask) {
  installation_.writeTaskFile(taskFile);
  const char* task = installation_.task().c_str();
  if (createDatabase(task) != 0 || openDatabase(task) != 0) return "cannot create the history";
  // Set as soon as the history is open, so the destructor closes it even when a later step of
  // start fails.
  history_ = true;
  if (newRun() <= 0) return "no run";
  if (!module_.load(plugin)) return module_.errorText();
  task_.Read(installation_.taskFile());
  instance_ = module_.newInstance(kLoadModeRun);
  if (!instance_) return "afterLoad failed";
  // calledByMulti is optional, so it is called only when the plug-in exports it.
  if (asSubtask && module_.exports().calledByMulti) module_.exports().calledByMulti(instance_);
  if (module_.exports().loadConfiguration(instance_, installation_.taskFile().c_str(),
                                          section.c_str(), &task_) != 0) {
    return "loadConfiguration failed";
  }
  return "";
}

bool BenchedPlugin::fileNew(const std::string& monitoredDir, const std::vector<std::string>& paths,
                            const std::function<void(double seconds)>& eachEvent) {
  for (const std::string& p : paths) {
    // The clock starts before newEvent, so each reported time covers the history record as well as
    // the plug-in's handling.
    const auto start = std::chrono::steady_clock::now();
    if (newEvent("FILENEW", p.c_str(), nullptr) < 0) return false;
    if (module_.exports().eventFILENEW(instance_, monitoredDir.c_str(), p.c_str()) != 0) {
      return false;
    }
    if (eachEvent) eachEvent(secondsSince(start));
  }
  // Runs once after the whole batch, not after each event, and is skipped when an event fails.
  pingTransaction();
  return true;
}

bool runToEnd(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // execvp takes non-const pointers. The strings in args outlive argv, and a null terminator
  // follows them.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    // Reached only if exec failed. _exit leaves the parent's stdio buffers and atexit handlers
    // alone, and 127 reads as failure below.
    _exit(127);
  }
  int status = 0;
  // False when the wait fails, the child dies from a signal or it exits with a nonzero status.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> writeSizedFiles(const std::filesystem::path& dir, size_t count,
                                         size_t size) {
  // A 1 MiB block filled from the byte's index, truncated to char; for example, index 1 gives 138.
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  std::vector<std::string> paths;
  for (size_t n = 0; n < count; ++n) {
    paths.push_back((dir / ("f" + std::to_string(n) + ".bin")).string());
    std::ofstream out(paths.back(), std::ios::binary);
    // Writes whole blocks, then the remainder. A size of 2.5 MiB writes 1, 1 and 0.5 MiB, and a
    // size of 0 leaves an empty file.
    for (size_t done = 0; done < size; done += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
    }
  }
  return paths;
}

void compareWithProgram(benchmark::State& state, const std::string& program,
                        const std::function<bool(bool programSide)>& side,
                        const std::function<void()>& beforeIteration) {
  double pluginTotal = 0;
  double programTotal = 0;
  bool programFirst = false;
  for (auto _ : state) {
    if (beforeIteration) beforeIteration();
    double times[2] = {0, 0};  // plug-in, program
    for (int turn = 0; turn < 2; ++turn) {
      // Turn 0 runs the program exactly when programFirst is true. With programFirst false, turn 0
      // is the plug-in and turn 1 the program, and the flip below swaps them for the next
      // iteration.
      const bool programSide = (turn == 0) == programFirst;
      // Flushes pending writes before each side, so neither side's timing includes the other's
      // dirty data.
      sync();
      const auto start = std::chrono::steady_clock::now();
      if (!side(programSide)) {
        state.SkipWithError(programSide ? (program + " failed").c_str() : "eventFILENEW failed");
        return;
      }
      times[programSide ? 1 : 0] = secondsSince(start);
    }
    programFirst = !programFirst;
    pluginTotal += times[0];
    programTotal += times[1];
    // Manual timing: only the plug-in's time counts as the benchmark's iteration time.
    state.SetIterationTime(times[0]);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["plugin_s"] = pluginTotal / n;
  state.counters[program + "_s"] = programTotal / n;
  // The ratio is plug-in time over program time, with 0 instead of a division by zero when the
  // program's total is 0.
  state.counters["ratio"] = programTotal > 0 ? pluginTotal / programTotal : 0;
}

}  // namespace zt::test
