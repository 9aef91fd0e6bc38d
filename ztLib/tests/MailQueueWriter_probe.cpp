// A writer process of the mail-queue tests.
//   mailqueue_probe write <executable path> <tag> <count>
//     queues <count> messages with the body "<tag> <i>" and a fixed name
//     time, in the configuration of the given (pretended) executable path;
//     exit code 1 and the error on standard error when one fails.
//   mailqueue_probe hold
//     takes the mail-queue mutex, prints "locked" and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/DateTime.h"
#include "platform/os/Executable.h"
#include "platform/os/NamedObjects.h"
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
    for (;;) pause();
  }
  if (mode != "write" || argc != 5) {
    std::fprintf(stderr, "usage: mailqueue_probe write <exe> <tag> <count> | hold\n");
    return 2;
  }
  zt::os::setExecutablePathForTesting(argv[2]);
  const std::string tag = argv[3];
  const int count = std::atoi(argv[4]);
  for (int i = 0; i < count; ++i) {
    zt::CMailQueueWriter writer("Subject " + tag, zt::kMailEncodingUtf8);
    writer.useFixedNameTime = true;
    writer.fixedNameTime = zt::os::dateTimeFromLocal(2024, 3, 5, 7, 8, 9);
    const std::string result =
        writer.QueueMessage("<a@b.c>", tag + " " + std::to_string(i), nullptr, 0, nullptr, false,
                            nullptr, nullptr, nullptr, nullptr);
    if (result.rfind("ERROR", 0) == 0) {
      std::fprintf(stderr, "%s\n", result.c_str());
      return 1;
    }
  }
  return 0;
}
