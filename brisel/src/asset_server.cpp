/*
 * Answers requests for the application's own scheme from an AssetTable. The request URI becomes a
 * path, and the first candidate key that holds a file supplies the body. The content type comes
 * from sniffing the bytes or from the file ending. In HTML pages, script and style nonce
 * placeholders are replaced by fresh random numbers, and a configured policy is amended with those
 * nonces and the table's hashes for the page. Any failure, including a thrown exception, becomes a
 * plain-text 500 response that still carries the allowed origin.
 */
#include "brisel/asset_server.hpp"

#include <array>
#include <cstring>

#include <veltrane/common/random.hpp>
#include <veltrane/common/utf8.hpp>

#include "brisel/pack.hpp"

namespace brisel {

namespace {

bool starts_with_bytes(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// prefix must already be lower case; only s is folded, so "<HTML" matches "<html".
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits is kept as it stands. The decoded bytes are then made valid
// UTF-8 by a lossy conversion.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return veltrane::utf8::lossy(out);
}

// HTML text recognised by its opening characters (after white space): a
// document type declaration or one of the common opening tags, followed by
// white space or ">".
bool looks_like_html(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' ||
                              bytes[i] == '\f')) {
    ++i;
  }
  std::string_view rest = bytes.substr(i);
  static constexpr std::array<std::string_view, 17> kOpenings = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"};
  for (auto opening : kOpenings) {
    if (!starts_with_nocase(rest, opening)) continue;
    // The opening must be followed by something. "<p" alone at the end of the body is not HTML,
    // and "<pre" does not match "<p" because the next character must be white space or ">".
    if (rest.size() == opening.size()) continue;
    char next = rest[opening.size()];
    if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') return true;
  }
  return false;
}

// The type of a well-known file signature, or nothing.
std::optional<std::string_view> sniff(std::string_view b) {
  using namespace std::string_view_literals;
  struct Signature {
    std::string_view prefix;
    std::string_view type;
  };
  static const Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"\xff\xd8\xff"sv, "image/jpeg"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
      {"wOFF"sv, "application/font-woff"},
      {"wOF2"sv, "application/font-woff"},
      {"\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
      {"OTTO"sv, "application/font-sfnt"},
      {"%PDF"sv, "application/pdf"},
      {"PK\x03\x04"sv, "application/zip"},
      {"\x1f\x8b"sv, "application/gzip"},
      {"\x00" "asm"sv, "application/wasm"},
      {"ID3"sv, "audio/mpeg"},
      {"OggS"sv, "audio/ogg"},
      {"fLaC"sv, "audio/x-flac"},
      {"\x1a\x45\xdf\xa3"sv, "video/webm"},
      {"<?xml"sv, "text/xml"},
      {"#!/"sv, "text/x-shellscript"},
  };
  for (const auto& sig : kSignatures) {
    if (starts_with_bytes(b, sig.prefix)) return sig.type;
  }
  // RIFF containers name their format in bytes 8 to 11, so 12 bytes are required before looking.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF") {
    if (b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.substr(8, 4) == "WAVE") return "audio/x-wav";
    if (b.substr(8, 4) == "AVI ") return "video/x-msvideo";
  }
  // Otherwise any body of at least 12 bytes with "ftyp" at bytes 4 to 7 is reported as MP4.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return "video/mp4";
  if (looks_like_html(b)) return "text/html";
  return std::nullopt;
}

// Replaces every occurrence of `placeholder`, from the start, by a fresh
// nonce of its own; returns the nonces in order.
std::vector<std::string> fill_nonces(std::string& text, std::string_view placeholder, const NonceSource& nonce) {
  std::vector<std::string> nonces;
  // Searching resumes just past each inserted nonce, so filled text is not searched again. Two
  // placeholders get two separate draws, in document order.
  for (std::size_t pos = text.find(placeholder); pos != std::string::npos; pos = text.find(placeholder, pos)) {
    std::string n = std::to_string(nonce());
    text.replace(pos, placeholder.size(), n);
    pos += n.size();
    nonces.push_back(std::move(n));
  }
  return nonces;
}

// Also used for a missing asset, so every failure reaches the page as a 500 with plain text.
AssetResponse failure(std::string allow_origin, std::string text) {
  AssetResponse r;
  r.status = 500;
  r.content_type = "text/plain";
  r.allow_origin = std::move(allow_origin);
  r.body = std::move(text);
  return r;
}

}  // namespace

std::uint64_t random_nonce() {
  std::uint64_t n = 0;
  veltrane::random_bytes(&n, sizeof n);
  return n;
}

std::string request_asset_path(std::string_view scheme, std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::string origin = std::string(scheme) + "://localhost";
  std::string_view path;
  // The origin must end where the host does: "<scheme>://localhost.other/"
  // or "<scheme>://localhost:1/" is another origin, not a path below ours.
  if (uri.substr(0, origin.size()) == origin && (uri.size() == origin.size() || uri[origin.size()] == '/')) {
    path = uri.substr(origin.size());
  }
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  // A non-empty decoded path starts with the "/" that followed the origin, and dropping it leaves
  // a relative path.
  return decoded.substr(1);
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  // SVG skips sniffing because an SVG that begins with "<?xml" would otherwise sniff as text/xml.
  if (!path.ends_with(".svg")) {
    if (auto type = sniff(bytes)) return std::string(*type);
  }
  auto dot = path.rfind('.');
  // With no dot, the whole path is compared as the ending. An ending not in the table falls back
  // to text/html.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Ending {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Ending kEndings[] = {
      {"bin", "application/octet-stream"}, {"css", "text/css"},    {"less", "text/css"},
      {"sass", "text/css"},                {"styl", "text/css"},   {"csv", "text/csv"},
      {"html", "text/html"},               {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},           {"mjs", "text/javascript"},
      {"json", "application/json"},        {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},                {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},            {"txt", "text/plain"},
  };
  for (const auto& e : kEndings) {
    if (e.ext == ext) return std::string(e.type);
  }
  return "text/html";
}

AssetResponse answer_asset_request(const AssetTable& table, const ContentSecurityPolicy& policy,
                                   std::string_view scheme, std::string_view uri, const NonceSource& nonce) {
  std::string allow_origin = std::string(scheme) + "://localhost";
  try {
    const std::string path = request_asset_path(scheme, uri);
    // Tried in this order. Because "/index.html" comes last, any unknown path serves the index
    // page, and "asset not found" appears only when the table lacks it too. For example, "about"
    // tries "/about", "/about.html" and "/about/index.html" first.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                      "/index.html"};
    std::optional<std::string> body;
    std::string key;
    for (const auto& candidate : candidates) {
      body = table.get(candidate);
      if (body) {
        key = candidate;
        break;
      }
    }
    if (!body) return failure(std::move(allow_origin), "asset not found: " + path);

    AssetResponse r;
    // The type comes from the requested path, not the resolved key. So "about" served from
    // "/about.html" is typed by sniffing its body, or else by the text/html fallback.
    r.content_type = content_type_for(path, *body);
    r.allow_origin = std::move(allow_origin);
    r.resolved_key = key;
    // Nonces are filled only for keys the pack code treats as HTML: script placeholders first,
    // then style ones, each occurrence with its own nonce.
    if (pack::is_html_key(key)) {
      std::string text = veltrane::utf8::lossy(*body);
      auto script_nonces = fill_nonces(text, pack::kScriptNoncePlaceholder, nonce);
      auto style_nonces = fill_nonces(text, pack::kStyleNoncePlaceholder, nonce);
      // An application that configures no policy gets none made up for it.
      if (!policy.empty()) {
        r.content_security_policy =
            amend_policy(policy, script_nonces, style_nonces, table.csp_hashes(key)).text();
      }
      r.body = std::move(text);
    } else {
      r.body = std::move(*body);
    }
    return r;
  } catch (const std::exception& e) {
    return failure(std::move(allow_origin), e.what());
  }
}

}  // namespace brisel
