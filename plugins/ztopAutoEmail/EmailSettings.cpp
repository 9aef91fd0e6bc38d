#include "plugins/ztopAutoEmail/EmailSettings.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "ztLib/MailQueueWriter.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr size_t kLongText = 1 << 20;

std::string withLineBreaks(const std::string& stored) { return replaceAll(stored, "~", "\r\n"); }

int32_t durationSeconds(const SettingsSection& s) {
  const int64_t duration = s.number(emailkeys::kCombineDuration);
  int64_t seconds;
  switch (s.number(emailkeys::kCombineDurationHMS)) {
    case 0:
      seconds = duration;
      break;
    case 2:
      seconds = duration * 3600;
      break;
    default:
      seconds = duration * 60;
      break;
  }
  // A period too long for the file name's field stays the longest it holds.
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t encodingForMethod(int32_t method) {
  switch (method) {
    case 0:
      return kMailEncodingQuotedPlain;
    case 1:
      return kMailEncodingQuoted8859;
    case 2:
      return kMailEncodingQuotedWin1252;
    case 3:
      return kMailEncodingQuotedWin1255;
    case 4:
      return kMailEncodingQuotedOff;
    default:
      return kMailEncodingUtf8;
  }
}

EmailSettings readEmailSettings(const SettingsSection& s) {
  using namespace emailkeys;
  EmailSettings e;
  e.attach = s.flag(kAttach);
  e.remove = s.flag(kRemove);
  e.variableCombinePeriod = s.number(kVariableCombinePeriod) != 0;
  e.combinePerDirectory = s.flag(kCombinePerDirectory);
  e.readReceipt = s.flag(kReadReceipt);
  static const int32_t kMethodSeconds[] = {10, 30, 60, 600, 1800, 3600, 10800};
  const int32_t method = s.number(kCombineMethod);
  if (method != 0) {
    // The older form; a value beyond the list has no period of its own, so
    // the newer keys give it.
    e.combine = true;
    e.combineSeconds = method >= 1 && method <= 7 ? kMethodSeconds[method - 1] : durationSeconds(s);
  } else if (s.flag(kCombineEnabled)) {
    e.combine = true;
    e.combineSeconds = durationSeconds(s);
  }
  // The service never lists a message to combine over no time: such a one
  // is sent at once.
  if (e.combine && e.combineSeconds <= 0) {
    e.combine = false;
    e.combineSeconds = 0;
  }
  e.combineMax = s.number(kCombineMax);
  e.encoding = encodingForMethod(s.number(kEncodingMethod));
  std::string body = withLineBreaks(s.text(kBody, kLongText));
  while (equalsNoCase(left(body, 7), "-attach")) {
    const size_t end = body.find("\r\n");
    const std::string line = body.substr(0, end);
    body = end == std::string::npos ? std::string() : body.substr(end + 2);
    const std::string path = trim(mid(line, 7));
    if (!path.empty()) e.attachments.push_back(path);
  }
  e.body = body;
  e.preMsg = withLineBreaks(s.text(kPreMsg, kLongText));
  e.postMsg = withLineBreaks(s.text(kPostMsg, kLongText));
  e.midMsg = s.number(kMidMsgSet) == 1 ? s.text(kMidMsg, kLongText) : std::string(22, '-');
  e.sizeLimitEnabled = s.flag(kSizeLimitEnabled);
  if (e.sizeLimitEnabled) e.sizeLimitKb = std::atoll(s.text(kSizeLimit).c_str());
  e.email = withLineBreaks(s.text(kEmail, kLongText));
  e.emailFrom = s.text(kEmailFrom, kLongText);
  e.subject = s.text(kSubject, kLongText);
  return e;
}

}  // namespace zt
