// A tiny loadable module for the module loader and version reader tests.
#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int counter = 0;
}

// Counts its calls, so a test can tell a fresh load from a kept one.
TEST_MODULE_EXPORT int testModuleNextValue() { return ++counter; }
