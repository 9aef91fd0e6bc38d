#include "plugins/dialogframe/DoNotWatch.h"

#include "plugins/frame/PluginContract.h"
#include "ztSupport/ztSupport.h"

namespace zt {

// A unit of its own: a plug-in without a target (the sound) takes the other
// dialog pieces without linking the support library.
void tellHostNotToWatch(const std::string& folder, bool withSubfolders, const std::string& message,
                        SubfolderNote note) {
  setCommData(kDoNotMonitorKey, folder.c_str());
  if (withSubfolders || note == SubfolderNote::kOneOrZero) {
    setCommData(kDoNotMonitorSubKey, withSubfolders ? "1" : "0");
  }
  setCommData(kDoNotMonitorMessageKey, message.c_str());
}

}  // namespace zt
