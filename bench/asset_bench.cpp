// Answering one request from the embedded asset table (lookup, Brotli
// decompression, type) next to copying the same bytes from memory, for a
// small script and for a 1.5 MB one; and an HTML page with its policy.
#include <benchmark/benchmark.h>

#include <brisel/asset_server.hpp>
#include <brisel/pack.hpp>

namespace {

// Appends one-line function definitions until the text reaches at least `size`, so the result can
// overshoot by part of one line. The `i % 13` keeps the constants varied, so each line differs
// from its neighbour.
std::string script_of(std::size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "function f" + std::to_string(i) + "(a) { return a + " + std::to_string(i % 13) + "; }\n";
  return s;
}

struct Fixture {
  brisel::AssetTable table;
  std::string small = script_of(2048);
  std::string large = script_of(1560000);
  // Owns a copy of each file's Brotli bytes for the fixture's lifetime. `add_packed` is given that
  // copy, not the packed result, which goes out of scope when the constructor ends.
  std::vector<std::vector<unsigned char>> keep;
  Fixture() {
    auto packed = brisel::pack::pack({{"/index.html", "<!doctype html><style>p{}</style><script>go()</script>"},
                                      {"/small.js", small},
                                      {"/large.js", large}});
    for (auto& f : packed.files) {
      keep.push_back(f.brotli);
      table.add_packed(f.key, keep.back(), f.size);
    }
    for (auto& h : packed.global_hashes) table.add_global_hash({brisel::HashKind::Script, h});
    // Takes the first hash of the first page entry, so `pack` must report at least one page with
    // at least one hash. The index page's inline script provides that entry.
    table.set_page_hashes("/index.html", {{brisel::HashKind::Script, packed.page_hashes[0].second[0]}});
  }
};

// The function-local static is built on first use and shared by every benchmark. Packing and
// compressing the 1.5 MB script therefore stays out of all timed loops.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

brisel::ContentSecurityPolicy policy() {
  brisel::ContentSecurityPolicy p;
  p.directives = {{"default-src", {"'self'"}}, {"script-src", {"'self'", "'unsafe-eval'"}}, {"style-src", {"'self'"}}};
  return p;
}

void BM_ServeFromTable(benchmark::State& state, const char* uri) {
  const auto& f = fixture();
  // The policy is built once per benchmark, outside the loop, so only the answer itself is timed.
  const auto p = policy();
  for (auto _ : state) {
    auto r = brisel::answer_asset_request(f.table, p, "brisel", uri);
    benchmark::DoNotOptimize(r.body.data());
  }
}

void BM_CopyFromMemory(benchmark::State& state, bool large) {
  const auto& f = fixture();
  const std::string& src = large ? f.large : f.small;
  for (auto _ : state) {
    // This is the baseline: a plain copy of the same uncompressed bytes, with no lookup or
    // decompression.
    std::string copy = src;
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK_CAPTURE(BM_ServeFromTable, small_script, "brisel://localhost/small.js");
BENCHMARK_CAPTURE(BM_CopyFromMemory, small_script, false);
BENCHMARK_CAPTURE(BM_ServeFromTable, large_script, "brisel://localhost/large.js");
BENCHMARK_CAPTURE(BM_CopyFromMemory, large_script, true);
BENCHMARK_CAPTURE(BM_ServeFromTable, html_page_with_policy, "brisel://localhost/");

}  // namespace
