/*
 * The constructor builds the installation's folders, its schema copy and Zentorra.ini, and points
 * the executable-path seam at inst for the object's life. The other members name or write files
 * below root.
 */
#include "tests/support/TempInstallation.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/os/processes/Executable.h"
#include "tests/support/seams/TestExecutable.h"

namespace zt::test {

namespace fs = std::filesystem;

TempInstallation::TempInstallation(const std::string& taskPrefix, Seam seam,
                                   const std::string& program, const fs::path& stage)
    : seam_(seam == Seam::kSet) {
  static std::atomic<int> counter{0};
  // The process id plus a process-wide counter keeps names unique; for example, the second
  // installation made in process 4242 with prefix task is named task4242_2.
  task_ = taskPrefix + std::to_string(getpid()) + "_" + std::to_string(++counter);
  fs::create_directories(inst());
  fs::create_directories(taskDir());
  fs::copy_file((stage.empty() ? stageDir() : stage) / "newdatabase.sql",
                inst() / "newdatabase.sql");
  // Uses CRLF line ends and names cfg as the configuration folder.
  writeZentorraIni("[Zentorra]\r\nconfigdirectory=" + cfg().string() + "\r\n");
  if (seam_) os::setExecutablePathForTesting((inst() / program).string());
}

TempInstallation::~TempInstallation() {
  // Cleared only when this object set it, so an installation made with Seam::kNone leaves the seam
  // as it found it.
  if (seam_) os::setExecutablePathForTesting("");
}

std::string TempInstallation::taskFile() const { return (cfg() / (task_ + ".config")).string(); }

std::string TempInstallation::database() const { return (taskDir() / "history.db").string(); }

void TempInstallation::writeZentorraIni(const std::string& text) const {
  writeFile(inst() / "Zentorra.ini", text);
}

void TempInstallation::writeCommonIni(const std::string& text) const {
  writeFile(cfg() / "common.ini", text);
}

void TempInstallation::writeTaskFile(const std::string& text) const { writeFile(taskFile(), text); }

fs::path TempInstallation::installProgram(const fs::path& program, const std::string& name) const {
  const fs::path to = inst() / name;
  fs::copy_file(program, to, fs::copy_options::overwrite_existing);
  return to;
}

std::vector<std::string> TempInstallation::queuedMail() const {
  std::vector<std::string> names;
  // When the Out folder is missing, ec is set instead of an exception being thrown, and the list
  // comes back empty.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(cfg() / "System.Mail" / "Out", ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zt::test
