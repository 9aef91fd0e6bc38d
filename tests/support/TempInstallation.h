#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zt::test {

// A temporary installation: inst/ with "Zentorra.ini" naming the
// configuration folder cfg/ and the stage's schema script "newdatabase.sql",
// and in cfg/ the folder of one task whose name no other process uses (the
// current-state record is named after it machine-wide). Unless made without
// the seam, the code of this process takes inst/ for its install folder
// (through the executable-path seam) until the object goes away. One at a
// time per process, on the test's thread.
class TempInstallation {
 public:
  enum class Seam { kSet, kNone };

  // The task's name starts with `taskPrefix`; `program` is the file name the
  // seam gives the running executable, in inst/. The schema script comes from
  // `stage`, or from stageDir() when it is empty (a benchmark, run outside
  // ctest, names its stage tree).
  explicit TempInstallation(const std::string& taskPrefix = "task", Seam seam = Seam::kSet,
                            const std::string& program = "ztrun",
                            const std::filesystem::path& stage = {});
  ~TempInstallation();
  TempInstallation(const TempInstallation&) = delete;
  TempInstallation& operator=(const TempInstallation&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path inst() const { return root() / "inst"; }
  std::filesystem::path cfg() const { return root() / "cfg"; }
  // root() / name, for files of the test's own.
  std::string file(const std::string& name) const { return root_.file(name); }

  const std::string& task() const { return task_; }
  std::filesystem::path taskDir() const { return cfg() / task_; }
  // cfg/<task>.config and the task's history database.
  std::string taskFile() const;
  std::string database() const;

  // inst/Zentorra.ini, cfg/common.ini and the task file, written whole.
  void writeZentorraIni(const std::string& text) const;
  void writeCommonIni(const std::string& text) const;
  void writeTaskFile(const std::string& text) const;

  // Copies `program` into inst/ under `name` (a real process then finds its
  // install folder there); its path.
  std::filesystem::path installProgram(const std::filesystem::path& program,
                                       const std::string& name) const;

  // The names of the files in cfg/System.Mail/Out, sorted.
  std::vector<std::string> queuedMail() const;

 private:
  TempDir root_;
  std::string task_;
  bool seam_;
};

}  // namespace zt::test
