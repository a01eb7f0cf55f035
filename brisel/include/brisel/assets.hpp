#pragma once
// The embedded asset table: the application's web files, each stored as one
// Brotli stream under its key ("/index.html", "/js/app.js"), with the script
// hashes that the content security policy of its HTML pages lists.
//
// Tables are built once (by the code that the build-time packer generates,
// or by `add` for small hand-built tables) and are then read-only: lookups
// may run on any thread without a lock. Copies share their bodies.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

enum class HashKind { Script, Style };

// A hash source of the policy: "'sha256-<base64 digest>'".
struct HashSource {
  HashKind kind = HashKind::Script;
  std::string source;
  bool operator==(const HashSource&) const = default;
};

// A file handed to `AssetTable::add`: its uncompressed bytes, borrowed for
// the call only. `mime` is not used: the scheme types every asset from its
// path and its bytes.
struct Asset {
  std::string mime;
  std::span<const unsigned char> bytes;
};

class AssetTable {
 public:
  // A body packed at build time: `brotli` lives for the process (static
  // data); `size` is the uncompressed size.
  void add_packed(std::string key, std::span<const unsigned char> brotli, std::size_t size);
  // Packs a file at run time, as the build-time packer does (HTML pages get
  // their style nonce placeholders and inline-script hashes; scripts add a
  // global hash). A key without its leading "/" gets one.
  void add(std::string key, std::span<const unsigned char> bytes);
  void add(std::string key, const Asset& asset) { add(std::move(key), asset.bytes); }

  void add_global_hash(HashSource hash) { global_hashes_.push_back(std::move(hash)); }
  void set_page_hashes(std::string key, std::vector<HashSource> hashes);

  // The file's uncompressed bytes; nothing when the key is not in the table
  // or its body does not decompress to its recorded size.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return files_.find(key) != files_.end(); }
  // The stored (compressed) body; empty when the key is absent.
  std::span<const unsigned char> compressed(std::string_view key) const;
  // The global script hashes followed by the page's own (nothing more for a
  // key without an entry).
  std::vector<HashSource> csp_hashes(std::string_view key) const;

  const std::vector<HashSource>& global_hashes() const { return global_hashes_; }
  std::vector<std::string> keys() const;
  std::size_t size() const { return files_.size(); }

 private:
  struct Entry {
    std::span<const unsigned char> body;
    std::size_t size = 0;
    std::shared_ptr<const std::vector<unsigned char>> owned;  // for bodies packed at run time
  };
  std::map<std::string, Entry, std::less<>> files_;
  std::vector<HashSource> global_hashes_;
  std::map<std::string, std::vector<HashSource>, std::less<>> page_hashes_;
};

}  // namespace brisel
