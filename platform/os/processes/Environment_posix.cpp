#include "platform/os/processes/Environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

extern char** environ;

namespace zt::os {

namespace {

// One per process: the os stand-in is a shared library.
std::mutex& environmentLock() {
  static std::mutex lock;
  return lock;
}

bool validName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void setLocked(const std::string& name, const std::string& value) {
  if (!validName(name)) return;
  // glibc keeps every value it ever allocated for setenv, and replacing an
  // existing name only swaps one pointer, so readers outside the lock (libc's
  // own getenv of TZ and the like) never see freed memory; only a new name
  // grows the table.
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

void setEnvironmentVariable(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> hold(environmentLock());
  setLocked(name, value);
}

void setEnvironmentVariables(const EnvironmentValues& values) {
  std::lock_guard<std::mutex> hold(environmentLock());
  for (const auto& [name, value] : values) setLocked(name, value);
}

void removeEnvironmentVariable(const std::string& name) {
  std::lock_guard<std::mutex> hold(environmentLock());
  if (validName(name)) ::unsetenv(name.c_str());
}

bool getEnvironmentVariable(const std::string& name, std::string& value) {
  std::lock_guard<std::mutex> hold(environmentLock());
  const char* v = validName(name) ? std::getenv(name.c_str()) : nullptr;
  if (!v) return false;
  value = v;
  return true;
}

std::string expandEnvironmentStrings(const std::string& text) {
  std::string out;
  std::lock_guard<std::mutex> hold(environmentLock());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = validName(name) ? std::getenv(name.c_str()) : nullptr;
    out.append(text, pos, open - pos);
    if (value) {
      out += value;
      pos = close + 1;
    } else {
      // The closing "%" may open the next reference.
      out += '%';
      pos = open + 1;
      out.append(text, pos, close - pos);
      pos = close;
    }
  }
  out.append(text, std::min(pos, text.size()), std::string::npos);
  return out;
}

std::vector<std::string> environmentWith(const EnvironmentValues& values) {
  // The last pair of each name decides.
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < values.size(); ++i) last[values[i].first] = i;
  std::vector<bool> used(values.size(), false);
  std::vector<std::string> out;
  {
    std::lock_guard<std::mutex> hold(environmentLock());
    for (char** e = environ; e && *e; ++e) {
      const char* entry = *e;
      const char* eq = entry;
      while (*eq && *eq != '=') ++eq;
      const auto it = last.find(std::string(entry, eq));
      if (it == last.end()) {
        out.emplace_back(entry);
      } else if (!used[it->second]) {
        used[it->second] = true;
        out.push_back(values[it->second].first + "=" + values[it->second].second);
      }
    }
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (!used[i] && last[values[i].first] == i) {
      out.push_back(values[i].first + "=" + values[i].second);
    }
  }
  return out;
}

}  // namespace zt::os
