/*
 * Loads the zip library by its file name once per process and resolves each function listed by
 * ZT_ZIP_KIT_FUNCTIONS into a Kit. The first failure's text is kept and given back on every later
 * call. kit() returns the table unchecked, so it is meant only for code that runs after loadKit
 * succeeded.
 */
#include "platform/zip/ZipKit.h"

#include <mutex>

#include "platform/os/processes/Module.h"

namespace zt::zip {

namespace {

// Filled once by loadKit; read without a lock after that.
Kit g_kit;
bool g_loaded = false;
std::string g_loadError;

}  // namespace

const Kit* loadKit(std::string& err) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never unloaded: the crypto library it brings registers exit handlers.
    static os::Module& module = *new os::Module;
    if (!module.openLibrary(ZT_LIBZIP_FILE)) {
      g_loadError = "The zip library cannot be loaded: " + module.errorText();
      return;
    }
    // The symbols are resolved into a local table and copied to g_kit only when all are found, so
    // a missing symbol leaves g_kit all null and g_loaded false.
    Kit loaded;
#define ZT_ZIP_KIT_RESOLVE(name)                                                     \
  loaded.name = reinterpret_cast<decltype(&::name)>(module.symbol(#name));           \
  if (!loaded.name) {                                                                \
    g_loadError = std::string("The zip library " ZT_LIBZIP_FILE " has no ") + #name; \
    return;                                                                          \
  }
    ZT_ZIP_KIT_FUNCTIONS(ZT_ZIP_KIT_RESOLVE)
#undef ZT_ZIP_KIT_RESOLVE
    g_kit = loaded;
    g_loaded = true;
  });
  if (!g_loaded) {
    err = g_loadError;
    return nullptr;
  }
  return &g_kit;
}

const Kit& kit() { return g_kit; }

}  // namespace zt::zip
