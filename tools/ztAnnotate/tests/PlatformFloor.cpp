// The least a program of the system does: it maps the platform library, and
// with it the C++ runtime, and makes one call. The annotation benchmark
// times it beside ztAnnotate, as the floor under what the tool itself costs.

#include "platform/os/system/StandardError.h"

int main() {
  zt::os::ignorePipeSignal();
  return 0;
}
