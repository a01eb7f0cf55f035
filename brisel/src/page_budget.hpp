#pragma once
// What a page has not yet taken of the events offered to it, by source (a
// peer that causes events, such as one phone's session) and in all, counted
// in items and in bytes. An offer that would pass a limit is turned away, so
// a peer that sends faster than the page takes can neither grow the queue
// to the page without end nor take the room that other peers need.
//
// Items count from the moment they are offered until the page has taken
// them (its script call has ended), so what waits inside WebKit counts too.
// Not thread-safe: its owner (the page sink) guards it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace brisel {

struct PageLimits {
  // One source: this many items, and this many bytes, not yet taken.
  std::size_t source_items = 64;
  std::size_t source_bytes = 8 * 1024 * 1024;
  // All sources together.
  std::size_t total_items = 1024;
  std::size_t total_bytes = 32 * 1024 * 1024;
  // Of the room of all sources, this much is kept for sources with nothing
  // waiting: a source that has items waiting takes one more only while
  // this much stays free, so that those that flood cannot keep out a
  // source that has offered nothing (a phone that has just paired, or one
  // that sends a command now and then). At least one source's largest
  // item.
  std::size_t reserve_items = 128;
  std::size_t reserve_bytes = 8 * 1024 * 1024;
};

class PageBudget {
 public:
  struct Use {
    std::size_t items = 0;
    std::size_t bytes = 0;
  };

  explicit PageBudget(PageLimits limits = {}) : limits_(limits) {}

  // Room for one item of `bytes` from `source`: taken, or false (nothing
  // taken) when it would pass a limit of the source or of all sources, eat
  // into the reserve while the source has items waiting, or give the
  // source more than `most` items waiting (the offerer's own bound on it).
  bool take(const std::string& source, std::size_t bytes, std::size_t most = SIZE_MAX);
  // Gives back what one `take` took.
  void give_back(const std::string& source, std::size_t bytes);

  Use of(const std::string& source) const;
  Use total() const { return total_; }
  const PageLimits& limits() const { return limits_; }

 private:
  PageLimits limits_;
  std::map<std::string, Use> sources_;
  Use total_;
};

}  // namespace brisel
