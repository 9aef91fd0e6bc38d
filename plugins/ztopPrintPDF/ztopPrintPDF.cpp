// The PDF print plug-in: prints every new or changed PDF of the watched
// folder, then moves or deletes it.

#include "plugins/frame/ExportGuard.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopPrintPDF/PrintPdfInstance.h"
#include "plugins/ztopPrintPDF/PrintPdfView.h"

namespace {

using zt::callInstance;
using zt::PrintPdfInstance;

// The name and purpose are shared by about() and afterLoad, so the about box and the instance's
// about text always match.
constexpr char kPluginName[] = "ztopPrintPDF";
constexpr char kPurpose[] = "Automatically Print PDF Files.";

}  // namespace

ZT_PLUGIN_EXPORT void about() {
  zt::guardCall([] { zt::showAbout(kPluginName, ZT_BUILD_STAMP, kPurpose); });
}

// The three ints and the load mode are ignored. Each load builds its own PrintPdfInstance with the
// about text and a print kit, and the returned handle is what the other exports receive.
ZT_PLUGIN_EXPORT PluginInstance afterLoad(int, int, int, LoadMode) {
  return zt::newPluginInstance<PrintPdfInstance>(
      zt::pluginAboutText(kPluginName, ZT_BUILD_STAMP, kPurpose), zt::makeLayerPrintKit());
}

// Ends the instance made by afterLoad; no export may use the handle after this.
ZT_PLUGIN_EXPORT int beforeUnload(PluginInstance instance) {
  return zt::deletePluginInstance(instance);
}

ZT_PLUGIN_EXPORT int configure(PluginInstance instance, const char* configPath,
                               const char* section) {
  // Opens the print dialog through runPrintPdfDialog for this instance's section.
  return zt::configureWithDialog<PrintPdfInstance>(instance, configPath, section,
                                                   zt::runPrintPdfDialog);
}

ZT_PLUGIN_EXPORT int loadConfiguration(PluginInstance instance, const char* configPath,
                                       const char* section, zt::CTaskConfig* task) {
  return callInstance(instance, &PrintPdfInstance::loadConfiguration, configPath, section, task);
}

ZT_PLUGIN_EXPORT int eventFILENEW(PluginInstance instance, const char* monitoredDir,
                                  const char* path) {
  // New and changed files both go to printPdfFile, so a PDF that is rewritten is printed again
  // like a new one.
  return callInstance(instance, &PrintPdfInstance::printPdfFile, monitoredDir, path);
}

ZT_PLUGIN_EXPORT int eventFILECHNG(PluginInstance instance, const char* monitoredDir,
                                   const char* path) {
  return callInstance(instance, &PrintPdfInstance::printPdfFile, monitoredDir, path);
}

// Returns 1 whatever the instance, so the multi-plug-in runner may load this plug-in.
ZT_PLUGIN_EXPORT int supportsMulti() { return 1; }

// Nothing differs under the multi-plug-in runner.
ZT_PLUGIN_EXPORT void calledByMulti(PluginInstance) {}
