// Loads a module, calls its usePlatform export and unloads it again, CYCLES
// times, in a process that links nothing of the system, so that the platform
// libraries the module pulls in go with it. Prints one line a cycle:
// "<cycle> <result> mapped <n> heap <bytes>", where n counts the mappings of
// the platform libraries left after the unload and bytes the heap in use.
//
// Usage: unload_probe MODULE CYCLES INSTALL LOCALE EVENTNAME
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int platformMappings() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libztos.so") != std::string::npos ||
        line.find("libztla.so") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  using UseFn = int (*)(const char*, const char*, const char*);
  const int cycles = std::atoi(argv[2]);
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      std::fprintf(stderr, "unload_probe: %s\n", dlerror());
      return 3;
    }
    const auto use = reinterpret_cast<UseFn>(dlsym(module, "usePlatform"));
    const int result = use ? use(argv[3], argv[4], argv[5]) : -1;
    dlclose(module);
    std::printf("%d %d mapped %d heap %zu\n", cycle, result, platformMappings(),
                mallinfo2().uordblks);
  }
  return 0;
}
