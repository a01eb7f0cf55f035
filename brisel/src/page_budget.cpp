/*
 * Keeps per-source and overall counts of items and bytes that the page has not yet taken. `take`
 * checks every limit before it changes anything, and `give_back` undoes one take, clamped so that
 * a stray or repeated call cannot push a count below zero.
 */
#include "page_budget.hpp"

#include <algorithm>

namespace brisel {

bool PageBudget::take(const std::string& source, std::size_t bytes, std::size_t most) {
  const Use now = of(source);
  // `most` can only narrow the per-source item limit: with `most` 10, a source with 10 items
  // waiting is refused.
  if (now.items + 1 > std::min(most, limits_.source_items) || now.bytes + bytes > limits_.source_bytes) return false;
  // With the default 1024 items and 128 reserved, the test below refuses a source that has items
  // waiting once 896 are counted in all (896 + 1 + 128 > 1024), while a source with none waiting
  // can still fill to 1024.
  if (total_.items + 1 > limits_.total_items || total_.bytes + bytes > limits_.total_bytes) return false;
  // A source with items waiting leaves the reserve to the others.
  if (now.items > 0 && (total_.items + 1 + limits_.reserve_items > limits_.total_items ||
                        total_.bytes + bytes + limits_.reserve_bytes > limits_.total_bytes)) {
    return false;
  }
  // The entry is created only after every test has passed, so a refused take leaves no trace.
  Use& use = sources_[source];
  ++use.items;
  use.bytes += bytes;
  ++total_.items;
  total_.bytes += bytes;
  return true;
}

void PageBudget::give_back(const std::string& source, std::size_t bytes) {
  auto it = sources_.find(source);
  if (it == sources_.end()) return;
  Use& use = it->second;
  // At most one item per call. An unknown source returns early above.
  const std::size_t items = std::min<std::size_t>(use.items, 1);
  bytes = std::min(use.bytes, bytes);
  use.items -= items;
  use.bytes -= bytes;
  total_.items -= std::min(total_.items, items);
  total_.bytes -= std::min(total_.bytes, bytes);
  // A source with nothing waiting leaves no entry behind.
  if (use.items == 0) sources_.erase(it);
}

PageBudget::Use PageBudget::of(const std::string& source) const {
  auto it = sources_.find(source);
  return it == sources_.end() ? Use{} : it->second;
}

}  // namespace brisel
