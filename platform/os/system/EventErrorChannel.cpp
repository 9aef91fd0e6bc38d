/*
 * Holds the single event-error observer in an atomic pointer; telling loads it once and calls it
 * only when one is set.
 */
#include "platform/os/system/EventErrorChannel.h"

#include <atomic>

namespace zt::os {

namespace {

std::atomic<EventErrorObserver> g_eventErrorObserver{nullptr};

}  // namespace

void setEventErrorObserver(EventErrorObserver observer) { g_eventErrorObserver = observer; }

void tellEventErrorObserver(const std::string& text) {
  if (const EventErrorObserver observer = g_eventErrorObserver.load()) observer(text);
}

}  // namespace zt::os
