// The payload index reader on any bytes (the index sits at the end of the
// installer executable, behind its trailer): it never crashes, and an index
// that reads, written back as the array of records it describes, reads to
// the same records.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "veltrane/common/json.hpp"
#include "veltrane/installer/machine/payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace payload = veltrane::installer::payload;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto entries = payload::read_index(bytes);
  if (!entries) return 0;

  veltrane::json written = veltrane::json::array();
  for (const auto& e : *entries) {
    veltrane::json record = {{"name", e.name}, {"offset", e.offset}, {"len", e.len}};
    record["sha256"] = e.sha256 ? veltrane::json(*e.sha256) : veltrane::json(nullptr);
    written.push_back(std::move(record));
  }
  auto again = payload::read_index(veltrane::dump_json(written));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *entries);

  // The index by name holds the last record of every name.
  const auto index = payload::index_by_name(*entries);
  FUZZ_CHECK(index.size() <= entries->size());
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    const auto found = index.find(it->name);
    FUZZ_CHECK(found != index.end());
  }
  if (!entries->empty()) FUZZ_CHECK(index.at(entries->back().name) == entries->back());
  return 0;
}
