// A writer process of the mail-queue tests.
//   mailqueue_probe write <executable path> <tag> <count> [threads]
//     queues <count> messages with the body "<tag> <i>" (from each of
//     [threads] threads, "<tag>.<thread> <i>") and a fixed name time, in the
//     configuration of the given (pretended) executable path; exit code 1 and
//     the error on standard error when one fails.
//   mailqueue_probe hold
//     takes the mail-queue mutex, prints "locked" and holds it until its
//     standard input ends (or it is killed).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/system/DateTime.h"
#include "tests/support/seams/TestExecutable.h"
#include "ztLib/MailQueueWriter.h"
#include "ztLib/NamedEvents.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold") {
    auto mutex =
        zt::os::Mutex::create("Global\\ostrEmailMutex", zt::getNullDaclSecurityAttributes());
    if (!mutex || mutex->lock(zt::os::kInfinite) != zt::os::WaitStatus::kSignaled) return 2;
    std::printf("locked\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    mutex->unlock();
    return 0;
  }
  if (mode != "write" || argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: mailqueue_probe write <exe> <tag> <count> [threads] | hold\n");
    return 2;
  }
  zt::os::setExecutablePathForTesting(argv[2]);
  const std::string tag = argv[3];
  const int count = std::atoi(argv[4]);
  const int threads = argc == 6 ? std::atoi(argv[5]) : 1;
  std::atomic<bool> failed{false};
  auto writeAll = [&](const std::string& writer) {
    for (int i = 0; i < count; ++i) {
      zt::CMailQueueWriter w("Subject " + writer, zt::kMailEncodingUtf8);
      w.useFixedNameTime = true;
      w.fixedNameTime = zt::os::dateTimeFromLocal(2024, 3, 5, 7, 8, 9);
      const std::string result =
          w.QueueMessage("<a@b.c>", writer + " " + std::to_string(i), nullptr, 0, nullptr, false,
                         nullptr, nullptr, nullptr, nullptr);
      if (result.rfind("ERROR", 0) == 0) {
        std::fprintf(stderr, "%s\n", result.c_str());
        failed = true;
        return;
      }
    }
  };
  if (threads == 1) {
    writeAll(tag);
  } else {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back(writeAll, tag + "." + std::to_string(t));
    }
    for (auto& w : workers) w.join();
  }
  return failed ? 1 : 0;
}
