#include <benchmark/benchmark.h>

#include <string>

#include "ztLib/WildcardPattern.h"

namespace {

// A sort mask against a typical path.
void BM_MatchSortMask(benchmark::State& state) {
  const zt::CWildcardPattern pattern("*/incoming/*::IMG_:9:9:9:9.JPG", true);
  const std::string text = "/srv/share/incoming/2024/IMG_1234.jpg";
  for (auto _ : state) benchmark::DoNotOptimize(pattern.Match(text));
}
BENCHMARK(BM_MatchSortMask);

// Stars that a naive matcher would retry exponentially often.
void BM_MatchManyStars(benchmark::State& state) {
  std::string pat;
  for (int i = 0; i < state.range(0); ++i) pat += "a*";
  pat += "b";
  const zt::CWildcardPattern pattern(pat, true);
  const std::string text(200, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(pattern.Match(text));
}
BENCHMARK(BM_MatchManyStars)->Arg(4)->Arg(16)->Arg(64);

}  // namespace
