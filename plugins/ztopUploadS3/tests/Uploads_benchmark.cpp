// The upload plug-ins' eventFILENEW against curl -T (one process for all the
// files) in the same run, to the same local servers: the FTP plug-in to the
// pyftpdlib server of the tests and to vsftpd, the S3 plug-in to s3rver. One
// 1 GiB file, and 1,000 files of 64 KiB. Each iteration times both; the
// counters give the seconds and the ratio, and the process's peak RSS. For
// FTP also the commands the server read per file of each side (from ten more
// uploads after the timed ones), and the uploads of each side that stalled:
// libcurl 7.88 at times waits a whole second before it opens a data
// connection on a kept command connection (on either side), so
// `ratio_unstalled` gives the ratio with each such second taken out. Not run
// by ctest: bench-bin/plugins_uploads_benchmark.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "plugins/loader/tests/PluginBench.h"
#include "plugins/ztopUploadS3/tests/S3Peer.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// An upload this long waited for libcurl's second.
constexpr double kStallSeconds = 0.9;
// What such a wait adds.
constexpr double kStallWaitSeconds = 1.0;

// The plug-in loaded on its section of a task that watches the folder with
// the sources.
class Bench {
 public:
  explicit Bench(std::string plugin) : plugin_(std::move(plugin)) {
    fs::create_directories(watch());
  }

  fs::path watch() const { return bench_.root() / "watch"; }

  // "" when ready, else what failed.
  std::string start(const std::string& section, const std::string& keys) {
    return bench_.start(
        plugin_,
        "[Zentorra]\r\ndirectoryToMonitor=" + watch().string() + "\r\n[" + section + "]\r\n" + keys,
        section);
  }

  // Every source through eventFILENEW, one event each as the host makes them;
  // `stalls` counts the events of a second or more.
  bool uploadWithPlugin(const std::vector<std::string>& sources, int& stalls) {
    return bench_.fileNew(watch().string(), sources, [&stalls](double seconds) {
      if (seconds >= kStallSeconds) ++stalls;
    });
  }

 private:
  std::string plugin_;
  zt::test::BenchedPlugin bench_{ZT_BENCH_STAGE_DIR};
};

// One curl process that uploads every source to `urlOf(name)`; `stalls`
// counts the transfers of a second or more.
bool uploadWithCurl(const std::vector<std::string>& options,
                    const std::vector<std::string>& sources,
                    const std::function<std::string(const std::string&)>& urlOf, int& stalls) {
  std::vector<std::string> args = {"curl", "-sS", "--fail", "-w", "%{time_total}\\n"};
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string& s : sources) {
    args.push_back("-T");
    args.push_back(s);
    args.push_back(urlOf(fs::path(s).filename().string()));
  }
  std::string output;
  if (zt::test::runCapturingOutput(args, output, false) != 0) return false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (std::atof(line.c_str()) >= kStallSeconds) ++stalls;
  }
  return true;
}

// Where both sides upload to, and how curl is told the same.
struct Target {
  std::string section;
  std::string keys;  // the plug-in's settings
  std::vector<std::string> curlOptions;
  std::function<std::string(const std::string&)> curlUrl;
  // The commands the server read so far, one a line; empty when unknown.
  std::function<std::string()> serverCommands = {};
};

size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void compare(benchmark::State& state, const std::string& plugin, const Target& target, size_t count,
             size_t size) {
  Bench bench(plugin);
  if (const std::string error = bench.start(target.section, target.keys); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::vector<std::string> sources = zt::test::writeSizedFiles(bench.watch(), count, size);
  int stalls[2] = {0, 0};  // plug-in, curl
  const auto upload = [&](bool withCurl, const std::vector<std::string>& files) {
    return withCurl ? uploadWithCurl(target.curlOptions, files, target.curlUrl, stalls[1])
                    : bench.uploadWithPlugin(files, stalls[0]);
  };
  zt::test::compareWithProgram(state, "curl",
                               [&](bool withCurl) { return upload(withCurl, sources); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * size));
  if (target.serverCommands) {
    const double n = static_cast<double>(state.iterations());
    const double plugin = state.counters["plugin_s"] - stalls[0] / n * kStallWaitSeconds;
    const double curl = state.counters["curl_s"] - stalls[1] / n * kStallWaitSeconds;
    state.counters["plugin_stalls"] = stalls[0] / n;
    state.counters["curl_stalls"] = stalls[1] / n;
    state.counters["ratio_unstalled"] = curl > 0 ? plugin / curl : 0;
    // What each side asks of the server per file once under way.
    const std::vector<std::string> some(sources.begin(),
                                        sources.begin() + std::min<size_t>(10, sources.size()));
    for (const bool withCurl : {false, true}) {
      const size_t before = lineCount(target.serverCommands());
      if (!upload(withCurl, some)) break;
      state.counters[withCurl ? "curl_commands_per_file" : "plugin_commands_per_file"] =
          static_cast<double>(lineCount(target.serverCommands()) - before) /
          static_cast<double>(some.size());
    }
  }
  // The plug-in runs in this process: a file streamed from disk keeps this
  // far below the file's size.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

// Both sides below the same folder of the server, each in a folder of its own.
Target ftpTarget(int port, const std::string& folder, const std::string& user,
                 const std::string& password, std::function<std::string()> commands) {
  const std::string base = "ftp://127.0.0.1:" + std::to_string(port) + folder;
  return {"ztopAutoFtp",
          "server=127.0.0.1\r\nport=" + std::to_string(port) + "\r\nuserid=" + user +
              "\r\npassword=" + password + "\r\nbasedir=" + folder + "/plugin\r\n",
          // The plug-in's way of changing folders; with its default one curl
          // 7.88 stalls more often.
          {"-u", user + ":" + password, "--ftp-method", "singlecwd"},
          [base](const std::string& name) { return base + "/curl/" + name; },
          std::move(commands)};
}

// The pyftpdlib server of the tests.
void ftp(benchmark::State& state, size_t count, size_t size) {
  setenv("ZT_SOURCE_DIR", ZT_BENCH_SOURCE_DIR, 0);
  zt::test::FtpPeer peer;
  if (peer.port() <= 0) {
    state.SkipWithError("the FTP server did not start");
    return;
  }
  fs::create_directories(peer.root() + "/plugin");
  fs::create_directories(peer.root() + "/curl");
  compare(state, zt::test::pluginPath("ztopAutoFtp"),
          ftpTarget(peer.port(), "", "uploader", "s3cr3t pw", [&peer] { return peer.commands(); }),
          count, size);
}

// vsftpd, which has no MFMT (needs root).
void vsftpd(benchmark::State& state, size_t count, size_t size) {
  setenv("ZT_SOURCE_DIR", ZT_BENCH_SOURCE_DIR, 0);
  zt::test::VsftpdPeer peer;
  if (peer.port() <= 0) {
    state.SkipWithError("vsftpd did not start");
    return;
  }
  // The anonymous account writes there.
  for (const char* folder : {"/up/plugin", "/up/curl"}) {
    fs::create_directories(peer.root() + folder);
    fs::permissions(peer.root() + folder, fs::perms::all);
  }
  compare(state, zt::test::pluginPath("ztopAutoFtp"),
          ftpTarget(peer.port(), "/up", "anonymous", "x", [&peer] { return peer.commands(); }),
          count, size);
}

void s3(benchmark::State& state, size_t count, size_t size) {
  setenv("ZT_S3RVER", ZT_BENCH_S3RVER, 0);
  zt::test::S3Peer peer;
  if (!peer.ready()) {
    state.SkipWithError("s3rver did not start");
    return;
  }
  const std::string base = "http://" + peer.endpoint() + "/uploads/curl/";
  const Target target{"ztopUploadS3",
                      "awsAccess=S3RVER\r\nawsSecret=S3RVER\r\nbucket=uploads\r\nssl=0\r\n"
                      "awsEndPoint=" +
                          peer.endpoint() + "\r\npath=plugin/{filename}\r\n",
                      {"--aws-sigv4", "aws:amz:us-east-1:s3", "-u", "S3RVER:S3RVER", "-H",
                       "x-amz-content-sha256: UNSIGNED-PAYLOAD"},
                      [base](const std::string& name) { return base + name; }};
  compare(state, zt::test::pluginPath("ztopUploadS3"), target, count, size);
}

void BM_FtpOneFileOf1GiB(benchmark::State& state) { ftp(state, 1, size_t{1} << 30); }
BENCHMARK(BM_FtpOneFileOf1GiB)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Ftp1000FilesOf64KiB(benchmark::State& state) { ftp(state, 1000, 64 * 1024); }
BENCHMARK(BM_Ftp1000FilesOf64KiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Vsftpd1000FilesOf64KiB(benchmark::State& state) { vsftpd(state, 1000, 64 * 1024); }
BENCHMARK(BM_Vsftpd1000FilesOf64KiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_S3OneFileOf1GiB(benchmark::State& state) { s3(state, 1, size_t{1} << 30); }
BENCHMARK(BM_S3OneFileOf1GiB)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_S31000FilesOf64KiB(benchmark::State& state) { s3(state, 1000, 64 * 1024); }
BENCHMARK(BM_S31000FilesOf64KiB)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
