#include "brisel/pack.hpp"

#include <algorithm>

#include <brotli/encode.h>
#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <veltrane/common/sealed.hpp>

namespace brisel::pack {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "\r\n" and a lone "\r" become "\n".
std::string normalise_newlines(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// The position of the '>' that ends the start tag opened at `lt`, honouring
// quoted attribute values; npos when the tag never ends.
std::size_t tag_end(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Attribute names of a start tag's inside (after the tag name), lower-cased.
std::vector<std::string> attribute_names(std::string_view inside) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < inside.size()) {
    while (i < inside.size() && (is_space(inside[i]) || inside[i] == '/')) ++i;
    std::size_t start = i;
    while (i < inside.size() && !is_space(inside[i]) && inside[i] != '=' && inside[i] != '>' &&
           inside[i] != '/') {
      ++i;
    }
    if (i > start) {
      std::string name;
      for (char c : inside.substr(start, i - start)) name.push_back(lower(c));
      names.push_back(std::move(name));
    } else if (i < inside.size() && inside[i] != '=') {
      ++i;
      continue;
    }
    while (i < inside.size() && is_space(inside[i])) ++i;
    if (i < inside.size() && inside[i] == '=') {
      ++i;
      while (i < inside.size() && is_space(inside[i])) ++i;
      if (i < inside.size() && (inside[i] == '"' || inside[i] == '\'')) {
        char q = inside[i++];
        while (i < inside.size() && inside[i] != q) ++i;
        if (i < inside.size()) ++i;
      } else {
        while (i < inside.size() && !is_space(inside[i])) ++i;
      }
    }
  }
  return names;
}

bool has_attribute(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// Where the raw text of a `script` or `style` element ends: the start of its
// end tag "</name" (any case) followed by white space, "/" or ">".
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    std::size_t j = i + 2;
    if (j + name.size() > html.size()) break;
    bool match = true;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (lower(html[j + k]) != name[k]) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    std::size_t after = j + name.size();
    if (after == html.size() || is_space(html[after]) || html[after] == '/' || html[after] == '>') return i;
  }
  return html.size();
}

}  // namespace

// With libsodium, which every program loads already: a table built at run
// time does not load and set up a second cryptography library for its few
// hashes.
std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  const std::string_view bytes(reinterpret_cast<const char*>(digest), sizeof digest);
  return "'sha256-" + veltrane::sealed::base64_encode(bytes) + "'";
}

PreparedHtml prepare_html(std::string_view input) {
  const std::string html = normalise_newlines(input);
  PreparedHtml out;
  out.text.reserve(html.size() + 64);
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string::npos) {
      out.text.append(html, pos);
      break;
    }
    out.text.append(html, pos, lt - pos);
    if (html.compare(lt, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", lt + 4);
      std::size_t end = close == std::string::npos ? html.size() : close + 3;
      out.text.append(html, lt, end - lt);
      pos = end;
      continue;
    }
    std::size_t name_end = lt + 1;
    while (name_end < html.size() && (is_alpha(html[name_end]) || std::isdigit(static_cast<unsigned char>(html[name_end])))) {
      ++name_end;
    }
    if (name_end == lt + 1 || !is_alpha(html[lt + 1])) {
      out.text.push_back('<');
      pos = lt + 1;
      continue;
    }
    std::string name;
    for (std::size_t i = lt + 1; i < name_end; ++i) name.push_back(lower(html[i]));
    std::size_t gt = tag_end(html, name_end);
    if (gt == std::string::npos) {
      out.text.append(html, lt);
      break;
    }
    if (name != "script" && name != "style") {
      out.text.append(html, lt, gt + 1 - lt);
      pos = gt + 1;
      continue;
    }
    const auto attrs = attribute_names(std::string_view(html).substr(name_end, gt - name_end));
    out.text.append(html, lt, name_end - lt);
    if (name == "style" && !has_attribute(attrs, "nonce")) {
      out.text.append(" nonce=\"").append(kStyleNoncePlaceholder).append("\"");
    }
    out.text.append(html, name_end, gt + 1 - name_end);
    std::size_t content_end = raw_text_end(html, gt + 1, name);
    std::string_view content = std::string_view(html).substr(gt + 1, content_end - (gt + 1));
    if (name == "script" && !has_attribute(attrs, "src") && !content.empty()) {
      out.script_hashes.push_back(sha256_source(content));
    }
    out.text.append(content);
    pos = content_end;
  }
  return out;
}

std::vector<unsigned char> compress(std::string_view bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::vector<unsigned char> out(size);
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size, out.data())) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

bool is_html_key(std::string_view key) { return ends_with(key, ".html"); }

bool is_script_key(std::string_view key) { return ends_with(key, ".js") || ends_with(key, ".mjs"); }

PackedTable pack(const std::vector<SourceFile>& files, const std::vector<Alias>& aliases) {
  PackedTable table;
  for (const auto& alias : aliases) {
    auto named = [&](std::string_view key) {
      return std::any_of(files.begin(), files.end(), [&](const SourceFile& f) { return f.key == key; });
    };
    if (!named(alias.target)) {
      throw std::runtime_error("alias " + alias.key + " names " + alias.target + ", which is not a packed file");
    }
    if (named(alias.key) || std::count_if(aliases.begin(), aliases.end(),
                                          [&](const Alias& a) { return a.key == alias.key; }) > 1) {
      throw std::runtime_error("alias " + alias.key + " is a key of the table already");
    }
  }
  table.aliases = aliases;
  for (const auto& file : files) {
    PackedFile packed;
    packed.key = file.key;
    std::string_view stored = file.bytes;
    PreparedHtml page;
    if (is_html_key(file.key)) {
      page = prepare_html(file.bytes);
      stored = page.text;
      table.page_hashes.emplace_back(file.key, page.script_hashes);
    } else if (is_script_key(file.key)) {
      table.global_hashes.push_back(sha256_source(file.bytes));
    }
    packed.size = stored.size();
    packed.brotli = compress(stored);
    table.files.push_back(std::move(packed));
  }
  return table;
}

namespace {

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string emit_cpp(const PackedTable& table, std::string_view ns, std::string_view function) {
  std::string out;
  out += "// Generated by brisel-pack; do not edit.\n#include <brisel/assets.hpp>\n\n";
  out += "namespace " + std::string(ns) + " {\nnamespace {\n";
  for (std::size_t i = 0; i < table.files.size(); ++i) {
    const auto& file = table.files[i];
    out += "// " + file.key + ": " + std::to_string(file.size) + " bytes, " +
           std::to_string(file.brotli.size()) + " stored\n";
    out += "const unsigned char kBody" + std::to_string(i) + "[] = {";
    for (std::size_t b = 0; b < file.brotli.size(); ++b) {
      if (b % 24 == 0) out += "\n ";
      out += std::to_string(file.brotli[b]);
      out += ',';
    }
    out += "\n};\n";
  }
  out += "}  // namespace\n\nbrisel::AssetTable " + std::string(function) + "() {\n";
  out += "  brisel::AssetTable table;\n";
  for (std::size_t i = 0; i < table.files.size(); ++i) {
    const auto& file = table.files[i];
    out += "  table.add_packed(" + cpp_string(file.key) + ", kBody" + std::to_string(i) + ", " +
           std::to_string(file.size) + ");\n";
  }
  for (const auto& alias : table.aliases) {
    for (std::size_t i = 0; i < table.files.size(); ++i) {
      const auto& file = table.files[i];
      if (file.key != alias.target) continue;
      out += "  table.add_packed(" + cpp_string(alias.key) + ", kBody" + std::to_string(i) + ", " +
             std::to_string(file.size) + ");  // the body of " + file.key + "\n";
    }
  }
  for (const auto& hash : table.global_hashes) {
    out += "  table.add_global_hash({brisel::HashKind::Script, " + cpp_string(hash) + "});\n";
  }
  for (const auto& [key, hashes] : table.page_hashes) {
    out += "  table.set_page_hashes(" + cpp_string(key) + ", {";
    for (std::size_t h = 0; h < hashes.size(); ++h) {
      out += std::string(h ? ", " : "") + "{brisel::HashKind::Script, " + cpp_string(hashes[h]) + "}";
    }
    out += "});\n";
  }
  out += "  return table;\n}\n\n}  // namespace " + std::string(ns) + "\n";
  return out;
}

}  // namespace brisel::pack
