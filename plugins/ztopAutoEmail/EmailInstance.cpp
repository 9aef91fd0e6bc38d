/*
 * Turns each watched-folder event of a task into one message in the mail queue. loadConfiguration
 * must run first: it reads the settings, the watched folder, the user variables and the task
 * environment that every event uses. Each event handler builds an Event with its reason code and
 * flags and passes it to queueEventMail. queueEventMail sets the environment's variables, resolves
 * recipients, expands the subject and body through messageText, collects attachments through
 * addAttachment and hands everything to CMailQueueWriter. Notes raised while resolving and
 * expanding gather in a local list and are written as event annotations.
 */
#include "plugins/ztopAutoEmail/EmailInstance.h"

#include <filesystem>
#include <memory>

#include "platform/la/Localisation.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/Files.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoEmail/EmailRecipients.h"
#include "ztLib/Directories.h"
#include "ztLib/FileState.h"
#include "ztLib/MailQueueWriter.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

// Names are case-sensitive here: the same file is the same name, or the
// same file through another name.
bool samePath(const std::string& a, const std::string& b) {
  // With the error_code overload, a path that does not exist makes equivalent return false instead
  // of throwing, so a deleted event file just compares unequal.
  std::error_code ec;
  return a == b || std::filesystem::equivalent(a, b, ec);
}

// A watched folder named as a share ("//server/share" or "\\server\share").
bool isNetworkPath(const std::string& dir) {
  // "//srv/share" and "\\srv\share" count; "/data" and "C:\in" do not.
  return dir.size() >= 2 &&
         ((dir[0] == '/' && dir[1] == '/') || (dir[0] == '\\' && dir[1] == '\\'));
}

}  // namespace

EmailInstance::EmailInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

int EmailInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                     CTaskConfig* task) {
  beginLoad(configPath, section, task);
  configPath_ = configPath;
  settings_ = readEmailSettings(SettingsSection(configPath, section));
  // Stored without trailing separators, because addAttachment and isNetworkPath read it as a
  // folder root.
  watchedDir_ =
      withoutTrailingSeparators(readIniString("Zentorra", "directoryToMonitor", "", configPath));
  userVariables_ = readUserVariables(getInstallDirectory() + "emailvariables.txt");
  // Made for the run current at load; queueEventMail makes it again only if it is missing.
  environment_ = std::make_unique<CTaskEnvironment>(taskName(), getCurrentRun());
  return kPluginDone;
}

int EmailInstance::fileNew(const std::string&, const std::string& path) {
  // The fields fill in order: reason, file, old path, then attachFile, selfTest and setMaxCombine.
  // Only new files set the combine maximum.
  return queueEventMail({"FILENEW", path, "", settings_.attach, true, true});
}
int EmailInstance::fileChanged(const std::string&, const std::string& path) {
  // A changed file is attached and self-tested like a new one, but leaves the combine maximum
  // alone.
  return queueEventMail({"FILECHNG", path, "", settings_.attach, true, false});
}
int EmailInstance::fileDeleted(const std::string&, const std::string& path) {
  // Deletions carry no attachment and skip the self-test.
  return queueEventMail({"FILEDEL", path, ""});
}
int EmailInstance::fileRenamed(const std::string&, const std::string& oldPath,
                               const std::string& newPath) {
  // The new path is the event's file; the non-empty old path selects the rename variables in
  // queueEventMail.
  return queueEventMail({"FILEREN", newPath, oldPath});
}
int EmailInstance::directoryCreated(const std::string&, const std::string& path) {
  return queueEventMail({"DIRNEW", path, ""});
}
int EmailInstance::directoryDeleted(const std::string&, const std::string& path) {
  return queueEventMail({"DIRDEL", path, ""});
}
int EmailInstance::directoryRenamed(const std::string&, const std::string& oldPath,
                                    const std::string& newPath) {
  return queueEventMail({"DIRREN", newPath, oldPath});
}
// A quiet event has no file, so the watched folder stands in for it and is also the folder used
// for recipients and the combine key.
int EmailInstance::quiet(const std::string&) { return queueEventMail({"QUIET", watchedDir_, ""}); }

std::string EmailInstance::messageText(const std::string& templ, const EmailEvent& event,
                                       const std::string& part, bool own) const {
  // Expansion runs in this order: plugin and user variables, then the task environment's
  // variables, then URLs.
  const auto expand = [&](const std::string& text) {
    return expandUrls(
        environment_->ExpandVariables(expandVariables(text, event, userVariables_, part, own)));
  };
  if (part != "BODY") return expand(templ);
  // The mail service reads a file named between two "@@@" marks into the body
  // with this process's rights: only the marks of the task's own body count,
  // none that a file name, a variable or a recipients file brings in.
  if (!own) return withoutInclusionMarks(expand(templ));
  // Splits the template at each "@@@", expands each piece on its own and strips marks from the
  // result, then puts the literal marks back. With "See @@@%f%@@@", the pieces are "See ", "%f%"
  // and "". Only the two typed marks survive, whatever %f% expands to.
  std::string out;
  for (size_t from = 0;;) {
    const size_t mark = templ.find("@@@", from);
    // For the last piece the length stays npos, so substr takes the rest of the template.
    const size_t length = mark == std::string::npos ? mark : mark - from;
    out += withoutInclusionMarks(expand(templ.substr(from, length)));
    if (mark == std::string::npos) break;
    out += "@@@";
    from = mark + 3;
  }
  return out;
}

int EmailInstance::queueEventMail(const Event& e) {
  const bool quietEvent = std::string(e.reason) == "QUIET";
  std::vector<std::pair<int, std::string>> notes;
  EmailEvent event;
  event.taskName = taskName();
  event.runNumber = getCurrentRun();
  event.eventNumber = getCurrentEventNumber();
  event.watchedDir = watchedDir_;
  event.file = e.file;
  event.reason = e.reason;
  event.oldPath = e.oldPath;
  // resolveRecipients and the variable expansion append (level, text) pairs here. flushNotes
  // writes them in order and clears the list, so none is written twice.
  event.notes = &notes;
  const auto flushNotes = [&] {
    for (const auto& [level, text] : notes) noteEvent(static_cast<AnnotationLevel>(level), text);
    notes.clear();
  };

  if (!environment_) environment_ = std::make_unique<CTaskEnvironment>(taskName(), getCurrentRun());
  // Starts from the "-attach" paths of the settings. addAttachment's result is ignored, so a file
  // that cannot be attached still leaves the mail to be sent.
  std::vector<std::string> attachments = settings_.attachments;
  if (e.attachFile) addAttachment(e.file, attachments);

  if (quietEvent) {
    environment_->SetCommonVariables(watchedDir_, e.reason);
  } else if (!e.oldPath.empty()) {
    environment_->SetRenameVariables(watchedDir_, e.reason, e.file, e.oldPath, event.eventNumber);
  } else {
    environment_->SetFileVariables(watchedDir_, e.reason, e.file, event.eventNumber);
  }

  // The folder given to the recipients lookup and the combine key.
  const std::string folder = quietEvent ? watchedDir_ : getFileDirectory(e.file);
  ResolvedRecipients r;
  std::string error;
  const bool resolved = resolveRecipients(
      settings_.email, event, removeTrailingBackslash(folder),
      [this](const std::string& text) { return environment_->ExpandVariables(text); }, r, error);
  // Flushed before the failure return, so notes from a failed resolution are still recorded.
  flushNotes();
  if (!resolved) {
    setError(error);
    return kPluginFailed;
  }
  // When a new or changed file is the recipients file that was just read, editing that file sends
  // no mail.
  if (e.selfTest && !r.file.empty() && samePath(e.file, r.file)) return kPluginDone;
  // No recipient at all is a normal outcome: an info note and success.
  if (r.to.empty() && r.cc.empty() && r.bcc.empty()) {
    noteEvent(kAnnotationInfo,
              LaGetStr("No recipients for this email message, no message is sent."));
    return kPluginDone;
  }

  // A recipients file's own subject and body are outside input: no commands.
  const std::string subject = r.subject.empty()
                                  ? messageText(settings_.subject, event, "SUBJECT", true)
                                  : messageText(r.subject, event, "SUBJECT", false);
  const std::string body = r.body.empty() ? messageText(settings_.body, event, "BODY", true)
                                          : messageText(r.body, event, "BODY", false);
  flushNotes();

  CMailQueueWriter writer(subject, settings_.encoding);
  // Without a variable combine period, the writer keeps the period fixed.
  if (!settings_.variableCombinePeriod) writer.fixedTimeout = true;
  if (settings_.combine) {
    writer.preText = settings_.preMsg;
    writer.postText = settings_.postMsg;
    writer.midText = settings_.midMsg;
    // Only new-file events pass the combine maximum.
    if (e.setMaxCombine) writer.SetMaxCombine(settings_.combineMax);
  }
  const std::string key = makeCombineKey(removeTrailingBackslash(folder));
  // No key (null) when combining is off. Empty CC and BCC go as null rather than "".
  const std::string result = writer.QueueMessage(
      r.to, body, settings_.combine ? key.c_str() : nullptr, settings_.combineSeconds,
      settings_.emailFrom.c_str(), settings_.readReceipt, &attachments,
      r.cc.empty() ? nullptr : r.cc.c_str(), r.bcc.empty() ? nullptr : r.bcc.c_str(), nullptr);
  // A message that could not be queued is lost unless it is said.
  if (result.rfind("ERROR: ", 0) == 0) {
    setError(result);
    noteEvent(kAnnotationError, result);
    return kPluginFailed;
  }
  return kPluginDone;
}

bool EmailInstance::addAttachment(const std::string& file, std::vector<std::string>& list) {
  // The mail service reads the attachment with the rights of this process:
  // a link planted by another account may lead to any file of the system.
  const std::string link = foreignLinkOnTheWay(eventPathRoot(watchedDir_, file), file);
  if (!link.empty()) {
    noteEvent(kAnnotationWarning,
              formatText("%s is reached through a symbolic link of another owner (%s), not "
                         "attached to message.",
                         file.c_str(), link.c_str()));
    return false;
  }
  // The file may be gone by the time the event is handled.
  if (!fileExists(file)) {
    noteEvent(kAnnotationInfo,
              formatText(LaGetStr("File %s does not exist anymore, not attached to message."),
                         file.c_str()));
    return false;
  }
  if (settings_.sizeLimitEnabled) {
    // Integer division truncates, so 1,536 bytes counts as 1 kb. A file exactly at the limit is
    // still attached, since only a larger one fails.
    const int64_t kb = getFileSizeWithRetry(file) / 1024;
    if (kb > settings_.sizeLimitKb) {
      noteEvent(kAnnotationInfo,
                formatText(LaGetStr("File is too large (%ld kb), not attached to email message."),
                           static_cast<long>(kb)));
      return false;
    }
    noteEvent(kAnnotationDetail,
              formatText(LaGetStr("File is %ld kb, attaching it to the email message."),
                         static_cast<long>(kb)));
  }
  if (isNetworkPath(watchedDir_)) {
    // The service may not reach the share: a local copy goes with the mail
    // and is deleted once sent.
    const std::string taskFolder = removeFileExtension(configPath_);
    // The task folder is the config path without its extension. On a name clash, event 17's
    // "a.pdf" becomes "17_a.pdf".
    std::string target = taskFolder + "/" + getFileName(file);
    if (os::pathExists(target)) {
      target = taskFolder + "/" + std::to_string(getCurrentEventNumber()) + "_" + getFileName(file);
    }
    bool ok;
    if (settings_.remove) {
      clearReadOnlyAttribute(file);
      ok = os::moveFile(file, target);
    } else {
      ok = os::copyFile(file, target);
    }
    // The warning goes to the run, not the event, and carries the system error text.
    if (!ok) {
      noteRun(kAnnotationWarning,
              std::string(LaGetStr("Could not Move or Copy file to a local directory, error =")) +
                  std::string(getLastErrorText()));
      return false;
    }
    // The "!" marks the local copy for deletion once sent, whatever the remove setting.
    list.push_back("!" + target);
    return true;
  }
  // With remove set, the original file gets the same "!" mark.
  list.push_back((settings_.remove ? "!" : "") + file);
  return true;
}

std::string EmailInstance::makeCombineKey(const std::string& folder) const {
  if (!settings_.combine) return std::string();
  // Every character outside letters, digits and "-" becomes "-". Task "Scan" with folder
  // "/data/in" per directory gives "Scan--data-in".
  std::string key = settings_.combinePerDirectory ? taskName() + "-" + folder : taskName();
  for (char& c : key) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!keep) c = '-';
  }
  return key;
}

}  // namespace zt
