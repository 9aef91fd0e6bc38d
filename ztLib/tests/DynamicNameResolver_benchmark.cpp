// Resolutions per second of a typical copy target: path tags plus the current
// date and time, one resolver per event as the plug-ins use it.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ztLib/DynamicNameResolver.h"

namespace {

void BM_ResolveCopyTarget(benchmark::State& state) {
  const std::string templ =
      "/target/{relativedir}/{year}-{month}/{filetitle}_{hour24}{min}.{extension}";
  const std::vector<std::string> names = {"{taskname}", "{runnumber}", "{eventnumber}"};
  const std::vector<std::string> values = {"Copy", "721", "12413"};
  const std::string file = "/srv/monitor/incoming/2024/report final.pdf";
  const std::string monitored = "/srv/monitor";
  for (auto _ : state) {
    zt::CDynamicNameResolver r(false, templ, names, values, "Copy", 721, 12413, file, "", "FILENEW",
                               false);
    benchmark::DoNotOptimize(r.Resolve(file, monitored));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveCopyTarget);

// A template with three (two of them nested) string functions.
void BM_ResolveThreeFunctions(benchmark::State& state) {
  const std::string templ = "/target/{upper{{left{3,{filetitle}}}}}_{replace{ ,_,{filename}}}";
  const std::string file = "/srv/monitor/incoming/2024/report final.pdf";
  const std::string monitored = "/srv/monitor";
  for (auto _ : state) {
    zt::CDynamicNameResolver r(false, templ, {}, {}, "Copy", 721, 12413, file, "", "FILENEW",
                               false);
    benchmark::DoNotOptimize(r.Resolve(file, monitored));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveThreeFunctions);

}  // namespace
