#include "plugins/ztopAutoLaunch/LaunchCommandLine.h"

#include "ztLib/TaskEnvironment.h"

namespace zt {

namespace {

std::string escapeValue(const std::string& value, bool quoteFollows) {
  std::string out;
  size_t backslashes = 0;
  for (char c : value) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += c;
    }
    backslashes = 0;
  }
  out.append(quoteFollows ? backslashes * 2 : backslashes, '\\');
  return out;
}

}  // namespace

std::string expandParameters(const std::string& param, const CTaskEnvironment& environment) {
  return environment.ExpandVariables(
      param, [](const char*, const std::string& value, std::string_view rest) {
        return escapeValue(value, !rest.empty() && rest[0] == '"');
      });
}

std::vector<std::string> splitCommandLine(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
      ++i;
      continue;
    }
    inArg = true;
    if (c == '\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == '\\') {
        ++n;
        ++i;
      }
      if (i < text.size() && text[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (inArg) args.push_back(current);
  return args;
}

}  // namespace zt
