// Runs exports of libztSupport.so in a process of its own, for tests that
// need a fresh library state (the no-history switch, the one repair try). The
// library's install directory is the folder this program lies in, so tests
// copy it into a temporary installation.
//
// Usage: support_probe RESULTFILE COMMAND [ARG...] [COMMAND [ARG...]]...
// Each command appends "<command> <result>" to RESULTFILE.

#include <fstream>
#include <iostream>
#include <string>

#include "ztSupport/ztSupport.h"

namespace {

// How many arguments each command takes.
int arity(const std::string& cmd) {
  if (cmd == "open" || cmd == "create" || cmd == "runsql" || cmd == "createex" || cmd == "repair" ||
      cmd == "garbage" || cmd == "event") {
    return 1;
  }
  if (cmd == "openex") return 2;
  return 0;  // close, ping, newrun, endrun
}

long long run(const std::string& cmd, char** a) {
  if (cmd == "open") return openDatabase(a[0]);
  if (cmd == "create") return createDatabase(a[0]);
  if (cmd == "runsql") return runSqlScript(a[0]);
  if (cmd == "createex") return CreateDatabaseEx(a[0]);
  if (cmd == "openex") return openDatabaseEx(a[0], a[1]);
  if (cmd == "repair") return repairHistoryDatabase(a[0]);
  if (cmd == "close") return closeDatabase();
  if (cmd == "newrun") return newRun();
  if (cmd == "event") return newEvent("FN", a[0], nullptr);
  if (cmd == "endrun") return endRun();
  if (cmd == "ping") {
    pingTransaction();
    return 0;
  }
  if (cmd == "garbage") {
    // Damages a file the way a broken disk would: bytes that are no database.
    std::ofstream out(a[0], std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919 + 13) & 0xFF));
    return out ? 0 : -1;
  }
  std::cerr << "support_probe: unknown command " << cmd << "\n";
  return -99;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream results(argv[1], std::ios::app);
  for (int i = 2; i < argc;) {
    const std::string cmd = argv[i++];
    const int n = arity(cmd);
    if (i + n > argc) return 2;
    results << cmd << " " << run(cmd, argv + i) << "\n" << std::flush;
    i += n;
  }
  return 0;
}
