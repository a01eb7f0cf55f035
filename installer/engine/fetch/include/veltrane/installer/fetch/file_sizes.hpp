#pragma once
// The sizes a download's file is named with, and what they allow. The
// manifest names one (its `size`), the HEAD another (its Content-Length),
// and every answer may name one more: a 200's Content-Length, a 206's
// Content-Range ("bytes a-b/LENGTH"), a 416's ("bytes */LENGTH"). A server
// may name several that disagree (a HEAD of another backend, a Content-Length
// longer than the body it sends, one of 10^12 bytes in front of the file and
// zeros), and so may a manifest and its server.
//
// What the part file may hold is never a server's word alone:
//
//   the manifest's size   bounds it whenever the manifest gives one (a HEAD
//                         that agrees says no more). With a SHA-256 the
//                         digest decides at that size, or at a size the
//                         server names below it; without one the file is
//                         that size. A server that names a longer file
//                         cannot make the download write past it;
//   the server's size     where the manifest gives none: the HEAD's, else
//                         what an answer names (with a SHA-256 the largest
//                         of them, where the digest decides; without one
//                         the last), never past the room;
//   the room              the free space of the download's folder when the
//                         download began, with the bytes its part file held
//                         then: where nothing but the server names a size,
//                         no size it names past the room is written, and
//                         where nothing names one at all the room is the
//                         bound.
//
// A plain value; the download's TransferWatch keeps the one its requests
// share.
#include <cstdint>
#include <optional>
#include <vector>

namespace veltrane::installer::fetch {

class FileSizes {
 public:
  // Lengths answers named that are kept, besides the manifest's and the
  // HEAD's: a server that names a new one in every answer names no more.
  static constexpr std::size_t kMaxNamed = 16;

  FileSizes() = default;
  // `listed`: the manifest's size; `probed`: the HEAD's; `checked`: a
  // SHA-256 will decide whether the file is the right one; `room`: what the
  // download's folder had room for when it began (none: not measured).
  FileSizes(std::optional<std::uint64_t> listed, std::optional<std::uint64_t> probed, bool checked,
            std::optional<std::uint64_t> room = std::nullopt);

  // An answer named the file's length.
  void named(std::uint64_t length);

  // The most the part file may hold (none: unknown): the manifest's size;
  // else the server's (with a SHA-256 the largest it named, without the one
  // size known). Where that is past the room, nothing of it may be written:
  // see fits().
  std::optional<std::uint64_t> bound() const;
  // The one size of a file that nothing but its size checks (see above).
  std::optional<std::uint64_t> known() const;
  // Whether a part file of `length` bytes may be the whole file: with a
  // SHA-256, when it is the manifest's size, or a size the server named and
  // the manifest's bound allows (or when nothing is named); without, when
  // it is the size known (or none is).
  bool may_be(std::uint64_t length) const;
  // The sizes named below `length`, ascending, without repeats: with a
  // SHA-256, where else than at `length` the file may end.
  std::vector<std::uint64_t> below(std::uint64_t length) const;

  // The server named `length`, in its HEAD or in an answer.
  bool server_named(std::uint64_t length) const;
  // A size the server named that is not the manifest's: the last an answer
  // named; the HEAD's only where no answer named one; none without a
  // manifest size.
  std::optional<std::uint64_t> disagreeing() const;
  // Whether a file of `length` bytes fits the room (always, when the
  // manifest names the size, or when the room was not measured).
  bool fits(std::uint64_t length) const;

  std::optional<std::uint64_t> listed() const { return listed_; }
  std::optional<std::uint64_t> room() const { return room_; }
  bool checked() const { return checked_; }

 private:
  // The size the server names (see bound()), without the manifest's.
  std::optional<std::uint64_t> servers() const;

  std::optional<std::uint64_t> listed_;
  std::optional<std::uint64_t> probed_;
  bool checked_ = false;
  std::optional<std::uint64_t> room_;
  std::vector<std::uint64_t> named_;  // distinct, in the order first named
  std::optional<std::uint64_t> last_named_;
};

}  // namespace veltrane::installer::fetch
