/*
 * Stores the application's files brotli-compressed under their keys and decompresses one on each
 * get. It also holds the Content-Security-Policy hashes gathered from script files and HTML pages.
 * add_packed takes bytes that are already compressed, while add compresses at run time and records
 * hashes. In add, HTML is first rewritten by the pack code and its script hashes are kept for that
 * page, and each script file's hash is kept for every page.
 */
#include "brisel/assets.hpp"

#include <brotli/decode.h>

#include "brisel/pack.hpp"

namespace brisel {

namespace {

std::string with_leading_slash(std::string_view key) {
  std::string out;
  if (!key.starts_with('/')) out.push_back('/');
  out.append(key);
  return out;
}

}  // namespace

void AssetTable::add_packed(std::string key, std::span<const unsigned char> brotli, std::size_t size) {
  // Only a view of the bytes is kept, with no owner, so the bytes must outlive the table. The key
  // is stored exactly as given, without the leading slash that add() ensures.
  files_[std::move(key)] = Entry{brotli, size, nullptr};
}

void AssetTable::add(std::string key, std::span<const unsigned char> bytes) {
  key = with_leading_slash(key);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  pack::PreparedHtml page;
  if (pack::is_html_key(key)) {
    page = pack::prepare_html(text);
    text = page.text;
    std::vector<HashSource> hashes;
    for (auto& h : page.script_hashes) hashes.push_back({HashKind::Script, std::move(h)});
    set_page_hashes(key, std::move(hashes));
  } else if (pack::is_script_key(key)) {
    add_global_hash({HashKind::Script, pack::sha256_source(text)});
  }
  // A fast quality: tables packed at run time are small and built at start.
  auto owned = std::make_shared<const std::vector<unsigned char>>(pack::compress(text, 4));
  files_[std::move(key)] = Entry{std::span(*owned), text.size(), owned};
}

void AssetTable::set_page_hashes(std::string key, std::vector<HashSource> hashes) {
  page_hashes_[std::move(key)] = std::move(hashes);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  const Entry& entry = it->second;
  // The recorded size bounds the output: a body that would decode to more,
  // or to less, does not count as the file.
  std::string out(entry.size, '\0');
  std::size_t decoded = entry.size;
  BrotliDecoderResult result = BrotliDecoderDecompress(
      entry.body.size(), entry.body.data(), &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
  return out;
}

std::span<const unsigned char> AssetTable::compressed(std::string_view key) const {
  auto it = files_.find(key);
  return it == files_.end() ? std::span<const unsigned char>() : it->second.body;
}

std::vector<HashSource> AssetTable::csp_hashes(std::string_view key) const {
  // Global hashes come first, then the page's own. A key with no page hashes gets the global ones
  // alone.
  std::vector<HashSource> out = global_hashes_;
  if (auto it = page_hashes_.find(key); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  out.reserve(files_.size());
  for (const auto& [key, entry] : files_) out.push_back(key);
  return out;
}

}  // namespace brisel
