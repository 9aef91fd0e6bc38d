/*
 * Loads description files and keeps each one found in a process-wide map by file name, guarded by
 * a mutex. A load checks the map first, reads the file outside the lock, joins its lines into one
 * text with an optional title, replaces $APPDIR$, and stores the result.
 */
#include "plugins/htmltext/DescriptionText.h"

#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "platform/HookPoints.h"
#include "platform/os/files/TextFile.h"
#include "ztLib/Directories.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

struct Cached {
  std::string text;
  std::string title;
};

std::mutex g_cacheMutex;
// Guarded by g_cacheMutex.
std::map<std::string, Cached> g_cache;
uint64_t g_cacheEpoch = 0;

// A string made only of chars becomes empty, since npos leads to erasing from 0.
std::string withoutTrailing(std::string s, const char* chars) {
  const size_t end = s.find_last_not_of(chars);
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

}  // namespace

bool loadDescriptionText(const std::string& file, bool wantTitle, std::string& text,
                         std::string& title) {
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // When cachesEmptiedSince(g_cacheEpoch) holds, all entries are dropped before the lookup, so
    // the file is read afresh.
    if (cachesEmptiedSince(g_cacheEpoch)) g_cache.clear();
    const auto it = g_cache.find(file);
    if (it != g_cache.end()) {
      text = it->second.text;
      title = it->second.title;
      return true;
    }
  }
  // The lock is released for the file read, so two threads loading one file may both read it.
  std::string content;
  if (!os::readTextFile(file, content)) {
    text = "<b>File Not Found!</b><br>" + file + "<br>\n";
    title = "File not found";
    return false;
  }
  // Whole lines: a long line is never split into two with a blank between.
  // The texts stay UTF-8, as every text of the system is.
  Cached loaded;
  bool titleRead = false;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    // Only a semicolon in the first column marks a comment; an empty line is kept.
    if (!line.empty() && line[0] == ';') continue;
    if (wantTitle && !titleRead) {
      loaded.title = withoutTrailing(line, " \t\r");
      titleRead = true;
      continue;
    }
    // Example: lines a, b<br> and c give a b<br>c followed by a blank.
    loaded.text = withoutTrailing(loaded.text + line, " \t\r\n");
    if (!loaded.text.ends_with("<br>")) loaded.text += ' ';
  }
  const std::string appDir = withoutTrailingSeparators(getInstallDirectory());
  loaded.text = replaceAll(std::move(loaded.text), "$APPDIR$", appDir);
  loaded.title = replaceAll(std::move(loaded.title), "$APPDIR$", appDir);
  text = loaded.text;
  title = loaded.title;
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  // emplace leaves in place an entry already stored by another thread.
  g_cache.emplace(file, std::move(loaded));
  return true;
}

}  // namespace zt
