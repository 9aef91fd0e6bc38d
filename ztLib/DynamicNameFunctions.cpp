#include "ztLib/DynamicNameFunctions.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/processes/Environment.h"
#include "platform/os/processes/Module.h"
#include "platform/os/processes/ModuleLifetime.h"
#include "platform/os/processes/Process.h"
#include "platform/os/system/Utf8.h"
#include "ztLib/Directories.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/FileState.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskEnvironment.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {

namespace {

constexpr const char kSequenceMutexName[] = "ostrztsequencemutex";
constexpr size_t kMaxScriptAnswerBytes = 1199;
constexpr size_t kResolverBufferBytes = 4096;
constexpr size_t kMaxEnvironmentValue = 1023;

std::mutex& notifierMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& notifier() {
  static std::function<void(const std::string&)> n;
  return n;
}

// Code points of UTF-8 text, so that no function splits a sequence.
std::vector<std::string> codePoints(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const size_t len = os::utf8CodePointLength(s, i);
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, size_t first, size_t last) {
  std::string out;
  for (size_t i = first; i < last && i < parts.size(); ++i) out += parts[i];
  return out;
}

// Leading and trailing white space removed, then the leading digits (with a
// sign) as decimal; text without digits, or out of range, counts as 0.
int64_t numberArgument(const std::string& text) {
  const std::string t = trim(text);
  const char* p = t.c_str();
  const char* end = p + t.size();
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  // from_chars takes a "-" but no "+", and no sign after a "+".
  if (p < end && *p == '+') {
    ++p;
    if (p < end && *p == '-') return 0;
  }
  int64_t v = 0;
  if (std::from_chars(p, end, v).ec != std::errc()) return 0;
  return v;
}

// The argument text split at its first `commas` commas; false when it has
// fewer. The last part keeps any further commas.
bool splitArguments(const std::string& args, size_t commas, std::vector<std::string>& parts) {
  parts.clear();
  size_t start = 0;
  for (size_t i = 0; i < commas; ++i) {
    const size_t comma = args.find(',', start);
    if (comma == std::string::npos) return false;
    parts.push_back(args.substr(start, comma - start));
    start = comma + 1;
  }
  parts.push_back(args.substr(start));
  return true;
}

std::string titleCase(const std::string& text) {
  std::vector<std::string> cps = codePoints(toLowerUnicode(text));
  bool start = true;
  for (std::string& cp : cps) {
    if (start) cp = toUpperUnicode(cp);
    start = cp.size() == 1 && std::strchr(" \t\r\n\v\f", cp[0]) != nullptr;
  }
  return join(cps, 0, cps.size());
}

// The 15-bit generator of the Windows C runtime (0..32767), seeded anew at
// each use from the millisecond clock, so the spread of results is the one
// users know.
int randomValue() {
  uint32_t state = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool isScriptName(const std::string& name) {
  for (const char* suffix : {".sh", ".bat", ".cmd"}) {
    if (endsWithNoCase(name, suffix)) return true;
  }
  return false;
}

// A module or script name from a template must stay in the resolvers folder.
bool isPlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

// At most `maxBytes` bytes of `path`, as they are.
bool readFilePrefix(const std::string& path, size_t maxBytes, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(maxBytes, '\0');
  in.read(out.data(), static_cast<std::streamsize>(maxBytes));
  out.resize(static_cast<size_t>(in.gcount()));
  return true;
}

// The first bytes of the regular file `name` of the open folder `folder`,
// the name itself: a link there is not read through, a FIFO not waited at.
bool readCounterPrefix(int folder, const std::string& name, std::string& out) {
  os::NameKind kind;
  const os::UniqueFd fd = os::openOwnFileForReadingIn(folder, name, kind);
  if (!fd.valid()) return false;
  char buffer[99];
  size_t got = 0;
  if (!os::readSome(fd.get(), buffer, sizeof buffer, got)) return false;
  out.assign(buffer, got);
  return true;
}

// The process environment's value of `name`, read under the environment's lock.
bool environmentValue(const std::string& name, std::string& value) {
  return !name.empty() && os::getEnvironmentVariable(name, value);
}

// The event's ZT_* variables for a started script.
os::EnvironmentValues eventEnvironment(const std::string& taskName, int64_t runNumber,
                                       int64_t eventNumber, const std::string& monitoredDir,
                                       const std::string& filePath, const std::string* oldPath,
                                       const std::string& eventCode) {
  CTaskEnvironment environment(taskName, runNumber);
  if (oldPath) {
    environment.SetRenameVariables(monitoredDir, eventCode, filePath, *oldPath, eventNumber);
  } else if (!filePath.empty()) {
    environment.SetFileVariables(monitoredDir, eventCode, filePath, eventNumber);
  } else {
    environment.SetCommonVariables(monitoredDir, eventCode);
  }
  return environment.values();
}

using ResolveFunction = void (*)(const char*, char*);

// Modules loaded by this module (each plug-in, and each private copy of one,
// has its own list), by path; kept while the process ends, closed when the
// module that loaded them is unloaded.
// Guarded by its mutex: resolutions run on several threads at once.
struct LoadedModules {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<os::Module>> modules;
};
LoadedModules& loadedModules() {
  static const os::ModuleLifetime<LoadedModules> list;
  return *list;
}

}  // namespace

void setSampleErrorNotifier(std::function<void(const std::string&)> n) {
  std::lock_guard<std::mutex> lock(notifierMutex());
  notifier() = std::move(n);
}

std::string filterScriptResultPath(const std::string& taskName, int64_t runNumber,
                                   int64_t eventNumber, bool sampleMode) {
  return getConfigDirectory() + taskName + (sampleMode ? "_" : "/") +
         formatText("filterscript_%" PRId64 "_%" PRId64 ".txt", runNumber, eventNumber);
}

EventCommandResult runEventCommand(const EventCommand& c) {
  EventCommandResult r;
  r.resultFile = filterScriptResultPath(c.taskName, c.runNumber, c.eventNumber, c.sampleMode);
  os::EnvironmentValues vars = eventEnvironment(c.taskName, c.runNumber, c.eventNumber,
                                                c.monitoredDir, c.filePath, c.oldPath, c.eventCode);
  vars.emplace_back("ZT_FILTERRESULT", r.resultFile);
  vars.emplace_back("ZT_RESULTFILE", r.resultFile);
  vars.emplace_back("ZT_CALLEDFROMSETUP", c.sampleMode ? "Y" : "N");
  vars.insert(vars.end(), c.extra.begin(), c.extra.end());

  // Hidden console: no standard streams of the host's.
  os::ChildProcess::Options options;
  options.nullStandardStreams = true;
  options.closeOtherDescriptors = true;
  options.newSession = c.endOnTimeout;
  auto child = os::ChildProcess::start(c.argv, os::environmentWith(vars), options);
  if (!child) {
    r.text = getLastErrorText();
    return r;
  }
  if (child->wait(c.timeoutMs) != os::WaitStatus::kSignaled) {
    // Left running, the handle reaps it later; ended, no late writer drops
    // its answer where the next command of the event looks.
    if (c.endOnTimeout) {
      child->signalGroup(os::kKillSignal);
      child->wait(os::kInfinite);
    }
    r.end = EventCommandEnd::kTimedOut;
    return r;
  }
  r.exitCode = child->exitCode();
  if (r.exitCode != 0) {
    r.end = EventCommandEnd::kFailed;
    return r;
  }
  std::string answer;
  if (!readFilePrefix(r.resultFile, c.maxAnswerBytes, answer)) {
    r.end = EventCommandEnd::kNoAnswer;
    return r;
  }
  os::removeFile(r.resultFile);
  r.text = trim(answer);
  r.end = EventCommandEnd::kAnswered;
  return r;
}

bool RunFilterScript(const std::string& script, const std::string& taskName, int64_t runNumber,
                     int64_t eventNumber, const std::string& monitoredDir,
                     const std::string& filePath, const std::string* oldPath,
                     const std::string& eventCode, bool sampleMode, std::string& out,
                     uint32_t timeoutMs) {
  EventCommand c;
  // The script is one argument of the interpreter: a blank in its path needs
  // no quotes.
  c.argv = {os::commandInterpreter(), script};
  c.taskName = taskName;
  c.runNumber = runNumber;
  c.eventNumber = eventNumber;
  c.monitoredDir = monitoredDir;
  c.filePath = filePath;
  c.oldPath = oldPath;
  c.eventCode = eventCode;
  c.sampleMode = sampleMode;
  c.timeoutMs = timeoutMs;
  c.maxAnswerBytes = kMaxScriptAnswerBytes;
  const EventCommandResult r = runEventCommand(c);
  switch (r.end) {
    case EventCommandEnd::kAnswered:
      out = r.text;
      return true;
    case EventCommandEnd::kNotStarted:
      out = r.text;
      return false;
    default:
      out = r.resultFile + ": Not Found";
      return false;
  }
}

std::string NextSequenceNumber(const std::string& file, bool sampleMode) {
  auto mutex = os::Mutex::create(kSequenceMutexName, getNullDaclSecurityAttributes());
  if (!mutex) return std::string();
  const os::WaitStatus got = mutex->lock(os::kInfinite);
  if (got == os::WaitStatus::kAbandoned) {
    // The last holder died half-way; the counter file itself is never half
    // written, so it can be read as it is.
  } else if (got != os::WaitStatus::kSignaled) {
    return std::string();
  }
  // The counter's folder may be one that other accounts write into: it is
  // opened once, through no link of another owner, and the counter is read
  // and written there by its own name, so that neither a folder swapped for
  // a link meanwhile nor a link or FIFO planted at the name leads the root
  // host's counter anywhere, or holds every task's counters at the FIFO.
  std::string name;
  const os::UniqueFd folder(
      os::openFolderOfBelow(os::folderOfPath(file), os::fileNameOfPath(file), name));
  int64_t last = 0;
  std::string content;
  if (folder.valid() && readCounterPrefix(folder.get(), name, content)) {
    last = numberArgument(content.substr(0, content.find_first_of("\r\n")));
  }
  // After the largest value the counter starts again at 1, as it does after
  // a value too large to read.
  const std::string next =
      formatText("%" PRId64, last == std::numeric_limits<int64_t>::max() ? 1 : last + 1);
  // Written beside and renamed over the old value (or what was planted at
  // its name): a crash in between keeps the old value instead of an empty
  // file that restarts at 1. A file that cannot be written is passed over.
  if (!sampleMode && folder.valid()) os::replaceFileContentIn(folder.get(), name, next);
  mutex->unlock();
  return next;
}

bool callResolverModule(const std::string& module, const std::string& parameter, std::string& out) {
  if (!isPlainName(module)) return false;
  const std::string path = getResolversDirectory() + module;
  ResolveFunction resolve = nullptr;
  {
    LoadedModules& list = loadedModules();
    std::lock_guard<std::mutex> lock(list.mutex);
    auto it = list.modules.find(path);
    if (it == list.modules.end()) {
      auto loaded = std::make_unique<os::Module>();
      if (!loaded->open(path)) return false;
      it = list.modules.emplace(path, std::move(loaded)).first;
    }
    resolve = reinterpret_cast<ResolveFunction>(it->second->symbol("resolve"));
  }
  if (!resolve) return false;
  std::vector<char> buffer(kResolverBufferBytes, '\0');
  resolve(parameter.c_str(), buffer.data());
  buffer.back() = '\0';
  out = buffer.data();
  return true;
}

namespace {

// What a function of a template may use besides its arguments: the event,
// for {code{...}} scripts and {sequence{...}} counters, and the explanation.
struct FunctionContext {
  const std::string& taskName;
  int64_t runNumber;
  int64_t eventNumber;
  const std::string& monitoredDir;
  const std::string& filePath;
  const std::string* oldPath;
  const std::string& eventCode;
  bool sampleMode;
  uint32_t scriptTimeoutMs;
  const std::string& indent;
  std::string& explanation;
};

using FunctionArgs = std::vector<std::string>;

bool resolveCode(const FunctionArgs& args, const FunctionContext& c, std::string& result) {
  const std::string module = restoreInsertedText(args[0]);
  const std::string parameter = restoreInsertedText(args[1]);
  std::string answer;
  bool ok = false;
  if (endsWithNoCase(module, os::kModuleSuffix)) {
    ok = callResolverModule(module, parameter, answer);
  } else if (isScriptName(module) && isPlainName(module)) {
    ok = RunFilterScript(getResolversDirectory() + module, c.taskName, c.runNumber, c.eventNumber,
                         c.monitoredDir, c.filePath, c.oldPath, c.eventCode, c.sampleMode, answer,
                         c.scriptTimeoutMs);
    if (!ok && c.sampleMode) {
      c.explanation += c.indent + answer;
      std::lock_guard<std::mutex> lock(notifierMutex());
      if (notifier()) notifier()(answer);
    }
  }
  // What a module or script answers is text, never a tag of ours.
  if (ok) result = protectInsertedText(answer);
  return ok;
}

// The count of {left{...}}, {right{...}} and {cutright{...}}, capped at the
// text's length; false when negative.
bool codePointCount(const FunctionArgs& args, std::vector<std::string>& cps, size_t& count) {
  const int64_t n = numberArgument(args[0]);
  if (n < 0) return false;
  cps = codePoints(args[1]);
  count = static_cast<size_t>(std::min<int64_t>(n, cps.size()));
  return true;
}

bool resolveLeft(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  std::vector<std::string> cps;
  size_t count = 0;
  if (!codePointCount(args, cps, count)) return false;
  result = join(cps, 0, count);
  return true;
}

bool resolveRight(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  std::vector<std::string> cps;
  size_t count = 0;
  if (!codePointCount(args, cps, count)) return false;
  result = join(cps, cps.size() - count, cps.size());
  return true;
}

bool resolveCutRight(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  std::vector<std::string> cps;
  size_t count = 0;
  if (!codePointCount(args, cps, count)) return false;
  result = join(cps, 0, cps.size() - count);
  return true;
}

// Where the first argument starts in the second; an empty one is found at 0.
size_t findNeedle(const FunctionArgs& args) { return args[0].empty() ? 0 : args[1].find(args[0]); }

bool resolveStringBefore(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  const size_t pos = findNeedle(args);
  result = pos == std::string::npos ? args[1] : args[1].substr(0, pos);
  return true;
}

bool resolveStringAfter(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  const size_t pos = findNeedle(args);
  result = pos == std::string::npos ? args[1] : args[1].substr(pos + args[0].size());
  return true;
}

bool resolveIndex(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  const size_t pos = findNeedle(args);
  result = pos == std::string::npos ? "0"
                                    : std::to_string(codePoints(args[1].substr(0, pos)).size() + 1);
  return true;
}

bool resolveSubstring(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  const std::vector<std::string> cps = codePoints(args[2]);
  const int64_t start = std::max<int64_t>(0, numberArgument(args[0]));
  const int64_t count = std::max<int64_t>(0, numberArgument(args[1]));
  const size_t first = static_cast<size_t>(std::min<int64_t>(start, cps.size()));
  const size_t last = first + static_cast<size_t>(std::min<int64_t>(count, cps.size() - first));
  result = join(cps, first, last);
  return true;
}

bool resolveReplace(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  result = replaceAll(args[2], args[0], args[1]);
  return true;
}

bool resolveReverse(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  const std::vector<std::string> cps = codePoints(args[0]);
  for (auto it = cps.rbegin(); it != cps.rend(); ++it) result += *it;
  return true;
}

bool resolveLower(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  result = toLowerUnicode(args[0]);
  return true;
}

bool resolveUpper(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  result = toUpperUnicode(args[0]);
  return true;
}

bool resolveTitle(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  result = titleCase(args[0]);
  return true;
}

bool resolveEnvironment(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  std::string value;
  if (!environmentValue(restoreInsertedText(args[0]), value) ||
      value.size() > kMaxEnvironmentValue) {
    value.clear();
  }
  // Values come from file names too; their braces are no tags.
  result = protectInsertedText(value);
  return true;
}

bool resolveSequence(const FunctionArgs& args, const FunctionContext& c, std::string& result) {
  // A file name may make up a ".." of the counter's path (a title of
  // ".."): no counter is read or written outside the folder it names.
  const std::string counter = restoreInsertedText(args[0]);
  if (!isPathInside("/", counter.rfind('/', 0) == 0 ? counter : "/" + counter)) return false;
  result = NextSequenceNumber(counter, c.sampleMode);
  return true;
}

bool resolveRandom(const FunctionArgs& args, const FunctionContext&, std::string& result) {
  const int64_t lo = numberArgument(args[0]);
  const int64_t hi = numberArgument(args[1]);
  // Wider than 64 bits: the range of 0 to the largest value, and a
  // large min plus the random part, do not fit.
  const __int128 size = static_cast<__int128>(hi) - lo + 1;
  const __int128 range = size < 0 ? -size : size;
  // An empty range (max = min - 1) would divide by zero.
  if (lo < 0 || hi < 0 || range == 0) return false;
  result = std::to_string(static_cast<uint64_t>(lo + randomValue() % range));
  return true;
}

// The functions in the order they are evaluated, each with its number of
// comma-separated arguments (the last one keeps any further commas). A
// handler that returns false leaves the tag as written.
struct TemplateFunction {
  const char* name;
  size_t argumentCount;
  bool (*handler)(const FunctionArgs&, const FunctionContext&, std::string&);
};

constexpr TemplateFunction kTemplateFunctions[] = {
    {"code", 2, resolveCode},
    {"left", 2, resolveLeft},
    {"right", 2, resolveRight},
    {"cutright", 2, resolveCutRight},
    {"stringbefore", 2, resolveStringBefore},
    {"stringafter", 2, resolveStringAfter},
    {"index", 2, resolveIndex},
    {"substring", 3, resolveSubstring},
    {"replace", 3, resolveReplace},
    {"reverse", 1, resolveReverse},
    {"lower", 1, resolveLower},
    {"upper", 1, resolveUpper},
    {"title", 1, resolveTitle},
    {"environment", 1, resolveEnvironment},
    {"sequence", 1, resolveSequence},
    {"random", 2, resolveRandom},
};

}  // namespace

std::string CDynamicNameResolver::ResolveFunctions(const std::string& input, int depth) {
  const std::string indent = "\n" + std::string(5 * static_cast<size_t>(depth), ' ');
  const FunctionContext context{taskName_,     runNumber_,  eventNumber_,
                                monitoredDir_, filePath_,   oldPath_.empty() ? nullptr : &oldPath_,
                                eventCode_,    sampleMode_, scriptTimeoutMs_,
                                indent,        explanation_};
  std::string text = input;
  FunctionArgs args;

  for (const TemplateFunction& function : kTemplateFunctions) {
    const std::string opening = std::string("{") + function.name + "{";
    // Each evaluation resumes after what it inserted, so a result that
    // holds its own tag is never evaluated again.
    size_t from = 0;
    for (;;) {
      const size_t at = text.find(opening, from);
      if (at == std::string::npos) break;
      const int close = findClosingBrace(text, at);
      if (close < 0) break;
      const size_t end = static_cast<size_t>(close) + 1;
      explanation_ += indent + text.substr(at, end - at);
      // Between the opening and the final "}}".
      const size_t argStart = at + opening.size();
      std::string argText =
          end - argStart >= 2 ? text.substr(argStart, end - 2 - argStart) : std::string();
      if (argText.find('{') != std::string::npos) argText = ResolveFunctions(argText, depth + 1);

      std::string result;
      // The tag stays as written; the next function goes on.
      if (!splitArguments(argText, function.argumentCount - 1, args) ||
          !function.handler(args, context, result)) {
        break;
      }
      text.replace(at, end - at, result);
      from = at + result.size();
      explanation_ += indent + result;
    }
  }
  return text;
}

}  // namespace zt
