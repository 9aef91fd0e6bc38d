/*
 * Holds process-wide state shared by the host and the plug-ins: the host's quit event handle, kept
 * in an atomic, and the current subtask name, kept under a mutex. The extern "C" functions pass
 * calls on to the shared commData store and to the dynamic-name and blog helpers. Catch-all
 * handlers stop exceptions from reaching the C caller, which gets 0 or -1 instead.
 */
#include "ztSupport/HostHelpers.h"

#include <atomic>
#include <mutex>
#include <string>

#include "ztLib/Text.h"
#include "ztSupport/CommData.h"
#include "ztSupport/DynamicNameMenu.h"
#include "ztSupport/FeedPart.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

// The host sets the handle once; plug-in threads and the log writer read it.
std::atomic<EventHandle> g_quitHandle{nullptr};

std::mutex g_subtaskMutex;
// Guarded by g_subtaskMutex: plug-in worker threads annotate events while the
// runner names its next child.
std::string g_subtask;

// A null pointer becomes "", so null names and values are stored and looked up as the empty text.
std::string textOrEmpty(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

// Converts the stored handle on each call, so a handle the host sets later is seen by every
// caller.
os::Event* globalQuitEvent() { return eventFromHandle(g_quitHandle.load()); }

std::string currentSubtask() {
  // Copies the name under the lock, so a concurrent setCurrentSubtask cannot change it mid-copy.
  std::lock_guard<std::mutex> lock(g_subtaskMutex);
  return g_subtask;
}

void clearCurrentSubtask() {
  std::lock_guard<std::mutex> lock(g_subtaskMutex);
  g_subtask.clear();
}

}  // namespace zt

using zt::commData;

extern "C" {

void setCommData(const char* name, const char* value) {
  try {
    commData().set(zt::textOrEmpty(name), zt::textOrEmpty(value));
  } catch (...) {
  }
}

int getCommData(const char* name, char* buf, int size) {
  try {
    // The empty text goes in first, so a -1 return (name absent or exception) leaves no stale text
    // in the caller's buffer.
    if (buf && size > 0) zt::copyToBuffer(std::string(), buf, static_cast<size_t>(size));
    std::string value;
    if (!commData().get(zt::textOrEmpty(name), value)) return -1;
    if (buf && size > 0) zt::copyToBuffer(value, buf, static_cast<size_t>(size));
    return 0;
  } catch (...) {
    return -1;
  }
}

unsigned char hasCommData(const char* name) {
  try {
    return commData().has(zt::textOrEmpty(name)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int delCommData(const char* name) {
  try {
    return commData().remove(zt::textOrEmpty(name)) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

void setEventResult(int result) {
  try {
    commData().setEventResult(result);
  } catch (...) {
  }
}

int getEventResult(void) {
  try {
    return commData().eventResult();
  } catch (...) {
    return 0;
  }
}

EventHandle setGlobalQuitHandle(EventHandle handle) {
  zt::g_quitHandle.store(handle);
  // Returns the same handle it was given.
  return handle;
}

EventHandle getGlobalQuitHandle(void) { return zt::g_quitHandle.load(); }

void setCurrentSubtask(const char* name) {
  try {
    std::lock_guard<std::mutex> lock(zt::g_subtaskMutex);
    zt::g_subtask = zt::textOrEmpty(name);
  } catch (...) {
  }
}

unsigned char getDynamicName(WindowHandle* owner, char out[1024]) {
  try {
    // A null owner passes a null widget on to chooseDynamicName.
    QWidget* widget = owner ? reinterpret_cast<QWidget*>(*owner) : nullptr;
    return zt::chooseDynamicName(widget, out);
  } catch (...) {
    return 0;
  }
}

unsigned char getCurrentBlog(char date[9], char out[200], const char* feedUrl) {
  try {
    return zt::readCurrentBlogThroughPart(date, out, feedUrl);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
