#pragma once

#include <string>

#include "platform/os/system/DateTime.h"

namespace zt {

// One mail queue file in memory: what the reader took from it, merged with
// others by the combiner and finished by the sender. One per message; owned
// and used by one thread.
class CMailFile {
 public:
  explicit CMailFile(const std::string& path) : path(path) {}
  virtual ~CMailFile() = default;

  // False when the file cannot be opened (last error set); a file that ends
  // early leaves the later fields empty.
  bool read();
  // Rewrites the file in place with the merged content: written whole under
  // a name no queue listing matches, then renamed over the file, so the old
  // content stays until the new one is complete. False (last error set) and
  // the file unchanged on failure.
  bool writeCombined();

  bool equalForCombine(const CMailFile& other) const;
  // The file name up to and including its first "_" ("" when there is none
  // after the first character).
  std::string namePrefix() const;
  // The integer between the first and second "_" of the file name (0: none).
  int combineSeconds() const;
  // Whether the combine period, counted from the date and time in the file
  // name, is over; false without "!-fixedtimeout1", true for a name that
  // cannot be taken apart.
  bool fixedTimeoutExpired(os::DateTime now) const;
  // Adds `other` to this message (its counter rises also when that fails).
  bool merge(const CMailFile& other);
  bool isFull() const;
  // The position after the opening body tag of an HTML body, or -1.
  int bodyStart() const;
  int attachmentCount() const;
  // Every "cid:message-root.$" becomes "cid:message-root.<attachment count>".
  void renumberContentIds();
  // Puts the pre and post texts around the body.
  void addPrePostTexts();

  std::string path;
  std::string preText;
  std::string postText;
  std::string midText;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;
  std::string attachments;
  char pathDelimiter = ';';
  std::string from;
  bool html = false;
  bool fixedTimeout = false;
  bool readReceipt = false;
  int encoding = 0;
  int maxCombine = 0;
  int curCombine = 1;

 private:
  bool readWhole();
  bool mergeText(const CMailFile& other);
  bool mergeHtml(const CMailFile& other);
  void mergeAttachments(const CMailFile& other);
};

// The address forms of queue files and settings: a ";"-separated list with
// every address in angle brackets, and one address in them.
std::string normaliseAddressList(const std::string& list);
std::string bracketAddress(const std::string& address);

}  // namespace zt
