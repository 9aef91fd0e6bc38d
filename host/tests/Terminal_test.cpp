/*
 * Checks when lines shown while a HeldLines lives reach standard output: after flush(), after a
 * line from another thread, some time after busy(), and when it goes out of scope. Standard output
 * is sent into a non-blocking pipe, so each step can read exactly what has arrived.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "host/Terminal.h"

namespace zt::host {
namespace {

// Standard output goes into a pipe while it lives.
class CapturedOutput {
 public:
  CapturedOutput() {
    // Flushing first keeps earlier buffered output from landing in the pipe.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_ = fds[0];
      // Non-blocking, so now() returns what is there instead of waiting on an empty pipe.
      fcntl(read_, F_SETFL, O_NONBLOCK);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[1]);
    }
  }
  ~CapturedOutput() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(read_);
  }

  // What was written so far.
  std::string now() {
    std::string text;
    char chunk[4096];
    // Stops when read gives 0 or -1, which includes the case where the pipe is drained.
    for (ssize_t n; (n = read(read_, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    return text;
  }

  // What comes within `timeoutMs`, up to a line break.
  std::string lineWithin(int timeoutMs) {
    std::string text;
    while (text.empty() || text.back() != '\n') {
      pollfd p = {read_, POLLIN, 0};
      // A timeout or poll error ends the wait and returns whatever arrived.
      if (poll(&p, 1, timeoutMs) <= 0) break;
      text += now();
    }
    return text;
  }

 private:
  int saved_ = -1;
  int read_ = -1;
};

TEST(HeldLinesTest, LinesWaitUntilAFlushAnotherThreadABusyOwnerOrTheEnd) {
  CapturedOutput out;
  {
    HeldLines held(std::chrono::milliseconds(20));
    showLine("a");
    showLine("b");
    EXPECT_EQ("", out.now());
    held.flush();
    EXPECT_EQ("a\nb\n", out.now());

    showLine("c");
    std::thread([] { showLine("from another thread"); }).join();
    EXPECT_EQ("c\nfrom another thread\n", out.now()) << "what waits comes first";

    // The owner does nothing more: the line still comes.
    showLine("d");
    held.busy();
    // Waits up to 10000 ms, far longer than the 20 ms given to HeldLines.
    EXPECT_EQ("d\n", out.lineWithin(10000));

    showLines("e\n");
    flushHeldLines();
    EXPECT_EQ("e\n", out.now());
    showLine("f");
  }
  EXPECT_EQ("f\n", out.now()) << "the end writes what waits";
  showLine("g");
  EXPECT_EQ("g\n", out.now()) << "written at once again";
}

}  // namespace
}  // namespace zt::host
