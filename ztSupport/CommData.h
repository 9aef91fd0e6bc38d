#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zt {

// The process's comm data: name/value texts through which plug-in dialogs tell the
// host things (which folder not to watch). Two parallel lists; names are stored in
// ASCII lower case and compared exactly, so lookups ignore case. Slot 0 may hold the
// reserved event-result pair, whose name keeps its case. One instance per process
// (commData()); any thread, since plug-in threads read it while the host writes.
class CommData {
 public:
  // The name of the event-result pair, kept in slot 0.
  static constexpr const char* kEventResultName = "kveR143666";

  void set(const std::string& name, const std::string& value);
  // The value of a known name.
  bool get(const std::string& name, std::string& value) const;
  bool has(const std::string& name) const;
  // Removes the pair; false for an unknown name.
  bool remove(const std::string& name);

  void setEventResult(int result);
  // The number in slot 0 when it holds the event result, else 0.
  int eventResult() const;

  // Snapshot of the lists, for tests and diagnostics.
  std::vector<std::string> names() const;

 private:
  // Index of the lower-cased name, or -1. Caller holds mutex_.
  int find(const std::string& name) const;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::string> names_;
  std::vector<std::string> values_;
};

CommData& commData();

}  // namespace zt
