// A peer process for the worker thread tests; one command per run, answers in lines on
// standard output.
//   set <object name>   sets the event of that full name, as another program would
//   nothread <name>     starts a worker where no thread can be made (no processes
//                       allowed; root first becomes nobody), then again once allowed; the
//                       error annotation goes to standard error

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/system/LastError.h"
#include "ztLib/support/ThreadBase.h"

namespace {

using namespace zt;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class QuickWorker : public ThreadBase {
 public:
  explicit QuickWorker(const std::string& name) : ThreadBase(name) {}
  ~QuickWorker() override { stopAndJoin(); }

 protected:
  void run() override {}
};

int setEvent(const std::string& objectName) {
  auto event = os::Event::open(objectName);
  if (!event || !event->set()) {
    say("error " + std::to_string(os::lastError()));
    return 1;
  }
  say("set");
  return 0;
}

int noThread(const std::string& name) {
  // Root may always make threads; any other account with a process limit of 0 may not,
  // until the soft limit goes up again (up to the hard limit, which needs no privilege).
  // Root makes the worker as nobody, so that its event goes away with it.
  const gid_t nogroup = 65534;
  const uid_t nobody = 65534;
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0)) {
    say("cannot drop privileges");
    return 1;
  }
  QuickWorker worker(name);
  rlimit limit;
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0) {
    say("cannot read the limit");
    return 1;
  }
  const rlim_t allowed = limit.rlim_cur;
  limit.rlim_cur = 0;
  if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
    say("cannot limit");
    return 1;
  }
  say(std::string("start ") + (worker.start() ? "1" : "0"));
  limit.rlim_cur = allowed;
  ::setrlimit(RLIMIT_NPROC, &limit);
  say(std::string("restart ") + (worker.start() ? "1" : "0"));
  worker.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  if (cmd == "set") return setEvent(arg);
  if (cmd == "nothread") return noThread(arg);
  std::fprintf(stderr, "threadbase_probe: unknown command \"%s\"\n", cmd.c_str());
  return 2;
}
