#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/ipc/NamedObjects.h"

namespace zt {

// The base of the system's long-running workers: one thread and one manual-reset stop
// event, named "tbh" + the worker's name so that another process can stop the worker
// by setting it. The owner thread starts, joins and destroys; stop() may come from
// any thread. run() waits on stopEvent() (with os::waitForAny and its time-outs) and
// returns once it is set. Every subclass calls stopAndJoin() first in its own
// destructor, so that run() never runs in a half-destroyed object.
class ThreadBase {
 public:
  explicit ThreadBase(const std::string& name);
  // A last resort only: by now the subclass is gone (see stopAndJoin).
  virtual ~ThreadBase();
  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;

  // Whether a started thread has not ended yet.
  bool isRunning() const;
  // False when the thread runs already, or (with an error annotation) when no thread
  // can be made. Clears the stop event first, so a worker can be started again.
  bool start();
  // Sets the stop event and returns at once; always true.
  bool stop();
  // Waits for the thread to end; always true.
  bool join();

  const std::string& name() const { return name_; }

 protected:
  // The body of the thread.
  virtual void run() = 0;

  // The stop event: the named one, or, when that could not be made (an event of the
  // name exists already, say a second worker of the same name), a private one that
  // only stop() sets. Null only when neither could be made.
  os::Event* stopEvent() const { return stopEvent_.get(); }

  // Stops a running thread and waits for its end: the first step of every subclass
  // destructor.
  void stopAndJoin();

 private:
  void entry();

  std::string name_;
  std::unique_ptr<os::Event> stopEvent_;
  std::thread thread_;
  // Set when run() has returned; read by isRunning on the owner thread.
  std::atomic<bool> ended_{true};
};

}  // namespace zt
