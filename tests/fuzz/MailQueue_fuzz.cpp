// Messages queued with outside text in every field (subject, addresses,
// attachment file names, body, combine key), then read back as the mail
// service reads the queue file: each field comes back as given, on its own
// line, and no text adds a recipient, an option or an attachment.
// Input: flags, NUL, subject, NUL, to, NUL, cc, NUL, bcc, NUL, from, NUL,
// combine key, NUL, attachment names (split at 0x01), NUL, body.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/os/processes/Executable.h"
#include "platform/os/system/DateTime.h"
#include "tests/fuzz/FuzzSupport.h"
#include "ztLib/MailQueueWriter.h"
#include "ztLib/Text.h"
#include "ztPostMan/MailFile.h"

namespace {

namespace fs = std::filesystem;

std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

const std::string& configDir() {
  static const std::string dir = [] {
    setenv("ZT_OBJECT_NAMESPACE", ("ztfuzz" + std::to_string(getpid())).c_str(), 1);
    const std::string d = zt::fuzz::scratchDir() + "cfg/";
    fs::create_directories(d);
    zt::os::setConfigDirectoryOverride(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string out = configDir() + "System.Mail/Out/";
  std::vector<std::string> in = zt::fuzz::splitInput(data, size, 9);
  const std::string flags = in[0] + std::string(2, '\0');
  const bool readReceipt = flags[0] & 1;
  const bool combine = flags[0] & 2;
  const bool withFrom = flags[0] & 4;
  const bool withCc = flags[0] & 8;
  const int seconds = static_cast<unsigned char>(flags[1]) * 7;
  const std::string& subject = in[1];
  const std::string& to = in[2];
  const std::string& cc = in[3];
  const std::string& bcc = in[4];
  const std::string& from = in[5];
  const std::string& key = in[6];
  // Callers build keys from task names; a name read as the name of a queued
  // combinable message begins with its key, and "ERROR: " is the error result.
  if (combine && key.rfind("ERROR: ", 0) == 0) return 0;
  const std::string& body = in[8];

  // Attachment names as files that exist, whatever they hold; a leading "!"
  // is the writer's own mark.
  const std::string attDir = zt::fuzz::scratchDir() + "att/";
  std::error_code ec;
  fs::remove_all(attDir, ec);
  fs::create_directories(attDir);
  std::vector<std::string> attachments;
  std::set<std::string> given;
  size_t from0 = 0;
  for (const std::string& all = in[7]; from0 <= all.size() && !all.empty();) {
    const size_t end = std::min(all.find('\x01', from0), all.size());
    std::string name = all.substr(from0, end - from0).substr(0, 100);
    from0 = end + 1;
    const bool marked = !name.empty() && name[0] == '!';
    if (marked) name.erase(0, 1);
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    if (name.empty() || name == "." || name == "..") continue;
    if (FILE* f = fopen((attDir + name).c_str(), "wb")) fclose(f);
    attachments.push_back((marked ? "!" : "") + attDir + name);
    given.insert(attachments.back());
  }

  zt::CMailQueueWriter writer(subject, zt::kMailEncodingUtf8);
  writer.SetMaxCombine(flags[1] & 7);
  writer.lockWaitMs = 1000;
  writer.fixedTimeout = combine;
  writer.useFixedNameTime = true;
  writer.fixedNameTime = zt::os::dateTimeFromLocal(2024, 3, 5, 7, 8, 9);
  const std::string name = writer.QueueMessage(to, body, combine ? key.c_str() : nullptr, seconds,
                                               withFrom ? from.c_str() : nullptr, readReceipt,
                                               attachments.empty() ? nullptr : &attachments,
                                               withCc ? cc.c_str() : nullptr, bcc.c_str(), nullptr);
  // Whatever the key, the message gets a name of the queue folder.
  if (name.rfind("ERROR: ", 0) == 0 || name.find('/') != std::string::npos) abort();

  zt::CMailFile mail(out + name);
  if (!mail.read()) abort();
  fs::remove(out + name, ec);

  if (mail.subject != zt::trim(oneLine(subject))) abort();
  if (mail.to != zt::normaliseAddressList(oneLine(to))) abort();
  if (mail.cc != zt::normaliseAddressList(withCc ? oneLine(cc) : std::string())) abort();
  if (mail.bcc != zt::normaliseAddressList(oneLine(bcc))) abort();
  if (mail.from != (withFrom ? zt::trim(oneLine(from)) : std::string())) abort();
  if (mail.readReceipt != readReceipt || mail.encoding != zt::kMailEncodingUtf8 ||
      mail.maxCombine != (flags[1] & 7) || mail.fixedTimeout != combine) {
    abort();
  }
  if (!mail.preText.empty() || !mail.postText.empty() || !mail.midText.empty()) abort();
  const std::string text = zt::trimLeft(body);
  if (mail.body.compare(0, text.size(), text) != 0) abort();
  // Every attached path is one that was given, whole.
  size_t at = 0;
  for (const std::string& list = mail.attachments; !list.empty() && at <= list.size();) {
    const size_t end = std::min(list.find(mail.pathDelimiter, at), list.size());
    const std::string piece = list.substr(at, end - at);
    // A closing delimiter is dropped by the service.
    if (!(piece.empty() && end == list.size()) && !given.count(piece)) abort();
    at = end + 1;
  }
  if (combine) {
    // The name's fields stay where the service looks for them.
    if (mail.combineSeconds() != seconds) abort();
    if (mail.fixedTimeoutExpired(zt::os::dateTimeFromLocal(2024, 3, 5, 7, 8, 8))) abort();
    if (!mail.fixedTimeoutExpired(zt::os::dateTimeFromLocal(2024, 3, 9, 7, 8, 9))) abort();
  }
  return 0;
}
