#include "ztPostMan/PostMan.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/mail/SmtpSession.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/FileWatch.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/processes/Environment.h"
#include "platform/os/processes/Process.h"
#include "platform/os/processes/Service.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/Directories.h"
#include "ztLib/DirectoryListing.h"
#include "ztLib/FileState.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztLib/support/extdep.h"
#include "ztPostMan/MailCombiner.h"
#include "ztPostMan/MailFolders.h"
#include "ztPostMan/MailTransport.h"
#include "ztPostMan/Purger.h"
#include "ztPostMan/Report.h"
#include "ztPostMan/RetryFail.h"
#include "ztPostMan/SentRecord.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr char kServiceName[] = "ztPostMan";
constexpr char kStopEventName[] = "ztPostManStopService";
constexpr char kMarkerGlobal[] = "Global\\ostrZtPostManService";
constexpr char kMarkerLocal[] = "ostrZtPostManService";
// The stop event lives in shared memory and the change notification in a
// descriptor; the watch loop looks at both this often.
constexpr int kWatchSliceMs = 100;

void annotate(AnnotationLevel level, const char* text) {
  annotateRun(level, text, __FILE__, __LINE__);
}

uint32_t pauseMs(int code) {
  static const uint32_t kPauses[] = {0, 1000, 2000, 3000, 4000, 5000, 10000, 30000, 60000, 300000};
  return code >= 1 && code <= 9 ? kPauses[code] : 0;
}

// A sent message that could not be filed waits in "Out" under this
// extension, which no pass takes: neither a later pass nor a later start
// sends it again.
constexpr char kSentNotFiledExtension[] = "ztmailsent";

class ExtensionListing : public CDirectoryListing {
 public:
  ExtensionListing(const ListingRetries& retries, const char* extension)
      : CDirectoryListing(retries), extension_(extension) {}

 protected:
  bool AcceptEntry(const os::DirectoryEntry& entry) override {
    return toLowerAscii(getFileExtension(entry.name)) == extension_;
  }

 private:
  const char* extension_;
};

std::vector<std::string> listOutbox(const ListingRetries& retries,
                                    const char* extension = "ztmail") {
  ExtensionListing listing(retries, extension);
  listing.Scan(mailDirectory() + "Out", false, std::string("*.") + extension);
  return listing.files;
}

// Files a sent message as `name`: deleted or moved to "Sent".
bool fileSent(const MailSettings& s, const std::string& path, const std::string& name) {
  if (s.aftersend == 1) return removeMailFile(mailDirectory(), path);
  std::string filedAs;
  return fileUnderFreeName(mailDirectory(), path, mailDirectory() + "Sent/" + name, "", filedAs);
}

// A sent message that "Sent" did not take is set aside in "Out" (a rename in
// its folder, which needs no new space) or, where "Out" refuses that too,
// recorded as sent under its name; said either way. False when neither
// worked.
bool setAsideSent(const MailSettings& s, const std::string& path, const std::string& why,
                  SentRecord& record) {
  std::string asideAs;
  const bool aside = fileUnderFreeName(
      mailDirectory(), path, changeFileExtension(path, kSentNotFiledExtension), "", asideAs);
  bool recorded = false;
  std::string notRecorded;
  if (!aside) {
    os::FileInfo file;
    if (os::statPath(path, file)) {
      record.add(getFileName(path), file);
      recorded = record.save(true);
    }
    if (!recorded) notRecorded = trimRight(getLastErrorText());
  }
  const std::string filing = s.aftersend == 1 ? "deleted" : "moved to \"Sent\"";
  std::string outcome;
  if (aside) {
    outcome = "it stays in \"Out\" as " + getFileName(asideAs) + " and is not sent again";
  } else if (recorded) {
    outcome =
        "it stays in \"Out\", recorded as sent in " + record.path() + ", and is not sent again";
  } else {
    outcome = "it stays in \"Out\" and cannot be recorded as sent (" + record.path() + ": " +
              notRecorded +
              "): a later start may send it again, and nothing more is sent until it is recorded";
  }
  reportMessage(
      "ztPostMan",
      path + ": message sent, but it could not be " + filing + " (" + why + "); " + outcome, true,
      true);
  return aside || recorded;
}

// The messages of `files` recorded as sent are filed where that works now and
// left out of the pass either way; the record forgets those no longer in
// "Out". The sent ones this run could not record are recorded now if they can
// be.
void fileRecordedMessages(const MailSettings& s, OutboxState& state, SentRecord& record,
                          std::vector<std::string>& files) {
  state.recordedInOut.clear();
  for (const std::string& path : state.sentNotFiled) {
    os::FileInfo file;
    if (os::statPath(path, file)) record.add(getFileName(path), file);
  }
  if (record.empty()) return;
  std::vector<os::FileInfo> present;
  std::vector<std::string> toSend;
  for (const std::string& path : files) {
    os::FileInfo file;
    if (!os::statPath(path, file) || !record.contains(file)) {
      toSend.push_back(path);
      continue;
    }
    if (fileSent(s, path, getFileName(path))) {
      record.remove(file);
      state.sentNotFiled.erase(path);
      continue;
    }
    present.push_back(file);
    state.recordedInOut.insert(path);
  }
  // Only a folder that was listed tells what left it.
  if (os::isDirectory(mailDirectory() + "Out")) record.keepOnly(present);
  files = std::move(toSend);
}

// Files a message just sent, or sets it aside, or records it; one that none
// of these took stops the sending.
void fileJustSent(const MailSettings& s, OutboxState& state, SentRecord& record,
                  const std::string& path) {
  if (fileSent(s, path, getFileName(path))) return;
  createMailFolders();
  if (fileSent(s, path, getFileName(path))) return;
  const std::string why = trimRight(getLastErrorText());
  if (!setAsideSent(s, path, why, record)) {
    state.sentNotFiled.insert(path);
    state.cannotMark = true;
  } else if (os::pathExists(path)) {
    state.recordedInOut.insert(path);
  }
}

// What is sent must be marked when it cannot be filed: while the record
// cannot be written (its folder refuses changes, the disk is full), a message
// sent could go again at the next start, so none is sent. Said once each way.
bool canRecordSent(OutboxState& state, SentRecord& record) {
  if (record.save(record.changed())) {
    if (state.cannotMark) {
      reportMessage("ztPostMan",
                    "Sent messages can be recorded in " + record.path() + " again; sending goes on",
                    false, false);
    }
    state.cannotMark = false;
    return true;
  }
  if (!state.cannotMark) {
    reportMessage("ztPostMan",
                  "Sent messages cannot be recorded in " + record.path() + " (" +
                      trimRight(getLastErrorText()) +
                      "); nothing is sent from \"Out\" until they can be",
                  true, false);
  }
  state.cannotMark = true;
  return false;
}

// Files the messages set aside after sending, under their queue names.
void fileSetAsideMessages(const MailSettings& s, const ListingRetries& retries) {
  for (const std::string& path : listOutbox(retries, kSentNotFiledExtension)) {
    fileSent(s, path, changeFileExtension(getFileName(path), "ztmail"));
  }
}

std::string pidFile() { return mailDirectory() + "pid.txt"; }

void writePidFile() {
  if (!directoryExists(mailDirectory())) return;
  // Whoever may queue mail may write into this folder: a link or FIFO left
  // under the name is replaced, never written through or waited at, and the
  // file gets its shared rights as it is made rather than by name after.
  os::ReplaceOptions shared;
  shared.mode = static_cast<int>(readObjectSecurity().mode & 0666);
  shared.sync = false;
  os::replaceFileContent(
      pidFile(), formatText("PID=%ld\r\n", static_cast<long>(os::currentProcessId())), shared);
}

// The change notification on "Out": one watch for the whole loop, so that no
// change between two waits goes unseen; made anew when "Out" went away.
class OutboxWatch {
 public:
  // Watches from now on, so that what arrives during the first pass is seen.
  OutboxWatch(os::FileWatch& watch, uint32_t pollMs) : watch_(watch), pollMs_(pollMs) { arm(); }
  ~OutboxWatch() { watch_.remove(wd_); }

  // Waits for the stop event, a new ready file in "Out" or the poll
  // interval; false when the stop event ended it.
  bool waitForWork(os::Event& stop) {
    arm();
    bool work = false;
    for (uint32_t waited = 0; waited < pollMs_ && !work; waited += kWatchSliceMs) {
      if (stop.wait(0) == os::WaitStatus::kSignaled) return false;
      if (wd_ < 0) {
        // No notification to be had: the poll interval still passes on the
        // stop event.
        if (stop.wait(kWatchSliceMs) == os::WaitStatus::kSignaled) return false;
        continue;
      }
      std::vector<os::FileWatchEvent> events;
      const os::FileWatchWait r = watch_.wait(kWatchSliceMs, events);
      if (r == os::FileWatchWait::kStopSignal) {
        stop.set();
        return false;
      }
      for (const os::FileWatchEvent& e : events) {
        if (e.watchGone) wd_ = -1;
        if (e.overflow || e.watchGone ||
            (!e.isDirectory && toLowerAscii(getFileExtension(e.name)) == "ztmail")) {
          work = true;
        }
      }
    }
    return stop.wait(0) != os::WaitStatus::kSignaled;
  }

 private:
  void arm() {
    if (wd_ < 0 && watch_.isOpen()) wd_ = watch_.add(mailDirectory() + "Out");
  }

  os::FileWatch& watch_;
  const uint32_t pollMs_;
  int wd_ = -1;
};

}  // namespace

std::string mailDirectory() { return getConfigDirectory() + "System.Mail/"; }

void createMailFolders() {
  const std::string root = mailDirectory();
  for (const std::string& folder : {root, root + "Out/", root + "Sent/", root + "Fail/"}) {
    if (directoryExists(folder)) continue;
    std::string err;
    if (createDirectoryPath(folder, err)) grantSharedFileAccess(removeTrailingBackslash(folder));
  }
  const std::string readme = root + "readme.txt";
  if (!os::pathExists(readme)) {
    // Whoever may queue mail may write into this folder too: a link left
    // under the name, leading nowhere yet, would have the service make the
    // file it names. The file is put in place only where no name stands.
    os::ReplaceOptions once;
    once.replaceExisting = false;
    os::replaceFileContent(
        readme,
        os::withCrLf("These directories (Out, Sent and Fail), are used by the ztPostMan service.\n"
                     "Configure ztPostMan using the \"View\" -> \"Email Settings\" menu\n"
                     "of the Zentorra Control Center.\n"
                     "\n"),
        once);
  }
}

bool hasZtMailMessages(const std::set<std::string>& ignore, const ListingRetries& retries) {
  for (const std::string& path : listOutbox(retries)) {
    if (ignore.count(path)) continue;
    os::writeStandardOutput("hasZtMailMessages: found a ztmail message\n");
    return true;
  }
  return false;
}

std::string sentRecordPath() { return mailDirectory() + "sentinout.txt"; }

std::set<std::string> OutboxState::notFiled() const {
  std::set<std::string> out = sentNotFiled;
  out.insert(recordedInOut.begin(), recordedInOut.end());
  for (const auto& [path, noRetry] : failedNotFiled) out.insert(path);
  return out;
}

bool moveToFail(bool noRetry, const std::string& path) {
  const std::string target =
      mailDirectory() + "Fail/" + (noRetry ? "____" : "") + getFileName(path);
  // A "Fail" taken away while the service runs is made again.
  std::string filedAs;
  bool moved = fileUnderFreeName(mailDirectory(), path, target, "log", filedAs);
  if (!moved) {
    createMailFolders();
    moved = fileUnderFreeName(mailDirectory(), path, target, "log", filedAs);
  }
  if (!moved) return false;
  reportMessage("ztPostMan", path + ": message moved to \"Fail\"", false, true);
  const std::string log = changeFileExtension(path, "log");
  if (os::pathExists(log)) {
    os::moveFile(log, changeFileExtension(filedAs, "log"), mailFileMove(mailDirectory(), false));
  }
  return true;
}

void processMessagesInOutBox(PostManContext& ctx, OutboxState& state, RetryFail* retry) {
  if (ctx.wait(1000)) return;
  const MailSettings& s = ctx.settings;
  fileSetAsideMessages(s, ctx.pace.outboxListing);
  SentRecord record(sentRecordPath());
  record.load();
  std::vector<std::string> files = listOutbox(ctx.pace.outboxListing);
  fileRecordedMessages(s, state, record, files);
  os::writeStandardOutput(
      formatText("processMessagesInOutBox: %i messages found\n", static_cast<int>(files.size())));
  if (files.empty() || ctx.wait(0)) {
    if (record.changed()) record.save(true);
    return;
  }
  if (!canRecordSent(state, record)) return;
  const uint32_t pause = pauseMs(s.pausebetween);
  std::unique_ptr<CMailTransport> transport = makeTransport(ctx);
  bool noneDropped = true;
  bool deferred = false;

  for (const std::string& path : files) {
    // Sent already, and not even set aside: sending it again would flood
    // the recipients with copies.
    if (state.sentNotFiled.count(path)) {
      if (fileSent(s, path, getFileName(path)) || !os::pathExists(path)) {
        state.sentNotFiled.erase(path);
      }
      continue;
    }
    // Failed, and "Fail" would not take it: tried again on the server with
    // every pass, it would be refused over and over.
    if (const auto f = state.failedNotFiled.find(path); f != state.failedNotFiled.end()) {
      if (moveToFail(f->second, path) || !os::pathExists(path)) state.failedNotFiled.erase(f);
      continue;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - ctx.lastSend)
                             .count();
    const int64_t wait = static_cast<int64_t>(pause) - elapsed * 1000;
    if (wait > 0 && ctx.wait(static_cast<uint32_t>(wait))) break;
    if (wait <= 0 && ctx.wait(0)) break;

    bool noRetry = false;
    const bool sent = transport->sendMail(path, noRetry, false);
    // A stop ends the wait for the server; the message has not failed and
    // stays queued for the next start.
    const bool stopped = !sent && ctx.stopRequested();
    // A server not reached has not seen the message: this is none of its
    // tries, and it waits in "Out", as do the rest, for the next pass.
    deferred = !sent && !stopped && transport->serverNotReached();
    if (stopped) {
      reportMessage("ztPostMan", path + ": sending stopped, the message stays queued", false, true);
    } else if (deferred) {
      if (!state.serverAway) {
        reportMessage("ztPostMan",
                      "The mail server " + s.smtpserver +
                          " cannot be reached; the messages wait in \"Out\" until it can",
                      false, false);
      }
    } else if (sent) {
      fileJustSent(s, state, record, path);
    } else if (s.sendfails == 1) {
      noneDropped = false;
      removeMailFile(mailDirectory(), path);
      reportMessage("ztPostMan", path + ": message dropped", false, true);
    } else if (!moveToFail(noRetry, path)) {
      state.failedNotFiled[path] = noRetry;
      reportMessage("ztPostMan",
                    path + ": message could not be moved to \"Fail\" (" + getLastErrorText() +
                        "); it stays in \"Out\" and is not sent again",
                    true, true);
    }
    // The log of a message left waiting tells why.
    const std::string log = changeFileExtension(path, "log");
    if (!deferred && os::pathExists(log)) removeMailFile(mailDirectory(), log);
    // Only once the message is filed: the commit waits for whoever reads the
    // history, and a message sent but not yet filed goes again after a kill.
    pingTransaction();
    if (stopped || deferred || state.cannotMark) break;
    if (s.reconnect == 1) transport->disconnect();
  }
  state.serverAway = deferred;
  if (record.changed()) record.save(true);
  // Failed messages put back into "Out" now would only wait there too.
  if (noneDropped && !deferred && !state.cannotMark && retry) retry->signal();
}

namespace {

// Opens the service's own history, making it first where there is none.
void openMailHistory() {
  const std::string db = mailDirectory() + "history.db";
  if (!os::pathExists(db) && CreateDatabaseEx(db.c_str()) == 0) grantSharedFileAccess(db);
  // The service runs on without its history, but says so, as the host does.
  if (openDatabaseEx(db.c_str(), "System.Mail") != 0) {
    const std::string script = getInstallDirectory() + "newdatabase.sql";
    reportMessage("ztPostMan",
                  "Cannot open the history database of System.Mail, " + db +
                      (os::pathExists(script) ? std::string() : ": " + script + " is missing") +
                      "; no history is kept",
                  true, false);
  }
}

// The start-up once this instance is the one that runs: its settings, its
// folders and pid file, its history and run. False without mail settings.
bool startUp(PostManContext& ctx, bool service) {
  if (service) ctx.stop->wait(3000);
  if (!loadEmailSettings(false, ctx.settings)) return false;
  createMailFolders();
  writePidFile();
  openMailHistory();
  newRun();
  annotate(kAnnotationInfo, "starting up");
  purgeOldData();
  return true;
}

// Sends what "Out" holds, starts the retry and combine threads, then sends
// whatever arrives until the stop event.
void serveOutbox(PostManContext& ctx, OutboxWatch& outbox, OutboxState& state, RetryFail& retry,
                 MailCombiner& combiner) {
  os::Event& stop = *ctx.stop;
  pingTransaction();
  processMessagesInOutBox(ctx, state, &retry);
  if (stop.wait(0) != os::WaitStatus::kSignaled) {
    annotate(kAnnotationInfo, "starting background thread to retry failed messages");
    retry.start();
    annotate(kAnnotationInfo, "starting background thread to combine messages");
    combiner.start();
    trimWorkingSet();
    pingTransaction();
  }
  while (outbox.waitForWork(stop)) {
    if (!hasZtMailMessages(state.notFiled(), ctx.pace.outboxListing)) continue;
    // While the server is away, or what is sent cannot be recorded, the
    // next pass waits for the poll or a new message.
    do {
      processMessagesInOutBox(ctx, state, &retry);
    } while (!state.serverAway && !state.cannotMark &&
             stop.wait(200) != os::WaitStatus::kSignaled &&
             hasZtMailMessages(state.notFiled(), ctx.pace.outboxListing));
  }
}

// The service's work between start-up and stop: the purge, retry and combine
// threads beside the outbox loop, all stopped and joined at the end.
void serve(PostManContext& ctx, os::FileWatch& watch, bool service) {
  const MailSettings& s = ctx.settings;
  os::Event* stopEvent = ctx.stop;
  Purger purger(mailDirectory(), s.afterfailremove, s.aftersendremove, stopEvent);
  RetryFail retry(mailDirectory(), s.retryfail != 0, s.autoretry == 1);
  MailCombiner combiner(5, mailDirectory() + "Out", stopEvent);

  annotate(kAnnotationInfo, "starting background thread to purge old messages");
  purger.start();
  if (service) {
    annotate(kAnnotationInfo,
             "waiting 30 seconds before starting to monitor for new email messages.");
    if (stopEvent->wait(30000) == os::WaitStatus::kSignaled) return;
  }
  OutboxState state;
  OutboxWatch outbox(watch, ctx.pace.pollMs);
  serveOutbox(ctx, outbox, state, retry, combiner);
  combiner.stop();
  retry.stop();
  purger.stop();
  combiner.join();
  retry.join();
  purger.join();
}

}  // namespace

namespace {

// A whole number of milliseconds from the environment; `fallback` when unset
// or not one.
uint32_t millisecondsFromEnvironment(const char* name, uint32_t fallback) {
  std::string text;
  if (!os::getEnvironmentVariable(name, text) || text.empty()) return fallback;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(text.c_str(), &end, 10);
  return *end == '\0' && ms <= 3600000 ? static_cast<uint32_t>(ms) : fallback;
}

}  // namespace

PostManPace paceFromEnvironment() {
  PostManPace pace;
  pace.pollMs = millisecondsFromEnvironment("ZT_POSTMAN_POLL_MS", pace.pollMs);
  pace.outboxListing.waitMs = static_cast<int>(millisecondsFromEnvironment(
      "ZT_POSTMAN_LISTING_WAIT_MS", static_cast<uint32_t>(pace.outboxListing.waitMs)));
  return pace;
}

int runPostMan(bool service, const PostManPace& pace) {
  PostManContext ctx;
  ctx.pace = pace;
  // First of all, so that a stop signal that comes once the pid file is
  // there waits for the loop instead of ending the process half-way.
  os::FileWatch watch;
  mail::mailGlobalInit();
  const os::ObjectSecurity* security = getNullDaclSecurityAttributes();
  auto markerGlobal = os::Mutex::create(kMarkerGlobal, security);
  auto markerLocal = os::Mutex::create(kMarkerLocal, security);
  ctx.lastSend = std::chrono::steady_clock::now() - std::chrono::hours(1);

  std::unique_ptr<os::Event> stop = createNamedEvent(kStopEventName, false);
  if (!stop) {
    os::writeStandardError(std::string(getLastErrorText()) + "\n");
    reportMessage("ztPostMan", "Could not start postman service", true, false);
    mail::mailGlobalRelease();
    return 1;
  }
  // Written only once this instance is the one that runs, so a second start
  // never takes the running service's pid file away.
  writePidFile();
  ctx.stop = stop.get();
  initContextWaits(ctx);
  // SIGTERM (the service manager's stop) and SIGINT set the stop event.
  os::Event* stopEvent = stop.get();
  watch.watchForStopSignals([stopEvent] { stopEvent->set(); });

  auto finish = [&](int result) {
    watch.endStopSignalWatch();
    stop.reset();
    mail::mailGlobalRelease();
    os::removeFile(pidFile());
    return result;
  };

  if (!startUp(ctx, service)) return finish(4);
  serve(ctx, watch, service);
  endRun();
  closeDatabase();
  return finish(0);
}

int sendDirect(const std::string& file) {
  PostManContext ctx;
  mail::mailGlobalInit();
  ctx.lastSend = std::chrono::steady_clock::now() - std::chrono::hours(1);
  // While the service runs it owns the event; this send goes on without one.
  std::unique_ptr<os::Event> stop = createNamedEvent(kStopEventName, false);
  ctx.stop = stop.get();
  initContextWaits(ctx);
  int result = 4;
  if (loadEmailSettings(true, ctx.settings)) {
    std::unique_ptr<CMailTransport> transport = makeTransport(ctx);
    bool noRetry = false;
    result = transport->sendMail(file, noRetry, true) ? 0 : 1;
  }
  stop.reset();
  mail::mailGlobalRelease();
  return result;
}

int installPostManService(bool startAfter) {
  std::string program = getInstallDirectory() + kServiceName;
  // Exit 4 (no mail settings) ends the same way however often it is
  // started. The service reads, and for "!" entries deletes, the files a
  // queue names wherever that queue file's owner may, home folders and /tmp
  // too, and may run its history's alert command: only hardening that takes
  // none of that away is switched on (no private or read-only file systems,
  // no private /dev, whose /dev/shm holds the stop event others look for).
  const std::vector<std::string> unitSettings = {
      "RestartPreventExitStatus=4", "NoNewPrivileges=yes",  "ProtectKernelTunables=yes",
      "ProtectControlGroups=yes",   "RestrictRealtime=yes", "RestrictSUIDSGID=yes",
      "LockPersonality=yes"};
  if (!os::installServiceUnit(kServiceName, LaGetStr("Zentorra's email sender"), program,
                              unitSettings)) {
    os::writeStandardError(formatText("CreateService: %s\n", getLastErrorText()));
    return 1;
  }
  std::string error;
  if (!os::runServiceManager({"daemon-reload"}, error) ||
      !os::runServiceManager({"enable", std::string(kServiceName) + ".service"}, error)) {
    os::writeStandardError(formatText("OpenSCManager: %s\n", error.c_str()));
    return 1;
  }
  if (startAfter) startPostManService();
  return 0;
}

int startPostManService() {
  if (!os::serviceUnitExists(kServiceName)) {
    os::setLastError(os::kErrorServiceDoesNotExist);
    os::writeStandardError(formatText("OpenService fails!\n%s\n", getLastErrorText()));
    return 1;
  }
  std::string error;
  if (!os::runServiceManager({"start", std::string(kServiceName) + ".service"}, error)) {
    os::writeStandardError(formatText("StartService fails!\n%s\n", error.c_str()));
    return 1;
  }
  os::writeStandardOutput("Service Started\n");
  return 0;
}

int stopPostManService() {
  if (!namedEventExists(kStopEventName)) {
    os::writeStandardOutput("service not running\n");
    return 0;
  }
  os::writeStandardOutput("requesting the service to stop\n");
  std::unique_ptr<os::Event> stop = createNamedEvent(kStopEventName, true);
  if (!stop) {
    os::writeStandardError(formatText("Fail to open event\n%s\n", getLastErrorText()));
    return 1;
  }
  stop->set();
  return 0;
}

int uninstallPostManService() {
  stopPostManService();
  if (!os::serviceUnitExists(kServiceName)) {
    os::setLastError(os::kErrorServiceDoesNotExist);
    os::writeStandardError(formatText("OpenService fails!\n%s\n", getLastErrorText()));
    return 1;
  }
  std::string error;
  if (!os::runServiceManager({"disable", std::string(kServiceName) + ".service"}, error) ||
      !os::removeServiceUnit(kServiceName) || !os::runServiceManager({"daemon-reload"}, error)) {
    if (error.empty()) error = getLastErrorText();
    os::writeStandardError(formatText("DeleteService fails!\n%s\n", error.c_str()));
    return 1;
  }
  os::writeStandardOutput("Service Removed\n");
  return 0;
}

int serviceMain(const PostManPace& pace) {
  if (!os::startedByServiceManager()) {
    os::setLastError(os::kErrorFailedServiceControllerConnect);
    os::writeStandardError(std::string(getLastErrorText()) + "\n");
    return 1;
  }
  os::notifyServiceManager("STATUS=start pending");
  os::notifyServiceManager("READY=1\nSTATUS=running");
  const int result = runPostMan(true, pace);
  os::notifyServiceManager(formatText("STOPPING=1\nSTATUS=stopped\nEXIT_STATUS=%d", result));
  return result;
}

}  // namespace zt
