#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/system/DateTime.h"

namespace zt::os {
class Mutex;
}

namespace zt {

// The "!-encoding" number of a queue file: how the mail service encodes the
// message.
enum MailEncoding : int32_t {
  kMailEncodingQuotedOff = 0,
  kMailEncodingQuotedPlain = 1,
  kMailEncodingQuoted8859 = 4,
  kMailEncodingQuotedWin1252 = 6,
  kMailEncodingQuotedWin1255 = 7,
  kMailEncodingUtf8 = 188,
};

// The label the e-mail settings show for an encoding ("QUOTED/OFF", ...,
// "UTF-8"); null for a number that is none of them.
const char* mailEncodingLabel(int32_t encoding);

// The mail service reads the file a path between two "@@@" marks of a body
// names into the body, with the rights of the queue file's owner. `text` with
// a blank put into every run of three "@", so that text from outside (a file
// name, an annotation) shows as it is and names no file.
std::string withoutInclusionMarks(std::string text);

// A subject with no line break as the subject line of a queue file: with a
// blank in front when it starts with "!-", which the reader takes for an
// option (it trims the blank away again).
std::string queueSubjectLine(const std::string& subject);

// The separator for a list of attachment paths: the first of ";+$@<>()="
// that occurs in none of them (";" for no paths, or when each occurs).
char choosePathDelimiter(const std::vector<std::string>& paths);

// Writes messages into the mail queue ("System.Mail/Out/" of the configuration
// directory) for the mail service to send: one whole file per message, or
// none. Writers of all processes serialise on one named mutex while they pick
// a name and write. Made per message or batch by its caller; one thread.
class CMailQueueWriter {
 public:
  CMailQueueWriter(const std::string& subject, int32_t encoding);
  virtual ~CMailQueueWriter();
  CMailQueueWriter(const CMailQueueWriter&) = delete;
  CMailQueueWriter& operator=(const CMailQueueWriter&) = delete;

  // Most messages the service merges into one combined mail (0: no limit).
  void SetMaxCombine(int32_t count) { maxCombine_ = count; }

  // Queues one message and returns the file name picked (without folder), or
  // "ERROR: " and the system error text when no whole file could be put in
  // place. Null pointers stand for "none". With a combine key the message is
  // one to combine (".ztmailcombine") for `combineSeconds`. With
  // `explicitPath` the file is written there, under the name still picked in
  // "Out". Attachments that are not existing files are named in the body.
  std::string QueueMessage(const std::string& to, const std::string& body, const char* combineKey,
                           int32_t combineSeconds, const char* from, bool readReceipt,
                           const std::vector<std::string>* attachments, const char* cc,
                           const char* bcc, const char* explicitPath);

  // Set by the callers that use them before queueing. "~" in the pre and post
  // texts stands for a line break.
  std::string preText;
  std::string postText;
  std::string midText;
  bool fixedTimeout = false;  // the combine period counts from the name's time
  bool useFixedNameTime = false;
  os::DateTime fixedNameTime;
  // How long it waits for the mail-queue mutex before it goes on without it;
  // tests shorten it.
  uint32_t lockWaitMs = 30000;

 private:
  std::string writeFile(const std::string& combineKey, bool combine, int32_t combineSeconds,
                        const char* explicitPath);
  std::string fileContent() const;

  std::unique_ptr<os::Mutex> mutex_;
  std::string subject_;
  std::string from_;
  std::string to_;
  std::string cc_;
  std::string bcc_;
  int32_t maxCombine_ = 0;
  bool readReceipt_ = false;
  int32_t encoding_;
  std::string attachments_;
  char pathDelimiter_ = ';';
  std::string body_;
};

}  // namespace zt
