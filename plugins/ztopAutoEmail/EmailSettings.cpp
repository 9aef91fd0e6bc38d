/*
 * Reads the e-mail plug-in's INI section into the stored settings the dialog edits, writes them
 * back, and derives the settings used at run time. In the file, "~" stands for a line break; in
 * memory, texts carry CR LF. Reading also accepts an older single combine-method key, and writing
 * deletes it. emailSettingsToUse turns the combine period into seconds, maps the encoding choice,
 * and moves leading "-attach" lines of the body into the attachment list.
 */
#include "plugins/ztopAutoEmail/EmailSettings.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/la/Localisation.h"
#include "platform/os/files/Profile.h"
#include "ztLib/MailQueueWriter.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

constexpr size_t kLongText = 1 << 20;

std::string withLineBreaks(const std::string& stored) { return replaceAll(stored, "~", "\r\n"); }

// CR LF is replaced first, so it becomes one "~" rather than two. "a\r\nb\nc" becomes "a~b~c".
std::string withTildes(const std::string& text) {
  return replaceAll(replaceAll(replaceAll(text, "\r\n", "~"), "\r", "~"), "\n", "~");
}

// A dialog's own defaults are shown to the user, so translated.
std::string shownText(const SettingsSection& s, const SettingKey& key) {
  // Translated only when the section uses dialog defaults and the key has one.
  if (s.defaults() == SettingDefaults::kDialog && key.dialogDef) {
    return s.text(key.key, LaGetStr(key.dialogDef), kLongText);
  }
  return s.text(key, kLongText);
}

CombineFields readCombineFields(const SettingsSection& s) {
  using namespace emailkeys;
  CombineFields c;
  // Unit 0 is seconds and 2 is hours; periodSeconds treats any other value as minutes.
  c.unit = s.number(kCombineDurationHMS);
  c.period = s.number(kCombineDuration);
  // Any non-zero older key turns combining on. Method 4, for example, becomes 10 of unit 1
  // (minutes).
  const int32_t method = s.number(kCombineMethod);
  if (method != 0) {
    // The older key: its periods in the units of the newer ones; a value
    // beyond the list keeps the newer keys' period.
    static const struct {
      int32_t period;
      int32_t unit;
    } kMethods[] = {{10, 0}, {30, 0}, {1, 1}, {10, 1}, {30, 1}, {1, 2}, {3, 2}};
    c.enabled = true;
    if (method >= 1 && method <= 7) {
      c.period = kMethods[method - 1].period;
      c.unit = kMethods[method - 1].unit;
    }
  } else {
    c.enabled = s.flag(kCombineEnabled);
  }
  c.maximum = s.number(kCombineMax);
  c.variablePeriod = s.number(kVariableCombinePeriod) != 0;
  c.perDirectory = s.flag(kCombinePerDirectory);
  c.preMsg = withLineBreaks(s.text(kPreMsg, kLongText));
  c.postMsg = withLineBreaks(s.text(kPostMsg, kLongText));
  // The middle text keeps its "~" as stored, unlike the pre and post texts.
  c.midMsg = s.text(kMidMsg, kLongText);
  return c;
}

int32_t periodSeconds(const CombineFields& c) {
  // Works in 64 bits so a period of hours cannot overflow before the clamp. Period 3 in unit 2
  // gives 10,800 seconds.
  const int64_t period = c.period;
  int64_t seconds;
  switch (c.unit) {
    case 0:
      seconds = period;
      break;
    case 2:
      seconds = period * 3600;
      break;
    default:
      seconds = period * 60;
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
      // Any value outside 0 to 4, negatives included, selects UTF-8.
      return kMailEncodingUtf8;
  }
}

EmailStoredSettings readEmailStoredSettings(const SettingsSection& s) {
  using namespace emailkeys;
  EmailStoredSettings e;
  e.email = withLineBreaks(shownText(s, kEmail));
  e.emailFrom = s.text(kEmailFrom, kLongText);
  e.subject = s.text(kSubject, kLongText);
  e.body = withLineBreaks(shownText(s, kBody));
  e.readReceipt = s.flag(kReadReceipt);
  e.attach = s.flag(kAttach);
  e.remove = s.flag(kRemove);
  e.sizeLimitEnabled = s.flag(kSizeLimitEnabled);
  // Read only when the limit is on; otherwise sizeLimit keeps its default. Text that is not a
  // number reads as 0.
  if (e.sizeLimitEnabled) e.sizeLimit = std::atoll(s.text(kSizeLimit).c_str());
  e.encodingMethod = s.number(kEncodingMethod);
  e.midMsgSet = s.number(kMidMsgSet);
  e.combine = readCombineFields(s);
  return e;
}

bool writeEmailStoredSettings(const SettingsSection& s, const EmailStoredSettings& e) {
  using namespace emailkeys;
  const CombineFields& c = e.combine;
  // One pass: the blank lines of the field leave no empty recipient.
  const std::string recipients = replaceAll(withTildes(e.email), "~~", "~");
  // The separator written is the one used.
  return s.writeFlag(kSizeLimitEnabled, e.sizeLimitEnabled) &&
         s.writeFlag(kReadReceipt, e.readReceipt) && s.writeFlag(kAttach, e.attach) &&
         s.writeFlag(kRemove, e.remove) && s.writeFlag(kVariableCombinePeriod, c.variablePeriod) &&
         s.writeFlag(kCombinePerDirectory, c.perDirectory) &&
         s.writeFlag(kCombineEnabled, c.enabled) &&
         s.write(kSizeLimit, std::to_string(e.sizeLimit)) &&
         os::deleteProfileKey(s.file(), s.section(), kCombineMethod.key) &&
         s.writeNumber(kCombineMax, c.maximum) && s.writeNumber(kCombineDurationHMS, c.unit) &&
         s.writeNumber(kCombineDuration, c.period) &&
         s.writeNumber(kEncodingMethod, e.encodingMethod) && s.write(kBody, withTildes(e.body)) &&
         s.write(kPreMsg, withTildes(c.preMsg)) && s.write(kPostMsg, withTildes(c.postMsg)) &&
         s.write(kEmail, recipients) && s.write(kEmailFrom, e.emailFrom) &&
         s.write(kSubject, e.subject) && s.write(kMidMsg, c.midMsg) && s.writeNumber(kMidMsgSet, 1);
}

EmailSettings emailSettingsToUse(const EmailStoredSettings& stored) {
  const CombineFields& c = stored.combine;
  EmailSettings e;
  e.attach = stored.attach;
  e.remove = stored.remove;
  e.variableCombinePeriod = c.variablePeriod;
  e.combinePerDirectory = c.perDirectory;
  e.readReceipt = stored.readReceipt;
  // The service never lists a message to combine over no time: such a one
  // is sent at once.
  e.combineSeconds = c.enabled ? periodSeconds(c) : 0;
  e.combine = e.combineSeconds > 0;
  if (!e.combine) e.combineSeconds = 0;
  e.combineMax = c.maximum;
  e.encoding = encodingForMethod(stored.encodingMethod);
  std::string body = stored.body;
  // Takes "-attach" lines from the start of the body, ignoring case, until the first other line.
  // "-attach /tmp/a.txt\r\nHi" yields the attachment "/tmp/a.txt" and the body "Hi". A line with
  // no path is dropped.
  while (equalsNoCase(left(body, 7), "-attach")) {
    const size_t end = body.find("\r\n");
    const std::string line = body.substr(0, end);
    body = end == std::string::npos ? std::string() : body.substr(end + 2);
    const std::string path = trim(mid(line, 7));
    if (!path.empty()) e.attachments.push_back(path);
  }
  e.body = body;
  e.preMsg = c.preMsg;
  e.postMsg = c.postMsg;
  // Unless the flag is exactly 1, the middle text is 22 dashes.
  e.midMsg = stored.midMsgSet == 1 ? c.midMsg : std::string(22, '-');
  e.sizeLimitEnabled = stored.sizeLimitEnabled;
  // addAttachment compares this value with the file's size in kb.
  e.sizeLimitKb = stored.sizeLimit;
  e.email = stored.email;
  e.emailFrom = stored.emailFrom;
  e.subject = stored.subject;
  return e;
}

EmailSettings readEmailSettings(const SettingsSection& s) {
  return emailSettingsToUse(readEmailStoredSettings(s));
}

}  // namespace zt
