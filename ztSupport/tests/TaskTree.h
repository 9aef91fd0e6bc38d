#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/SystemLogSocket.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/ztSupport.h"

namespace zt::test {

// A temporary installation for tests that run the library in their own
// process: inst/ with "Zentorra.ini" and the stage's schema script, and the
// configuration folder cfg/ it names, with one task of a name no other process
// uses (the current-state record is named after it machine-wide). The library
// takes inst/ for its install folder through the executable-path seam until
// the tree goes away.
class TaskTree {
 public:
  TaskTree();
  ~TaskTree();
  TaskTree(const TaskTree&) = delete;
  TaskTree& operator=(const TaskTree&) = delete;

  const std::string& task() const { return task_; }
  std::filesystem::path inst() const { return root_.path() / "inst"; }
  std::filesystem::path cfg() const { return root_.path() / "cfg"; }
  std::string database() const;
  std::string file(const std::string& name) const { return root_.file(name); }

  // cfg/common.ini and the task file cfg/<task>.config, written whole.
  void writeCommonIni(const std::string& text) const;
  void writeTaskFile(const std::string& text) const;

  // The names of the files in cfg/System.Mail/Out, sorted.
  std::vector<std::string> queuedMail() const;

 private:
  TempDir root_;
  std::string task_;
};

// A list for the exports that take one, kept alive with its texts.
struct Texts {
  explicit Texts(std::vector<std::string> v) : values(std::move(v)) {
    for (const std::string& s : values) pointers.push_back(s.c_str());
    array = {pointers.data(), static_cast<int32_t>(pointers.size())};
  }
  std::vector<std::string> values;
  std::vector<const char*> pointers;
  StringArray array;
};

// Runs the annotations probe (tests-bin/ztSupport_annotations_probe, copied to
// inst/ztrun so that `inst` is its install folder) with the commands, in the
// time zone UTC; the lines of its result file.
std::vector<std::string> runAnnotationsProbe(const std::filesystem::path& inst,
                                             const std::vector<std::string>& commands);

// Whatever the process writes to its standard error while the object lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture();
  ~StandardErrorCapture();
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // What was written so far; the capture goes on.
  std::string text() const;

 private:
  TempDir dir_;
  int saved_ = -1;
};

}  // namespace zt::test
