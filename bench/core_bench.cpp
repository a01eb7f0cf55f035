// Throughput of the pure text rules: reading a realistic lanes.toml, the
// destructive-command scan over a long model answer (the page waits at most
// 250 ms for it), and lossy UTF-8 decoding of streamed text.
#include <benchmark/benchmark.h>

#include <string>

#include "destructive_scan.hpp"
#include "veltrane/common/utf8.hpp"
#include "veltrane/core/manifest.hpp"

namespace {

// Builds a `[defaults]` table, then one `[[lane]]` table per lane with its own id, model name and
// port (9000 + i), then one `[[engine]]`. For example, 8 lanes use ports 9000 to 9007.
std::string lanes_document(int lanes) {
  std::string doc = "[defaults]\nbackend = \"llamacpp\"\nubatch = 512\nbatch = 2048\n";
  for (int i = 0; i < lanes; ++i) {
    doc += "\n[[lane]]\nid = \"lane-" + std::to_string(i) + "\"\nmodel = \"model-" +
           std::to_string(i) + "-Q4_K_M.gguf\"\nport = " + std::to_string(9000 + i) +
           "\nctx_per_slot = 8192\nparallel = 4\nautostart = true\n"
           "extra_flags = [\"--flash-attn\", \"--mlock\"]\naliases = [\"a\", \"b\"]\n";
  }
  doc += "\n[[engine]]\nid = \"sd\"\nruntime = \"sd-server\"\n";
  return doc;
}

void BM_ParseLanes(benchmark::State& state) {
  // `range(0)` is the lane count given by `Arg(8)` or `Arg(64)`.
  const std::string doc = lanes_document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = veltrane::core::manifest::parse_lanes(doc);
    benchmark::DoNotOptimize(r);
  }
  // Reports bytes per second: iterations times document size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseLanes)->Arg(8)->Arg(64);

// Repeats a paragraph holding accented letters, a four-byte emoji and SQL until at least `bytes`
// is reached. The result overshoots by less than one paragraph.
std::string answer_text(std::size_t bytes) {
  const std::string para =
      "To clean the build tree, remove the output folder and re-run the configure step. "
      "Ünïcode text, emoji \xF0\x9F\x98\x80 and SQL such as SELECT * FROM t WHERE id = 1. ";
  std::string out;
  while (out.size() < bytes) out += para;
  return out;
}

void BM_DestructiveScan(benchmark::State& state) {
  const std::string text = answer_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = veltrane::runtime::destructive_scan(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// Scans a 4 KiB answer and a 1 MiB one.
BENCHMARK(BM_DestructiveScan)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_Utf8StreamDecode(benchmark::State& state) {
  const std::string text = answer_text(1 << 20);
  for (auto _ : state) {
    veltrane::utf8::StreamDecoder d;
    std::size_t total = 0;
    // Feeds 4093-byte slices, so a slice boundary can fall inside a multi-byte character and the
    // decoder must carry those bytes into the next feed. `substr` clamps the last slice to what
    // remains.
    for (std::size_t pos = 0; pos < text.size(); pos += 4093) {
      total += d.feed(std::string_view(text).substr(pos, 4093)).size();
    }
    // `finish` returns whatever the decoder still holds after the last slice, so the total counts
    // the whole text.
    total += d.finish().size();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8StreamDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
