#pragma once

#include <string>
#include <vector>

namespace zt {

// The mail filter "emailfilter.txt" of the configuration directory: messages
// whose subject or body holds one of its patterns are not sent. Loaded by the
// constructor; one per pass, used by one thread.
class CEmailFilter {
 public:
  CEmailFilter();
  // Loads `file` instead of the configuration directory's filter.
  explicit CEmailFilter(const std::string& file);
  virtual ~CEmailFilter() = default;

  // A null text, or one that no pattern of its section matches, passes.
  bool subjectPasses(const char* text) const;
  bool bodyPasses(const char* text) const;

 private:
  void load(const std::string& file);
  static bool passes(const std::vector<std::string>& patterns, const char* text);

  // Each pattern keeps its prefix: "!" case-sensitive, "$" without case.
  std::vector<std::string> subjectPatterns_;
  std::vector<std::string> bodyPatterns_;
};

}  // namespace zt
