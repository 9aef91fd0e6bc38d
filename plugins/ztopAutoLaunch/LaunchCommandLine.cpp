/*
 * Turns a parameter template into program arguments in two steps: expandParameters puts in the
 * variable values, and splitCommandLine parts the result. Each byte remembers whether the template
 * or a value brought it, so escaping touches only value bytes, and a value's quotes never open or
 * close an argument.
 */
#include "plugins/ztopAutoLaunch/LaunchCommandLine.h"

#include <cstring>

#include "ztLib/TaskEnvironment.h"

namespace zt {

namespace {

// One byte of the expanded parameters and whether a value brought it.
struct Piece {
  char c;
  bool fromValue;
};

std::vector<Piece> expandedPieces(const std::string& param, const CTaskEnvironment& environment) {
  std::vector<Piece> out;
  size_t done = 0;
  const auto takeTemplate = [&](size_t to) {
    for (; done < to; ++done) out.push_back({param[done], false});
  };
  environment.ExpandVariables(
      param, [&](const char* name, const std::string& value, std::string_view rest) {
        const size_t end = param.size() - rest.size();
        // rest is what follows the variable, so end is one past its closing sign, and taking off
        // the name and both signs gives its start. For "a %ZT_X% b" with rest " b", end is 8 and
        // the start is 8-4-2 = 2, so "a " is copied first.
        takeTemplate(end - std::strlen(name) - 2);
        for (char c : value) out.push_back({c, true});
        done = end;
        return std::string();
      });
  takeTemplate(param.size());
  return out;
}

}  // namespace

std::string expandParameters(const std::string& param, const CTaskEnvironment& environment) {
  const std::vector<Piece> pieces = expandedPieces(param, environment);
  std::string out;
  out.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size();) {
    const Piece p = pieces[i];
    if (p.c == '\\') {
      // A run of backslashes counts whole, whoever brought each: before a
      // quote a value's backslashes are doubled, and before a value's quote
      // the template's too, so that only the template opens or closes quotes.
      size_t end = i;
      while (end < pieces.size() && pieces[end].c == '\\') ++end;
      const bool beforeQuote = end < pieces.size() && pieces[end].c == '"';
      const bool beforeValueQuote = beforeQuote && pieces[end].fromValue;
      for (; i < end; ++i) {
        out += '\\';
        if (beforeValueQuote || (beforeQuote && pieces[i].fromValue)) out += '\\';
      }
      continue;
    }
    if (p.c == '"' && p.fromValue) out += '\\';
    out += p.c;
    ++i;
  }
  return out;
}

std::vector<std::string> splitCommandLine(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Only unquoted blanks end an argument, and a run of them adds nothing. A bare "" still makes
    // an empty argument, because inArg was set.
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
      // Three backslashes and a quote give one backslash and a literal quote. Two give one
      // backslash, and the quote is left to toggle quoting.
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
      // Inside quotes, "" is one literal quote, and quoting goes on.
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
  // The last argument has no blank after it to push it.
  if (inArg) args.push_back(current);
  return args;
}

}  // namespace zt
