#pragma once

#include <map>
#include <set>
#include <string>

#include "ztPostMan/MailSettings.h"

namespace zt {

class RetryFail;

// The mail service: its life, the outbox pass, filing, direct sending and
// service control. Everything here runs on the main thread.

// The whole life of the service (`service`) or of "-run": 0, 1 (another
// instance runs) or 4 (settings missing).
int runPostMan(bool service, const PostManPace& pace = {});
// The pace a test asks for in the environment: ZT_POSTMAN_POLL_MS and
// ZT_POSTMAN_LISTING_WAIT_MS (milliseconds, for tests); the service's own
// where they are not set.
PostManPace paceFromEnvironment();
// "-2": sends one file with the settings named by ZTP_SETTINGS: 0 sent, 1
// not, 4 settings missing. The file stays where it is.
int sendDirect(const std::string& file);

// "System.Mail/" of the configuration directory.
std::string mailDirectory();
void createMailFolders();
// Whether "Out" holds a ".ztmail" file (other than those in `ignore`).
bool hasZtMailMessages(const std::set<std::string>& ignore = {},
                       const ListingRetries& retries = {});

// One outbox pass: sends every ".ztmail" file of "Out" and files it away. A
// sent message that "Sent" does not take is set aside in "Out" under a name
// no pass takes and filed by a later pass; one that cannot even be set aside
// (an "Out" that refuses changes) stays under its name, recorded as sent in
// a file beside "Out" that later passes and starts read. A failed one that
// "Fail" does not take is remembered and only filed again, never sent again.
// A pass that cannot reach the server ends there and leaves the rest in
// "Out"; so does one that could not mark what it sends, and until it can,
// nothing more is sent.
struct OutboxState {
  std::set<std::string> sentNotFiled;
  std::map<std::string, bool> failedNotFiled;  // with its noRetry
  bool serverAway = false;                     // the last pass did not reach the server
  bool cannotMark = false;                     // the record of sent messages cannot be written
  std::set<std::string> recordedInOut;         // recorded as sent, still in "Out"
  std::set<std::string> notFiled() const;
};

// The record of the messages sent that stay in "Out" (see above).
std::string sentRecordPath();
void processMessagesInOutBox(PostManContext& ctx, OutboxState& state, RetryFail* retry);
// Files a failed message (and its ".log") under "Fail"; false when it stays.
bool moveToFail(bool noRetry, const std::string& path);

// Service control through the service manager: 0 done, 1 failed.
int installPostManService(bool startAfter);
int startPostManService();
int stopPostManService();
int uninstallPostManService();

// The service entry under the service manager; its result is the exit code.
int serviceMain(const PostManPace& pace = {});

}  // namespace zt
