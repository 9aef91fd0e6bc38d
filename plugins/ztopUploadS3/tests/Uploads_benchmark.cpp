// The upload plug-ins' eventFILENEW against curl -T (one process for all the
// files) in the same run, to the same local servers: the FTP plug-in to the
// pyftpdlib server of the tests, the S3 plug-in to s3rver. One 1 GiB file, and
// 1,000 files of 64 KiB. Each iteration times both; the counters give the
// seconds and the ratio, and the process's peak RSS. Not run by ctest:
// bench-bin/plugins_uploads_benchmark.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plugins/tests/PluginBench.h"
#include "plugins/ztopUploadS3/tests/S3Peer.h"
#include "tests/support/FtpPeers.h"

namespace {

namespace fs = std::filesystem;

// The plug-in loaded on its section of a task that watches the folder with
// the sources.
class Bench {
 public:
  explicit Bench(const char* plugin) : plugin_(plugin) { fs::create_directories(watch()); }

  fs::path watch() const { return bench_.root() / "watch"; }

  // "" when ready, else what failed.
  std::string start(const std::string& section, const std::string& keys) {
    return bench_.start(
        plugin_,
        "[Zentorra]\r\ndirectoryToMonitor=" + watch().string() + "\r\n[" + section + "]\r\n" + keys,
        section);
  }

  // Every source through eventFILENEW, one event each as the host makes them.
  bool uploadWithPlugin(const std::vector<std::string>& sources) {
    return bench_.fileNew(watch().string(), sources);
  }

 private:
  const char* plugin_;
  zt::test::BenchedPlugin bench_{ZT_BENCH_STAGE_DIR};
};

// One curl process that uploads every source to `urlOf(name)`.
bool uploadWithCurl(const std::vector<std::string>& options,
                    const std::vector<std::string>& sources,
                    const std::function<std::string(const std::string&)>& urlOf) {
  std::vector<std::string> args = {"curl", "-sS", "--fail"};
  args.insert(args.end(), options.begin(), options.end());
  for (const std::string& s : sources) {
    args.push_back("-T");
    args.push_back(s);
    args.push_back(urlOf(fs::path(s).filename().string()));
  }
  return zt::test::runToEnd(args);
}

// Where both sides upload to, and how curl is told the same.
struct Target {
  std::string section;
  std::string keys;  // the plug-in's settings
  std::vector<std::string> curlOptions;
  std::function<std::string(const std::string&)> curlUrl;
};

void compare(benchmark::State& state, const char* plugin, const Target& target, size_t count,
             size_t size) {
  Bench bench(plugin);
  if (const std::string error = bench.start(target.section, target.keys); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::vector<std::string> sources = zt::test::writeSizedFiles(bench.watch(), count, size);
  zt::test::compareWithProgram(state, "curl", [&](bool withCurl) {
    return withCurl ? uploadWithCurl(target.curlOptions, sources, target.curlUrl)
                    : bench.uploadWithPlugin(sources);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * size));
  // The plug-in runs in this process: a file streamed from disk keeps this
  // far below the file's size.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void ftp(benchmark::State& state, size_t count, size_t size) {
  setenv("ZT_SOURCE_DIR", ZT_BENCH_SOURCE_DIR, 0);
  zt::test::FtpPeer peer;
  if (peer.port() <= 0) {
    state.SkipWithError("the FTP server did not start");
    return;
  }
  fs::create_directories(peer.root() + "/plugin");
  fs::create_directories(peer.root() + "/curl");
  const std::string base = "ftp://127.0.0.1:" + std::to_string(peer.port());
  const Target target{"ztopAutoFtp",
                      "server=127.0.0.1\r\nport=" + std::to_string(peer.port()) +
                          "\r\nuserid=uploader\r\npassword=s3cr3t pw\r\nbasedir=/plugin\r\n",
                      // The plug-in's way of changing folders; with its default
                      // one curl 7.88 stalls up to a second before a data
                      // connection.
                      {"-u", "uploader:s3cr3t pw", "--ftp-method", "singlecwd"},
                      [base](const std::string& name) { return base + "/curl/" + name; }};
  compare(state, ZT_BENCH_FTP_PLUGIN, target, count, size);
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
  compare(state, ZT_BENCH_S3_PLUGIN, target, count, size);
}

void BM_FtpOneFileOf1GiB(benchmark::State& state) { ftp(state, 1, size_t{1} << 30); }
BENCHMARK(BM_FtpOneFileOf1GiB)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Ftp1000FilesOf64KiB(benchmark::State& state) { ftp(state, 1000, 64 * 1024); }
BENCHMARK(BM_Ftp1000FilesOf64KiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_S3OneFileOf1GiB(benchmark::State& state) { s3(state, 1, size_t{1} << 30); }
BENCHMARK(BM_S3OneFileOf1GiB)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_S31000FilesOf64KiB(benchmark::State& state) { s3(state, 1000, 64 * 1024); }
BENCHMARK(BM_S31000FilesOf64KiB)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
