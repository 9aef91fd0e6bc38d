#pragma once

#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/os/system/StandardError.h"
#include "plugins/frame/PluginContract.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/frame/PluginInstanceBase.h"

namespace zt {

// The plumbing every export of a plug-in shares, so that an exports file
// holds only the plug-in's own choices: the handle turned back into the
// plug-in's instance, null arguments refused, and no exception ever crossing
// the C boundary. Each export is one call:
//
//   ZT_PLUGIN_EXPORT int eventFILEDEL(PluginInstance in, const char* dir, const char* path) {
//     return zt::callInstance(in, &CopyInstance::fileDeleted, dir, path);
//   }

namespace detail {

template <class T>
bool isGiven(const T&) {
  return true;
}
inline bool isGiven(const char* text) { return text != nullptr; }
inline bool isGiven(char* buffer) { return buffer != nullptr; }

}  // namespace detail

// The plug-in's instance behind a handle that its afterLoad made; null stays
// null.
template <class Instance>
Instance* instanceFrom(PluginInstance handle) {
  static_assert(std::is_base_of_v<PluginInstanceBase, Instance>);
  return static_cast<Instance*>(static_cast<PluginInstanceBase*>(handle));
}

// afterLoad: the locale set-up, then a new Instance(args...); null when it
// cannot be made.
template <class Instance, class... Args>
PluginInstance newPluginInstance(Args&&... args) noexcept {
  static_assert(std::is_base_of_v<PluginInstanceBase, Instance>);
  try {
    setupPluginThreadLocale();
    PluginInstanceBase* made = new (std::nothrow) Instance(std::forward<Args>(args)...);
    return made;
  } catch (...) {
    return nullptr;
  }
}

// beforeUnload: frees the instance (a null handle is allowed); 0.
inline int deletePluginInstance(PluginInstance handle) noexcept {
  delete static_cast<PluginInstanceBase*>(handle);
  return kPluginDone;
}

// A per-instance export with a result: `body(instance, args...)`. A null
// instance or a null text argument gives kPluginFailed; so does an exception,
// whose text becomes the instance's error text.
template <class Instance, class Body, class... Args>
int withInstance(PluginInstance handle, Body&& body, Args... args) noexcept {
  Instance* instance = instanceFrom<Instance>(handle);
  if (!instance || !(detail::isGiven(args) && ...)) return kPluginFailed;
  try {
    return body(*instance, args...);
  } catch (const std::exception& e) {
    try {
      instance->setError(e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return kPluginFailed;
}

// The same for a member function of the instance.
template <class Instance, class R, class... Params, class... Args>
int callInstance(PluginInstance handle, R (Instance::*method)(Params...), Args... args) noexcept {
  return withInstance<Instance>(
      handle, [method](Instance& instance, Args... a) { return (instance.*method)(a...); },
      args...);
}

// configure for a plug-in whose dialog writes the section itself: the
// instance keeps where its settings are, then `runDialog(file, section)`
// (0 saved, -1 cancelled or not shown) decides the result.
template <class Instance>
int configureWithDialog(PluginInstance handle, const char* configPath, const char* section,
                        int (*runDialog)(const std::string& file,
                                         const std::string& section)) noexcept {
  return withInstance<Instance>(
      handle,
      [runDialog](Instance& instance, const char* file, const char* name) {
        instance.keepSection(file, name);
        return runDialog(file, name) == 0 ? kPluginDone : kPluginFailed;
      },
      configPath, section);
}

// configure for a plug-in that has no settings dialog yet: the instance
// keeps where its settings are and nothing is written, as after Cancel;
// `note`, when given, goes to standard error.
template <class Instance>
int configureWithoutDialog(PluginInstance handle, const char* configPath, const char* section,
                           const char* note = nullptr) noexcept {
  return withInstance<Instance>(
      handle,
      [note](Instance& instance, const char* file, const char* name) {
        instance.keepSection(file, name);
        if (note) os::writeStandardError(note);
        return kPluginFailed;
      },
      configPath, section);
}

// calledByMulti.
inline void markCalledByMulti(PluginInstance handle) noexcept {
  if (auto* instance = static_cast<PluginInstanceBase*>(handle)) instance->setCalledByMulti();
}

// getEventErrorMessage: at most `maxChars` bytes of the instance's error text
// (the empty text for a null instance), as copyErrorText writes them; 0.
inline int copyEventErrorMessage(PluginInstance handle, char* out, size_t maxChars,
                                 bool zeroFill512) noexcept {
  const auto* instance = static_cast<const PluginInstanceBase*>(handle);
  try {
    copyErrorText(instance ? instance->errorText() : "", out, maxChars, zeroFill512);
  } catch (...) {
    if (out) *out = '\0';
  }
  return kPluginDone;
}

// An export without an instance (about): `body()`, exceptions swallowed.
template <class Body>
void guardCall(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace zt
