// A library that only the module beside it finds, through its run path.
extern "C" __attribute__((visibility("default"))) int testNeededValue() { return 42; }
