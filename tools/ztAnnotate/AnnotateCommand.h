#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt {

// The command line of ztAnnotate, as pure functions, and its two modes.

// The level code of a level word (compared without case): debug 3, info 2,
// warn 1, error and fatal 0; a leading "!" adds 10 (a note of the run).
std::optional<int> parseLevelWord(const std::string& word);

// What "ztAnnotate add" is asked to queue.
struct AddRequest {
  std::string task;
  std::string code;  // upper-cased
  std::string file;
  std::string oldFile;  // "" when none
  bool merge = false;
  int64_t delaySeconds = 0;
};

// `args` are the words after "add". On a bad line: nullopt and the message in
// `error`.
std::optional<AddRequest> parseAddArgs(const std::vector<std::string>& args, std::string& error);

// The modes; each writes its messages to standard error and returns the exit
// code. `args` are the words after the program name.
int runAnnotateMode(const std::vector<std::string>& args);
int runAddMode(const std::vector<std::string>& args);

}  // namespace zt
