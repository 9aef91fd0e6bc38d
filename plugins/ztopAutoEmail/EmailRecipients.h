#pragma once

#include <string>
#include <vector>

#include "plugins/ztopAutoEmail/EmailVariables.h"

namespace zt {

// The recipient setting split into its lines and checked: "TO:", "CC:" and
// "BCC:" lines with a valid address, "@" lines and "$CALL:" lines. False with
// the first error text.
bool checkRecipients(const std::string& setting, std::string& error,
                     std::vector<std::string>& lines);

// What the recipient lines of one event come to.
struct ResolvedRecipients {
  std::string to;
  std::string cc;
  std::string bcc;
  // From the INI part of the last recipients file read ("" when none).
  std::string subject;
  std::string body;
  std::string file;  // the last recipients file read
};

// The recipients of one event: the setting's lines expanded (`expand` is the
// task's %ZT_*% expansion), recipients files read and the task's own
// "$CALL:" lines run; lines from files and commands may name addresses and
// files but run no command. Each file is read and each command run once per
// event, and at most 1000 lines are taken. False with `error` when the
// setting fails its check or is empty.
template <typename Expand>
bool resolveRecipients(const std::string& setting, const EmailEvent& event,
                       const std::string& folder, Expand expand, ResolvedRecipients& out,
                       std::string& error);

// The same with a plain function for the expansion.
bool resolveRecipientLines(const std::string& setting, const EmailEvent& event,
                           const std::string& folder,
                           std::string (*expand)(const std::string&, const void*),
                           const void* context, ResolvedRecipients& out, std::string& error);

template <typename Expand>
bool resolveRecipients(const std::string& setting, const EmailEvent& event,
                       const std::string& folder, Expand expand, ResolvedRecipients& out,
                       std::string& error) {
  return resolveRecipientLines(
      setting, event, folder,
      [](const std::string& text, const void* c) { return (*static_cast<const Expand*>(c))(text); },
      &expand, out, error);
}

}  // namespace zt
