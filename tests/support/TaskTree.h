#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/StandardErrorCapture.h"
#include "tests/support/SystemLogSocket.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/ztSupport.h"

namespace zt::test {

// The installation of the library's tests that run it in their own process;
// its task is named "annot" and a number.
class TaskTree : public TempInstallation {
 public:
  TaskTree() : TempInstallation("annot") {}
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

}  // namespace zt::test
