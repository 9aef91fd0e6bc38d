#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/PendingChanges.h"

namespace zt::host {
namespace {

// "CODE path" or "CODE prev>path" for a rename.
Change parse(const std::string& text) {
  const size_t blank = text.find(' ');
  EventKind kind = kEventQuiet;
  EXPECT_TRUE(eventKindFromName(text.substr(0, blank), kind)) << text;
  const std::string rest = text.substr(blank + 1);
  const size_t arrow = rest.find('>');
  if (arrow == std::string::npos) return {kind, rest, ""};
  return {kind, rest.substr(arrow + 1), rest.substr(0, arrow)};
}

std::string show(const Change& c) {
  return eventKindName(c.kind) + std::string(" ") + (c.prev.empty() ? "" : c.prev + ">") + c.path;
}

TEST(PendingChangesTest, AFileRenamedBeforeItWasGivenIsGivenUnderItsLastName) {
  static const struct {
    std::vector<std::string> added;
    std::vector<std::string> given;
  } kCases[] = {
      // A writer's own temporary name, renamed once the file is complete.
      {{"FILENEW /in/.a.part", "FILEREN /in/.a.part>/in/a"}, {"FILENEW /in/a"}},
      // Renamed twice, with other files' changes in between and after.
      {{"FILENEW /in/a.tmp", "FILENEW /in/b", "FILEREN /in/a.tmp>/in/a.2", "FILEDEL /in/c",
        "FILEREN /in/a.2>/in/a"},
       {"FILENEW /in/b", "FILEDEL /in/c", "FILENEW /in/a"}},
      // Rewritten, then renamed: the plug-in knows the old name, so it learns
      // of the rename and then of the new content.
      {{"FILECHNG /in/a.tmp", "FILEREN /in/a.tmp>/in/a"},
       {"FILEREN /in/a.tmp>/in/a", "FILECHNG /in/a"}},
      // Given before (nothing queued of it): the rename stays a rename.
      {{"FILEREN /in/a>/in/b"}, {"FILEREN /in/a>/in/b"}},
      // What happened to the name last counts: a file new under the name
      // after the old one was renamed away is the one renamed now.
      {{"FILEREN /in/a>/in/b", "FILENEW /in/a", "FILEREN /in/a>/in/c"},
       {"FILEREN /in/a>/in/b", "FILENEW /in/c"}},
      // Removed and made again under the name it was renamed to: the new
      // file is not the one that arrived under the old name.
      {{"FILENEW /in/a", "FILEDEL /in/a", "FILEREN /in/a>/in/b"},
       {"FILENEW /in/a", "FILEDEL /in/a", "FILEREN /in/a>/in/b"}},
      // Folders are left as they are: their files' paths hang on them.
      {{"DIRNEW /in/d", "DIRREN /in/d>/in/e"}, {"DIRNEW /in/d", "DIRREN /in/d>/in/e"}},
  };
  for (const auto& c : kCases) {
    PendingChanges pending;
    for (const auto& text : c.added) pending.add(parse(text));
    std::vector<std::string> given;
    while (!pending.empty()) given.push_back(show(pending.takeFirst()));
    EXPECT_EQ(c.given, given) << c.added.front();
  }
}

}  // namespace
}  // namespace zt::host
