#pragma once
// Preparation of web files for the embedded asset table, shared by the
// build-time packer (brisel-pack) and `AssetTable::add`. Display-free.
//
// For an HTML page: line breaks are normalised to "\n" (as an HTML parser
// does before anything else, so the page means the same and the hashes below
// match those the web view computes), every `style` element gets the
// attribute nonce="__BRISEL_STYLE_NONCE__", and every inline `script` (no
// `src`, non-empty text, any `type`) gets a hash over its exact text. For a
// ".js" or ".mjs" file: one hash over the whole file, a global hash.
// Every file is stored as one Brotli stream.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brisel/assets.hpp"

namespace brisel::pack {

inline constexpr std::string_view kStyleNoncePlaceholder = "__BRISEL_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__BRISEL_SCRIPT_NONCE__";

// "'sha256-" + standard Base64 of the SHA-256 of `text` + "'".
std::string sha256_source(std::string_view text);

struct PreparedHtml {
  std::string text;                        // what is stored
  std::vector<std::string> script_hashes;  // inline scripts, in document order
};
PreparedHtml prepare_html(std::string_view html);

// One complete Brotli stream, at the highest quality unless told otherwise
// (0 to 11). Throws std::runtime_error when the encoder fails.
std::vector<unsigned char> compress(std::string_view bytes, int quality = 11);

struct SourceFile {
  std::string key;    // "/" + path relative to the page root
  std::string bytes;  // as read from disk
};

struct PackedFile {
  std::string key;
  std::size_t size = 0;  // uncompressed, after preparation
  std::vector<unsigned char> brotli;
};

// A second key for a packed file: served with the file's stored body (one
// copy in the program), e.g. two font names for one font file.
struct Alias {
  std::string key;     // "/" + the alias path
  std::string target;  // the key of a file in the same table
};

struct PackedTable {
  std::vector<PackedFile> files;
  std::vector<Alias> aliases;
  std::vector<std::string> global_hashes;  // one per .js/.mjs file, in input order
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;  // one per HTML page
};

// Prepares and compresses every file, in the order given, and records the
// aliases. Throws std::runtime_error when an alias names a file that is not
// among `files`, or its key is already taken.
PackedTable pack(const std::vector<SourceFile>& files, const std::vector<Alias>& aliases = {});

// The table as C++ source: static arrays and a function
// `brisel::AssetTable <ns>::<function>()` that returns it.
std::string emit_cpp(const PackedTable& table, std::string_view ns, std::string_view function);

bool is_html_key(std::string_view key);
bool is_script_key(std::string_view key);

}  // namespace brisel::pack
