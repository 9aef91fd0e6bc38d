// ztrun with the copy plug-in against a shell loop of inotifywait and cp and
// against a minimal single-process inotify + copy_file_range loop with no
// history, each copying 10,000 files of 4 KiB as they are written into the
// watched folder. The clock runs from the watcher's readiness to the last
// copy: for ztrun, 10,000 "done" lines and its stop (the history is committed
// then); for the shell loop, all 10,000 copies in place with their 4096 bytes;
// for the minimal loop, its exit after the last copy. Each iteration times all
// three; the counters give the seconds and the ratios of ztrun to each, and
// the processor time (user and system) of ztrun and of the minimal loop,
// which a busy machine disturbs less than the seconds. The BM_RenamedIn*
// runs put the files into the watched folder by renaming them from beside it,
// so that the writer is not what is timed, and race ztrun only against the
// loop that copies whole files (with the copy plug-in's default `existing`,
// with `existing=0`, and with 100,000 files); their counters are medians.
// Not run by ctest: bench-bin/host_ztrun_benchmark.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tests/support/TempInstallation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFiles = 10000;
constexpr size_t kManyFiles = 100000;
constexpr size_t kFileSize = 4096;
constexpr int kLineTimeoutMs = 60000;

// ZT_BENCH_STAGE may name another build's stage tree, so that two builds can
// be timed in turns against the same minimal loop.
fs::path stageDir() {
  const char* other = std::getenv("ZT_BENCH_STAGE");
  return other && *other ? fs::path(other) : fs::path(ZT_BENCH_STAGE_DIR);
}

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double cpuSeconds(const rusage& usage) {
  const auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// A child process in its own process group with one of its outputs (1 or 2)
// read line by line; killed with its group and reaped when it goes away.
class Child {
 public:
  Child(const std::vector<std::string>& args, int stream, const std::string& env = "") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(fds[1], stream);
      if (!env.empty()) putenv(const_cast<char*>(env.c_str()));
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line, or false when none comes in time or the output ends.
  bool readLine(std::string& line) {
    for (;;) {
      const size_t end = buffer_.find('\n', begin_);
      if (end != std::string::npos) {
        line.assign(buffer_, begin_, end - begin_);
        begin_ = end + 1;
        if (begin_ > (1 << 16)) {
          buffer_.erase(0, begin_);
          begin_ = 0;
        }
        return true;
      }
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, kLineTimeoutMs) <= 0) return false;
      char chunk[65536];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends `signal` to the child alone and returns its exit code (-1 when it
  // did not exit by itself); `cpu` gets the processor seconds it used.
  int stop(int signal, double* cpu = nullptr) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    rusage usage = {};
    pid_t done;
    // What it still writes is read away, so that it cannot block on a full pipe.
    while ((done = wait4(pid_, &status, WNOHANG, &usage)) == 0) {
      pollfd p = {out_, POLLIN, 0};
      char chunk[65536];
      if (poll(&p, 1, 10) > 0 && read(out_, chunk, sizeof chunk) <= 0) {
        done = wait4(pid_, &status, 0, &usage);
        break;
      }
    }
    if (cpu) *cpu = cpuSeconds(usage);
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  size_t begin_ = 0;
};

// Standard output of argv run to its end.
std::string capture(const std::vector<std::string>& args) {
  Child child(args, 1);
  std::string all;
  for (std::string line; child.readLine(line);) all += line + "\n";
  child.stop(0);
  return all;
}

// A temporary installation like the host tests' one (under TMPDIR): a copy
// of the staged ztrun, the staged plug-ins and a copy task from in/ to out/.
class Bench {
 public:
  // `existing`: the copy plug-in's rule for a target that exists, "" for its
  // default. `renamed`: each file is written beside the watched folder
  // before the clock starts and renamed into it, so that the writer is not
  // timed.
  explicit Bench(const std::string& existing = "", size_t files = kFiles, bool renamed = false)
      : files_(files), renamed_(renamed) {
    const fs::path stage = stageDir();
    tree_.installProgram(stage / "ztrun", "ztrun");
    fs::create_directories(tree_.inst() / "plugins");
    for (const auto& entry : fs::directory_iterator(stage / "plugins")) {
      fs::create_symlink(entry.path(), tree_.inst() / "plugins" / entry.path().filename());
    }
    tree_.writeTaskFile(
        "[Zentorra]\r\nplugin=ztopAutoCopy\r\ndirectoryToMonitor=" + in().string() +
        "\r\nmonitorSubDirectories=1\r\n[mainplugin]\r\ntargetdirectory=" + out().string() +
        "\r\n" + (existing.empty() ? "" : "existing=" + existing + "\r\n"));
    content_.resize(kFileSize);
    for (size_t i = 0; i < kFileSize; ++i) content_[i] = static_cast<char>(i * 131 + 7);
  }

  bool ready() const { return fs::is_directory(tree_.inst()); }
  fs::path in() const { return tree_.root() / "in"; }
  fs::path out() const { return tree_.root() / "out"; }
  fs::path drafts() const { return tree_.root() / "drafts"; }
  std::string database() const { return tree_.database(); }

  // Empty folders and no history.
  void fresh() {
    std::error_code ec;
    for (const fs::path& dir : {in(), out(), drafts(), tree_.taskDir()}) {
      fs::remove_all(dir, ec);
      fs::create_directories(dir);
    }
  }

  std::string name(size_t i) const { return "f" + std::to_string(i); }

  // The files, written into the watched folder, or (renamed) into drafts/.
  bool writeFiles() const {
    const fs::path dir = renamed_ ? drafts() : in();
    for (size_t i = 0; i < files_; ++i) {
      const std::string path = (dir / name(i)).string();
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      const bool ok = write(fd, content_.data(), kFileSize) == static_cast<ssize_t>(kFileSize);
      if (close(fd) != 0 || !ok) return false;
    }
    return true;
  }

  // What the clock times of the writer: the renames into the watched folder,
  // or the writing itself.
  bool deliverFiles() const {
    if (!renamed_) return writeFiles();
    for (size_t i = 0; i < files_; ++i) {
      if (rename((drafts() / name(i)).c_str(), (in() / name(i)).c_str()) != 0) return false;
    }
    return true;
  }

  // Drafts made before the clock starts.
  bool prepare() const { return !renamed_ || writeFiles(); }

  // Whether out/ holds every copy with its whole size; entries are counted
  // first, so that a poll that cannot succeed reads no sizes.
  bool allCopied() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(out(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      ++n;
    }
    if (n < files_) return false;
    for (const auto& entry : fs::directory_iterator(out(), ec)) {
      if (entry.file_size(ec) != kFileSize || ec) return false;
    }
    return true;
  }

  // "" on success, else what went wrong; `elapsed` is the timed part, until
  // ztrun has said "done" for every file (each copy stands by then), `stop`
  // the time ztrun then takes to end (it closes the history), `cpu` the
  // processor time of the whole run, `events` the FILENEW events recorded
  // (more than the files when a rescan gave some twice).
  std::string runZtrun(double& elapsed, double& stop, double& cpu, double& events) {
    fresh();
    if (!prepare()) return "cannot write the files";
    Child child(
        {(tree_.inst() / "ztrun").string(), "--config-dir", tree_.cfg().string(), tree_.task()}, 1,
        "LD_LIBRARY_PATH=" + stageDir().string());
    std::string line;
    while (line.rfind("Watching ", 0) != 0) {
      if (!child.readLine(line)) return "ztrun did not start";
    }
    const Clock::time_point start = Clock::now();
    if (!deliverFiles()) return "cannot write the files";
    // A rescan after lost notifications may report a file twice.
    std::set<std::string> done;
    while (done.size() < files_) {
      if (!child.readLine(line)) return "ztrun reported " + std::to_string(done.size()) + " files";
      if (line.rfind("FILENEW ", 0) == 0 && line.size() > 5 &&
          line.compare(line.size() - 5, 5, " done") == 0) {
        done.insert(line);
      } else if (line.find(" failed") != std::string::npos) {
        return line;
      }
    }
    elapsed = seconds(start);
    const Clock::time_point stopping = Clock::now();
    if (child.stop(SIGTERM, &cpu) != 0) return "ztrun did not end cleanly";
    stop = seconds(stopping);
    const std::string counts = capture(
        {"sqlite3", database(),
         "SELECT count(DISTINCT filename), count(*) FROM ztevents WHERE code = 'FILENEW';"});
    const std::string files = std::to_string(files_) + "|";
    if (counts.rfind(files, 0) != 0) return "history holds " + counts;
    events = std::atof(counts.c_str() + files.size());
    if (!allCopied()) return "ztrun left copies missing";
    return "";
  }

  std::string runLoop(double& elapsed) {
    fresh();
    Child child({"bash", "-c",
                 "inotifywait -m -e close_write -e moved_to --format '%w%f' \"$1\" | "
                 "while read -r f; do cp \"$f\" \"$2\"/; done",
                 "loop", in().string(), out().string()},
                2);
    std::string line;
    while (line != "Watches established.") {
      if (!child.readLine(line)) return "inotifywait did not start";
    }
    const Clock::time_point start = Clock::now();
    if (!writeFiles()) return "cannot write the files";
    const Clock::time_point giveUp = start + std::chrono::minutes(5);
    while (!allCopied()) {
      if (Clock::now() > giveUp) return "the loop left copies missing";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    elapsed = seconds(start);
    return "";
  }

  std::string runMinimal(double& elapsed, double& cpu, bool whole) {
    fresh();
    if (!prepare()) return "cannot write the files";
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "cannot fork";
    if (pid == 0) {
      close(ready[0]);
      _exit(minimalLoop(ready[1], whole));
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    int status = 0;
    if (!started) {
      waitpid(pid, &status, 0);
      return "the minimal loop did not start";
    }
    const Clock::time_point start = Clock::now();
    const bool written = deliverFiles();
    if (!written) kill(pid, SIGKILL);
    rusage usage = {};
    wait4(pid, &status, 0, &usage);
    elapsed = seconds(start);
    cpu = cpuSeconds(usage);
    if (!written) return "cannot write the files";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the minimal loop failed";
    if (!allCopied()) return "the minimal loop left copies missing";
    return "";
  }

 private:
  // The least a watcher that copies must do: one inotify watch, and per
  // closed file open, open, copy_file_range, close, close. With `whole`, each
  // copy is written under a temporary name and renamed into place before it
  // is closed, the least that never shows a part of a file under its final
  // name. A lost-event overflow rescans the folder. Runs in a child; exits
  // after all the copies.
  int minimalLoop(int readyFd, bool whole) const {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, in().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      return 1;
    }
    if (write(readyFd, "r", 1) != 1) return 1;
    close(readyFd);
    const std::string from = in().string() + "/";
    const std::string to = out().string() + "/";
    std::unordered_set<std::string> copied;
    const auto copy = [&](const char* name) {
      if (!copied.insert(name).second) return true;
      const int src = open((from + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (src < 0) return false;
      const std::string part = to + "." + name + ".part";
      const int dst =
          whole ? open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                : open((to + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      bool ok = dst >= 0;
      for (ssize_t n = 1; ok && n > 0;) {
        n = copy_file_range(src, nullptr, dst, nullptr, 1 << 30, 0);
        ok = n >= 0;
      }
      if (ok && whole) ok = rename(part.c_str(), (to + name).c_str()) == 0;
      close(src);
      if (dst >= 0 && close(dst) != 0) ok = false;
      return ok;
    };
    alignas(inotify_event) char buffer[1 << 16];
    while (copied.size() < files_) {
      const ssize_t n = read(watch, buffer, sizeof buffer);
      if (n <= 0) return 1;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(in(), ec)) {
            if (!copy(entry.path().filename().c_str())) return 1;
          }
        } else if (e->len > 0 && !copy(e->name)) {
          return 1;
        }
      }
    }
    return 0;
  }

  zt::test::TempInstallation tree_{"bench", zt::test::TempInstallation::Seam::kNone, "ztrun",
                                   stageDir()};
  std::string content_;
  size_t files_;
  bool renamed_;
};

// `withLoop` false leaves the shell loop out: on a busy machine its 10,000 cp
// processes take minutes, and ratio_minimal alone is then wanted.
void race(benchmark::State& state, bool withLoop) {
  Bench bench;
  if (!bench.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  double ztrun = 0;
  double ztrunStop = 0;
  double loop = 0;
  double minimal = 0;
  double whole = 0;
  double events = 0;
  double ztrunCpu = 0;
  double minimalCpu = 0;
  double wholeCpu = 0;
  int first = 0;
  for (auto _ : state) {
    // The order rotates, so that no contender always pays for another's
    // writeback.
    double z = 0;
    double zs = 0;
    double l = 0;
    double m = 0;
    double w = 0;
    double e = 0;
    double zc = 0;
    double mc = 0;
    double wc = 0;
    for (int turn = 0; turn < 4; ++turn) {
      const int contender = (first + turn) % 4;
      if (contender == 1 && !withLoop) continue;
      sync();
      const std::string error = contender == 0   ? bench.runZtrun(z, zs, zc, e)
                                : contender == 1 ? bench.runLoop(l)
                                : contender == 2 ? bench.runMinimal(m, mc, false)
                                                 : bench.runMinimal(w, wc, true);
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    first = (first + 1) % 4;
    ztrun += z;
    ztrunStop += zs;
    loop += l;
    minimal += m;
    whole += w;
    events += e;
    ztrunCpu += zc;
    minimalCpu += mc;
    wholeCpu += wc;
    state.SetIterationTime(z);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ztrun_s"] = ztrun / n;
  state.counters["ztrun_stop_s"] = ztrunStop / n;
  if (withLoop) {
    state.counters["loop_s"] = loop / n;
    state.counters["ratio"] = loop > 0 ? ztrun / loop : 0;
  }
  state.counters["minimal_s"] = minimal / n;
  state.counters["ratio_minimal"] = minimal > 0 ? ztrun / minimal : 0;
  state.counters["ztrun_events"] = events / n;
  state.counters["ztrun_cpu_s"] = ztrunCpu / n;
  state.counters["minimal_cpu_s"] = minimalCpu / n;
  state.counters["ratio_minimal_cpu"] = minimalCpu > 0 ? ztrunCpu / minimalCpu : 0;
  // The same against the loop that never shows a part of a copy.
  state.counters["minimal_whole_s"] = whole / n;
  state.counters["minimal_whole_cpu_s"] = wholeCpu / n;
  state.counters["ratio_minimal_whole"] = whole > 0 ? ztrun / whole : 0;
}

void BM_10000FilesOf4KiB(benchmark::State& state) { race(state, true); }
BENCHMARK(BM_10000FilesOf4KiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_10000FilesOf4KiBWithoutShellLoop(benchmark::State& state) { race(state, false); }
BENCHMARK(BM_10000FilesOf4KiBWithoutShellLoop)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ztrun against the loop that copies whole files (a temporary renamed into
// place), files renamed into the watched folder, three rounds in turns; the
// counters are the medians, ratio_whole that of ztrun's seconds to the
// loop's, ratio_whole_cpu that of their processor times.
void raceWhole(benchmark::State& state, const std::string& existing, size_t files) {
  Bench bench(existing, files, true);
  if (!bench.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::vector<double> ztrun, whole, ratio, ztrunCpu, wholeCpu, ratioCpu, events;
  int first = 0;
  for (auto _ : state) {
    double z = 0, zs = 0, zc = 0, e = 0, w = 0, wc = 0;
    for (int turn = 0; turn < 2; ++turn) {
      sync();
      const std::string error =
          (first + turn) % 2 == 0 ? bench.runZtrun(z, zs, zc, e) : bench.runMinimal(w, wc, true);
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    first ^= 1;
    ztrun.push_back(z);
    whole.push_back(w);
    ratio.push_back(w > 0 ? z / w : 0);
    ztrunCpu.push_back(zc);
    wholeCpu.push_back(wc);
    ratioCpu.push_back(wc > 0 ? zc / wc : 0);
    events.push_back(e);
    state.SetIterationTime(z);
  }
  state.counters["ztrun_s"] = median(ztrun);
  state.counters["minimal_whole_s"] = median(whole);
  state.counters["ratio_whole"] = median(ratio);
  state.counters["ztrun_cpu_s"] = median(ztrunCpu);
  state.counters["minimal_whole_cpu_s"] = median(wholeCpu);
  state.counters["ratio_whole_cpu"] = median(ratioCpu);
  state.counters["ztrun_events"] = median(events);
}

void BM_RenamedIn10000DefaultExisting(benchmark::State& state) { raceWhole(state, "", kFiles); }
BENCHMARK(BM_RenamedIn10000DefaultExisting)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RenamedIn10000Existing0(benchmark::State& state) { raceWhole(state, "0", kFiles); }
BENCHMARK(BM_RenamedIn10000Existing0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RenamedIn100000DefaultExisting(benchmark::State& state) {
  raceWhole(state, "", kManyFiles);
}
BENCHMARK(BM_RenamedIn100000DefaultExisting)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
