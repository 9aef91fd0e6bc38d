// Loads libztSupport.so with dlopen in a process of its own and drives it, so
// that tests see the library as a host does, with the state a fresh process
// has: the no-history switch and the log limit read at load, the last-message
// log started by the first message and flushed when the process exits or the
// library is unloaded. The library's install folder is the folder of this
// program, so tests copy it into a temporary installation.
//
// Usage: annotations_probe LIBRARY RESULTFILE COMMAND [ARG...]...
// Commands: clock SECONDS | quit | create TASK | open TASK | newRun |
// newEvent CODE PATH | annotate LEVEL TEXT | annotateEvent LEVEL TEXT SOURCE
// LINE | write FILE TEXT (in place) | rename FROM TO | unload | load | fds |
// exit. Those that call an export append "<command> <result>" to RESULTFILE;
// "unload" appends whether the library is still mapped and how many threads the
// process has left, "load" loads the library again, "fds" appends how many
// descriptors the process holds.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/system/Clock.h"
#include "tests/support/seams/TestClock.h"

namespace {

using CreateFn = int (*)(const char*);
using OpenFn = int (*)(const char*);
using NewRunFn = int64_t (*)();
using NewEventFn = int64_t (*)(const char*, const char*, const char*);
using AnnotateFn = int (*)(int, const char*, const char*, int);
using QuitFn = void* (*)(void*);

bool libraryMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libztSupport.so") != std::string::npos) return true;
  }
  return false;
}

size_t entries(const char* dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}

size_t tasks() { return entries("/proc/self/task"); }

// The program's threads, without those a sanitizer's runtime starts with the
// first thread made (one is made and ended first to have them counted).
size_t threadCount() {
  static const size_t runtimeThreads = [] {
    std::thread([] {}).join();
    return tasks() - 1;
  }();
  return tasks() - runtimeThreads;
}

template <typename T>
T symbol(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    std::cerr << "annotations_probe: no " << name << "\n";
    std::exit(3);
  }
  return reinterpret_cast<T>(p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  threadCount();  // before the library's threads
  const auto load = [&] {
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::cerr << "annotations_probe: " << dlerror() << "\n";
      std::exit(3);
    }
    return lib;
  };
  void* lib = load();
  std::ofstream results(argv[2], std::ios::app);
  // The host's quit event lives as long as the process.
  static std::unique_ptr<zt::os::Event> quit;
  for (int i = 3; i < argc;) {
    const std::string cmd = argv[i++];
    const auto arg = [&]() -> const char* { return i < argc ? argv[i++] : ""; };
    if (cmd == "clock") {
      const int64_t seconds = std::strtoll(arg(), nullptr, 10);
      zt::os::setClockForTesting([seconds] { return zt::os::Timestamp{seconds, 0}; });
    } else if (cmd == "quit") {
      quit = zt::os::Event::create("ztAnnotationsProbeQuit" + std::to_string(getpid()), true, false,
                                   nullptr);
      symbol<QuitFn>(lib, "setGlobalQuitHandle")(quit.get());
    } else if (cmd == "create") {
      results << cmd << " " << symbol<CreateFn>(lib, "createDatabase")(arg()) << "\n";
    } else if (cmd == "open") {
      results << cmd << " " << symbol<OpenFn>(lib, "openDatabase")(arg()) << "\n";
    } else if (cmd == "newRun") {
      results << cmd << " " << symbol<NewRunFn>(lib, "newRun")() << "\n";
    } else if (cmd == "newEvent") {
      const char* code = arg();
      const char* path = arg();
      results << cmd << " " << symbol<NewEventFn>(lib, "newEvent")(code, path, nullptr) << "\n";
    } else if (cmd == "annotate") {
      const int level = std::atoi(arg());
      const char* text = arg();
      results << cmd << " " << symbol<AnnotateFn>(lib, "annotateRun")(level, text, nullptr, 0)
              << "\n";
    } else if (cmd == "annotateEvent") {
      const int level = std::atoi(arg());
      const char* text = arg();
      const char* source = arg();
      const int line = std::atoi(arg());
      results << cmd << " " << symbol<AnnotateFn>(lib, "annotateEvent")(level, text, source, line)
              << "\n";
    } else if (cmd == "write") {
      const char* path = arg();
      std::ofstream(path, std::ios::binary | std::ios::trunc) << arg();
    } else if (cmd == "rename") {
      const char* from = arg();
      std::filesystem::rename(from, arg());
    } else if (cmd == "unload") {
      if (dlclose(lib) != 0) std::cerr << "annotations_probe: " << dlerror() << "\n";
      lib = nullptr;
      results << cmd << " mapped " << (libraryMapped() ? 1 : 0) << " threads " << threadCount()
              << "\n";
    } else if (cmd == "load") {
      lib = load();
    } else if (cmd == "fds") {
      // Less the one the listing itself holds open.
      results << cmd << " " << entries("/proc/self/fd") - 1 << "\n";
    } else if (cmd == "exit") {
      results.close();
      // Leaves with the library loaded and its writer waiting.
      std::exit(0);
    } else {
      std::cerr << "annotations_probe: unknown command " << cmd << "\n";
      return 2;
    }
    results << std::flush;
  }
  return 0;
}
