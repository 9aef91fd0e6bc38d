#pragma once

#include <string>
#include <vector>

#include "platform/os/files/MountTable.h"
#include "platform/os/system/Clock.h"

namespace zt {

// The pieces of the path-prefix assistant that need no log: the test file's
// name, where the watched folder lies (this computer or a file server), and
// whether an audit rule of this computer watches it. Pure; any thread.

// "ZENTORRA.TEST_<day of year * 1000000 + hhmmss>" for local time `now`.
std::string assistantTestFileName(os::Timestamp now);

// The folder the test runs in, as typed, with a trailing "/".
struct AssistantFolder {
  std::string local;    // where the test file is made ("" when no mount serves it)
  std::string network;  // "//server/share/..." for a share, "" for a local folder
  std::string server;   // the file server's name, "" for a local folder
};
// False when a share form names no server and share ("//server" alone).
bool splitAssistantFolder(const std::string& folder, const std::vector<os::MountEntry>& mounts,
                          AssistantFolder& out);

// The watched paths of audit rules text (audit.rules, "auditctl -l"): the
// paths of "-w PATH" and of "-F dir=PATH"; comments are left out.
std::vector<std::string> auditRuleWatchedPaths(const std::string& rulesText);
// Whether one of `watched` is `folder` or a folder above it.
bool auditRulesCover(const std::vector<std::string>& watched, const std::string& folder);
// The rule that makes the log name what is written in `folder`.
std::string auditRuleFor(const std::string& folder);

}  // namespace zt
