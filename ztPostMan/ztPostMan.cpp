/*
 * Command-line entry for the mail service. With no arguments it runs as a service; with one switch
 * it installs, starts, stops or uninstalls the service, or runs it as a normal app; with "-2" and
 * a file it sends one mail directly. Switches match without regard to case, and any other argument
 * count exits with 5.
 */
#include <string>

#include "platform/os/system/StandardError.h"
#include "ztLib/Directories.h"
#include "ztLib/FileState.h"
#include "ztLib/Text.h"
#include "ztPostMan/PostMan.h"

namespace {

void printUsage() {
  zt::os::writeStandardError(
      "  -install     install ztpostman to run as a systemd service\n"
      "  -start       start the ztpostman service\n"
      "  -stop        stops the ztpostman service\n"
      "  -uninstall   removes the ztpostman service\n"
      "  -run         run ztpostman as a normal app\n"
      "  -2 ztmail    directly send the email using email settings in the file\n"
      "               set in the environment variable ZTP_SETTINGS\n"
      "               (used by te Test button of the DI Rodozed Ovoror)\n");
}

int badArgument(const std::string& arg) {
  zt::os::writeStandardError("Bad argument: " + arg + "\n");
  printUsage();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  zt::os::writeStandardOutput(
      zt::formatText("ztPostMan 4.8 build date %s %s\n", __DATE__, __TIME__));
  if (argc == 1) return zt::serviceMain(zt::paceFromEnvironment());
  if (argc > 3 || (argc == 3 && !zt::equalsNoCase(argv[1], "-2"))) {
    zt::os::writeStandardError("not implemented yet\n");
    return 5;
  }
  const std::string arg = argv[1];
  if (argc == 3) {
    const std::string file = argv[2];
    // The direct send needs both the test settings file in the config directory and the named
    // file; if either is missing, it fails as a bad argument with code 1.
    if (!zt::fileExists(zt::getConfigDirectory() + "emailsettingstest.ini") ||
        !zt::fileExists(file)) {
      return badArgument(arg);
    }
    return zt::sendDirect(file);
  }
  if (zt::equalsNoCase(arg, "-install")) return zt::installPostManService(true);
  // -installsetup is not in the usage text; it passes false where -install passes true.
  if (zt::equalsNoCase(arg, "-installsetup")) return zt::installPostManService(false);
  if (zt::equalsNoCase(arg, "-start")) return zt::startPostManService();
  if (zt::equalsNoCase(arg, "-stop")) return zt::stopPostManService();
  if (zt::equalsNoCase(arg, "-uninstall")) return zt::uninstallPostManService();
  if (zt::equalsNoCase(arg, "-run")) return zt::runPostMan(false, zt::paceFromEnvironment());
  return badArgument(arg);
}
