/*
 * Creates sound files and stuck sound devices for tests with sox and FIFOs. writeTone and
 * samplesOf run sox through runTool and runCapturingOutput. StuckSoundFifo holds a named pipe
 * whose writer blocks, and returnsWithin runs a call on another thread, releasing the FIFO when
 * the call does not return in time so that the thread can end.
 */
#include "tests/support/SoundFixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "tests/support/PipedChild.h"

namespace zt::test {

void writeTone(const std::string& path, const std::string& seconds, const char* rate,
               const char* channels, int floatBits) {
  std::vector<std::string> argv = {"sox", "-n", "-r", rate, "-c", channels};
  if (floatBits == 0) {
    // floatBits 0 means 16-bit integer samples; otherwise that many bits of floating point, also
    // scaled by sox's vol effect.
    argv.insert(argv.end(), {"-b", "16"});
  } else {
    argv.insert(argv.end(), {"-b", std::to_string(floatBits), "-e", "floating-point"});
  }
  argv.insert(argv.end(), {path, "synth", seconds, "sine", "440"});
  if (floatBits != 0) argv.insert(argv.end(), {"vol", "0.705"});
  const ToolResult r = runTool(argv);
  EXPECT_EQ(r.exitCode, 0) << "sox is installed by scripts/setup-deps: " << r.output;
}

std::string samplesOf(const std::string& path) {
  std::string out;
  // Standard error is left out so that sox messages cannot mix into the raw samples; -D turns off
  // dither.
  EXPECT_EQ(runCapturingOutput({"sox", "-D", path, "-t", "raw", "-e", "signed", "-b", "16", "-"},
                               out, false),
            0)
      << path;
  return out;
}

StuckSoundFifo::StuckSoundFifo(const std::string& path, Kind kind) : path_(path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  if (kind == Kind::kHeld) {
    // A nonblocking read open of a FIFO succeeds without a writer; with this reader present a
    // writer's open returns at once, but nothing is read, so its writes stall once the pipe fills.
    // Without it, a writer blocks in open.
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0) << path;
  }
}

StuckSoundFifo::~StuckSoundFifo() { release(); }

std::string StuckSoundFifo::device() const { return "file:FILE=" + path_ + ",FORMAT=raw"; }

void StuckSoundFifo::release() {
  // released_ makes a second call, such as the destructor's after returnsWithin, do nothing.
  if (released_) return;
  released_ = true;
  // A writer waiting in open() gets its FIFO as soon as a reader comes, even
  // one that leaves at once; one waiting in write() gets EPIPE.
  if (reader_ < 0) reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader_ >= 0) ::close(reader_);
  reader_ = -1;
}

bool returnsWithin(int seconds, StuckSoundFifo& fifo, const std::function<void()>& call) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return true;
  fifo.release();
  // Waiting here keeps `call`, which may still use `fifo`, from running past this function's
  // return.
  done.wait();
  return false;
}

}  // namespace zt::test
