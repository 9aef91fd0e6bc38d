// A module that needs the library beside it, as a plug-in needs the image or
// PDF layer, and keeps a state of its own.
extern "C" int testNeededValue();

namespace {
int counter = 0;
}

extern "C" __attribute__((visibility("default"))) int testNeedingNextValue() {
  return testNeededValue() + ++counter;
}
