#include "platform/os/processes/Service.h"

#include <dlfcn.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/processes/Process.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

namespace {

std::string unitPath(const std::string& name) {
  return serviceUnitDirectory() + "/" + name + ".service";
}

// A unit-file value: quoted, with the characters the unit syntax gives a
// meaning escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool startedByServiceManager() {
  return std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("INVOCATION_ID") != nullptr;
}

void notifyServiceManager(const std::string& state) {
  // libsystemd is loaded at the first notification, never unloaded: only the
  // mail service run by systemd notifies, and the library with the seven it
  // pulls in would cost every start of every other program of the system.
  static const auto notify = []() -> decltype(&sd_notify) {
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<decltype(&sd_notify)>(dlsym(library, "sd_notify")) : nullptr;
  }();
  if (notify) notify(0, state.c_str());
}

std::string serviceUnitDirectory() {
  const char* dir = std::getenv("ZT_SYSTEMD_UNIT_DIR");
  return dir && *dir ? dir : "/etc/systemd/system";
}

bool serviceUnitExists(const std::string& name) { return pathExists(unitPath(name)); }

bool installServiceUnit(const std::string& name, const std::string& description,
                        const std::string& program, const std::vector<std::string>& settings) {
  if (serviceUnitExists(name)) {
    setLastError(kErrorServiceExists);
    return false;
  }
  std::string description1 = description;
  for (char& c : description1) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const std::string unit =
      "[Unit]\n"
      "Description=" +
      description1 +
      "\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=" +
      quoted(program) +
      "\n"
      "Restart=on-failure\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  // The service's own settings close its [Service] section.
  std::string text = unit;
  for (const std::string& line : settings) text.insert(text.find("\n[Install]"), line + "\n");
  // The manager reads unit files at any time: it sees the whole file or none.
  // Unit files are read as they are: LF line ends, no translation.
  ReplaceOptions options;
  options.replaceExisting = false;
  options.mode = 0644;
  if (!replaceFileContent(unitPath(name), text, options)) {
    if (lastError() == kErrorAlreadyExists) setLastError(kErrorServiceExists);
    return false;
  }
  return true;
}

bool removeServiceUnit(const std::string& name) {
  if (!serviceUnitExists(name)) {
    setLastError(kErrorServiceDoesNotExist);
    return false;
  }
  return removeFile(unitPath(name));
}

bool runServiceManager(const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> argv = {"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::start(argv, environmentWith({}));
  if (!child) {
    error = "systemctl could not be started";
    return false;
  }
  if (child->wait(kInfinite) != WaitStatus::kSignaled) {
    error = "systemctl did not end";
    return false;
  }
  if (child->exitCode() != 0) {
    error = "systemctl " + (args.empty() ? std::string() : args.front()) + " ended with " +
            std::to_string(child->exitCode());
    return false;
  }
  return true;
}

}  // namespace zt::os
