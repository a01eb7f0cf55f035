#pragma once
// The sizes a download's file is named with, and what they allow. The
// manifest names one (its `size`), the HEAD another (its Content-Length),
// and every answer may name one more: a 200's Content-Length, a 206's
// Content-Range ("bytes a-b/LENGTH"), a 416's ("bytes */LENGTH"). A server
// may name several that disagree (a HEAD of another backend, a Content-Length
// longer than the body it sends), and so may a manifest and its server.
//
//   with a SHA-256   the digest decides between the sizes named: the part
//                    file may fill up to the largest of them, and the file
//                    is its first bytes at whichever of them passes;
//   without one      nothing but the size checks the file, so it has one
//                    size: the manifest's when the server names it too (in
//                    its HEAD or in an answer), else the HEAD's, else the
//                    manifest's, else the last an answer named.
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
  // SHA-256 will decide whether the file is the right one.
  FileSizes(std::optional<std::uint64_t> listed, std::optional<std::uint64_t> probed, bool checked);

  // An answer named the file's length.
  void named(std::uint64_t length);

  // The most the part file may hold (none: unknown): with a SHA-256, the
  // largest size named; without, the size known.
  std::optional<std::uint64_t> bound() const;
  // The one size of a file that nothing but its size checks (see above).
  std::optional<std::uint64_t> known() const;
  // Whether a part file of `length` bytes may be the whole file: with a
  // SHA-256, when it is one of the sizes named (or none is); without, when
  // it is the size known (or none is).
  bool may_be(std::uint64_t length) const;
  // The sizes named below `length`, ascending, without repeats: with a
  // SHA-256, where else than at `length` the file may end.
  std::vector<std::uint64_t> below(std::uint64_t length) const;

  // The server named `length`, in its HEAD or in an answer.
  bool server_named(std::uint64_t length) const;
  std::optional<std::uint64_t> listed() const { return listed_; }
  bool checked() const { return checked_; }

 private:

  std::optional<std::uint64_t> listed_;
  std::optional<std::uint64_t> probed_;
  bool checked_ = false;
  std::vector<std::uint64_t> named_;  // distinct, in the order first named
  std::optional<std::uint64_t> last_named_;
};

}  // namespace veltrane::installer::fetch
