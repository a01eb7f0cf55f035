#pragma once
// What an answer may add to the part file, decided in one place for the
// two kinds of request: one stream (the whole file, or the rest of it from
// the bytes held) and one segment (a closed byte range). Each takes an
// answer's head here, then each chunk of its body, then its end:
//
//   where      a 206 must start at the first byte asked for, and be of the
//              copy the part file holds (weak ETags compared as such, see
//              TransferWatch::went_on); a 200 starts the file from byte 0;
//   how much   up to the end the answer asked for (a segment's range), up
//              to the end the 206 itself names (never past the file's
//              length it names), and up to the size the download knows
//              (file_sizes.hpp: the manifest's whenever it gives one, so
//              that no length an answer names raises it; else the
//              server's, within the room of the download's folder);
//   past it    bytes past the asked or the named end are not the bytes
//              asked for, and neither are bytes past the size where a
//              SHA-256 decides: they are cut off and the answer ends
//              there (the digest is then taken at that size), except in a
//              segment whose range reaches past the size, which could
//              never be whole: it ends as below. Bytes past
//              the size where nothing else checks the file (an answer that
//              names a longer file, or no length) may be a longer file's:
//              the download ends with "the server sent more than the file's
//              {n} bytes", and its bytes go. Where the server named another
//              size than the manifest's, the reason says so ("; the
//              server's file is {n} bytes, the manifest says {m}") and its
//              cause is the sizes', which no rerun mends. Where nothing but
//              the server names the size, a size past the room ends the
//              answer before it writes a byte, and one that names none ends
//              at the room: the folder's free space is the cause, and the
//              bytes received stay;
//   the end    an answer that ends short of what makes it whole (the
//              segment's range; the rest of the file, as the 206 names it,
//              or up to the size known when a 200 names no length) is a
//              drop, resumed as any other: "read {url}: the answer carried
//              {n} bytes where {m} were asked for".
//
// A 416 to a resume adds nothing: whether the bytes held are the file is
// decided here too (holds_whole).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "veltrane/installer/fetch/fetch_error.hpp"
#include "veltrane/installer/fetch/http_client.hpp"
#include "veltrane/installer/fetch/transfer_watch.hpp"

namespace veltrane::installer::fetch {

// The bytes a request asked for: from `from` to `end` (inclusive), or to the
// file's end when there is no `end`.
struct Asked {
  std::uint64_t from = 0;
  std::optional<std::uint64_t> end;
};

class Intake {
 public:
  // What becomes of a chunk of the body.
  enum class Then {
    more,     // the answer may go on
    filled,   // the answer brought what it may: it ends here
    overrun,  // it runs past the file's size with nothing but the size to check it, or
              // past the room: it ends with overrun()
  };
  struct Take {
    std::size_t keep = 0;  // the chunk's first bytes that go to the file (up to the limit, also
                           // on an overrun)
    Then then = Then::more;
  };

  // A 200: the file whole from byte 0. `dropped`: bytes held go for it;
  // `sent`: the If-Range the request carried. Error: a size past the room
  // (TransferWatch::no_room).
  static FetchResult<Intake> whole(const http::ResponseHead& head, TransferWatch& watch, bool dropped,
                                   const std::optional<std::string>& sent = std::nullopt);
  // A 206 to `asked`. Error: "GET {url}: Content-Range {value} does not
  // start at byte {from}", or a size past the room. A 206 of another copy
  // than the part file's, which nothing checks the pieces by, is admitted as
  // another_copy(): none of its bytes join those held.
  static FetchResult<Intake> partial(const http::ResponseHead& head, const std::string& url,
                                     const Asked& asked, TransferWatch& watch);
  // A 416 to a resume from `held` bytes: whether they are the whole file,
  // by the length the answer names ("bytes */LENGTH") and the sizes the
  // download knows; otherwise they cannot be its start.
  static bool holds_whole(const http::ResponseHead& head, std::uint64_t held, TransferWatch& watch);

  bool another_copy() const { return another_copy_; }

  // The next `size` bytes of the body.
  Take take(std::size_t size);
  // The body ended, or was ended once filled: an error when it ended short
  // of what makes the answer whole.
  FetchResult<> ended(const std::string& url) const;

  // Whether the answer was ended once it had brought what it may.
  bool filled() const { return filled_; }
  // What an answer that ran past its limit (Then::overrun) ends with, the
  // same for one stream and for a segment, with its cause.
  const FetchError& overrun() const { return overrun_; }
  // Whether the bytes of an answer that ran past its limit go (those of a
  // longer file than the size, which nothing tells apart), or stay (those
  // that met the room: what a rerun resumes once there is room).
  bool drops_bytes() const { return drops_bytes_; }

 private:
  // Lowers the limit of an answer that would end at `end` (from byte
  // `from`; `range`: a segment's closed range) to the size the download
  // knows, or, where nothing names one, to the room, with what running past
  // it ends with.
  void bound_by(const FileSizes& sizes, std::uint64_t from, std::uint64_t end, bool range,
                TransferWatch& watch);

  bool another_copy_ = false;
  std::optional<std::uint64_t> limit_;      // bytes the answer may add
  bool cut_ = false;                        // bytes past the limit are cut off, else an overrun
  std::optional<std::uint64_t> wanted_;     // bytes that make the answer whole
  std::optional<std::uint64_t> announced_;  // its body's length, when it names one
  FetchError overrun_;
  bool drops_bytes_ = false;
  std::uint64_t received_ = 0;
  bool overran_ = false;
  bool filled_ = false;
};

}  // namespace veltrane::installer::fetch
