/*
 * Builds a throwaway installation for a test, runs the annotations probe as a child process
 * against such a folder, and sends this process's standard error to a temporary file. The TaskTree
 * constructor lays out inst/ and cfg/ and points the executable-path seam at inst/ztrun; its
 * destructor empties the seam again. runAnnotationsProbe installs the probe in a given inst/
 * folder on first use and reads back its result file. StandardErrorCapture swaps file descriptor 2
 * while it lives.
 */
#include "ztSupport/tests/TaskTree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/os/Executable.h"
#include "platform/os/Process.h"

namespace zt::test {

namespace fs = std::filesystem;

TaskTree::TaskTree() {
  // The counter sets trees of one process apart and the pid sets processes apart: the second tree
  // of process 4242 is "annot4242_2".
  static int counter = 0;
  task_ = "annot" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  fs::create_directories(inst());
  fs::create_directories(cfg() / task_);
  fs::copy_file(stageDir() / "newdatabase.sql", inst() / "newdatabase.sql");
  // The ini names cfg/ as the configuration folder, with CRLF line ends.
  writeFile(inst() / "Zentorra.ini", "[Zentorra]\r\nconfigdirectory=" + cfg().string() + "\r\n");
  os::setExecutablePathForTesting((inst() / "ztrun").string());
}

TaskTree::~TaskTree() { os::setExecutablePathForTesting(""); }

std::string TaskTree::database() const { return (cfg() / task_ / "history.db").string(); }

void TaskTree::writeCommonIni(const std::string& text) const {
  writeFile(cfg() / "common.ini", text);
}

void TaskTree::writeTaskFile(const std::string& text) const {
  writeFile(cfg() / (task_ + ".config"), text);
}

std::vector<std::string> TaskTree::queuedMail() const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload makes a missing Out folder give an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(cfg() / "System.Mail" / "Out", ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> runAnnotationsProbe(const fs::path& inst,
                                             const std::vector<std::string>& commands) {
  const fs::path exe = inst / "ztrun";
  // Copied only once, so later runs in the same inst/ reuse that copy.
  if (!fs::exists(exe)) {
    fs::copy_file(buildDir() / "tests-bin" / "ztSupport_annotations_probe", exe);
  }
  const std::string out = (inst / "probe.out").string();
  // Removed first so that lines of an earlier run are never read back as this run's.
  fs::remove(out);
  // The probe's arguments are the library path and the result file, followed by the commands.
  std::vector<std::string> argv = {exe.string(), (stageDir() / "libztSupport.so").string(), out};
  argv.insert(argv.end(), commands.begin(), commands.end());
  auto child = os::ChildProcess::start(argv, os::environmentWith({{"TZ", "UTC"}}));
  EXPECT_TRUE(child);
  if (!child) return {};
  EXPECT_EQ(os::WaitStatus::kSignaled, child->wait(60000));
  EXPECT_EQ(0, child->exitCode());
  std::vector<std::string> lines;
  std::istringstream in(readFile(out));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

StandardErrorCapture::StandardErrorCapture() {
  // Flushed before the swap so that text already buffered goes to the old target, not into the
  // capture.
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  // O_CLOEXEC keeps child processes started during the capture from inheriting the file.
  const int fd = open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  // Descriptor 2 now refers to the file, so this second descriptor is no longer needed.
  close(fd);
}

StandardErrorCapture::~StandardErrorCapture() {
  std::fflush(stderr);
  // Puts the saved descriptor back on 2, then drops the copy.
  dup2(saved_, STDERR_FILENO);
  close(saved_);
}

std::string StandardErrorCapture::text() const {
  // Without the flush, text still in stdio's buffer would be missing from what is read.
  std::fflush(stderr);
  return readFile(dir_.file("stderr"));
}

}  // namespace zt::test
