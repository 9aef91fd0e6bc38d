#pragma once

namespace zt {

// "Error Code: <code>\nDescription: <system text>" for the calling thread's
// last error, at most 4095 characters; `code`, when given, receives the code.
// The text lives in a buffer of the calling thread that the thread's next call
// overwrites.
const char* getLastErrorText(int* code = nullptr);

}  // namespace zt
