#include "standin/http.hpp"

#include <charconv>
#include <limits>

#include "standin/errors.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::standin {

namespace {

// The comparison ignores case for ASCII letters only. The size check comes first, so texts of
// different lengths are never lowered.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at CR LF; a bare LF also ends a line, as lenient servers do.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Without a further newline, substr takes the rest of the text. So "a\r\nb\n" gives "a" and
    // "b": a trailing newline adds no final empty line, because the loop ends on empty text.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::string_view Request::path() const {
  std::string_view t = target;
  // Returns everything before the first ?, or the whole target, so /v1/jobs?x=1 gives /v1/jobs.
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  std::string_view t = target;
  const auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  std::string_view rest = query();
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // Names and values are compared raw and never percent-decoded. The first match wins. Both "a"
    // and "a=" give an empty value, while an absent name gives nullopt.
    if (pair.substr(0, eq) == name) {
      return std::string(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first header with the name wins, and later repeats are ignored.
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

Result<RequestHead> parse_request_head(std::string_view head) {
  const auto lines = split_lines(head);
  if (lines.empty() || lines.front().empty()) return Err{bad_request_line()};

  RequestHead out;
  const std::string_view first = lines.front();
  const auto sp1 = first.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  // The request line is refused unless it has exactly two spaces. A doubled space or a fourth part
  // fails here.
  if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos) {
    return Err{bad_request_line()};
  }
  out.method = std::string(first.substr(0, sp1));
  out.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  out.version = std::string(first.substr(sp2 + 1));
  // The target must start with /, so absolute URLs and * are refused. The version needs only the
  // HTTP/1. prefix.
  if (out.method.empty() || out.target.empty() || out.target.front() != '/' ||
      !text::starts_with(out.version, "HTTP/1.")) {
    return Err{bad_request_line()};
  }

  std::optional<std::size_t> length;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Err{bad_header_line()};
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    out.headers.emplace_back(std::string(name), std::string(value));

    // Any transfer-encoding, even identity, is refused, so a body length can come only from
    // content-length.
    if (iequals(name, "transfer-encoding")) return Err{chunked_body_refused()};
    if (iequals(name, "content-length")) {
      std::size_t n = 0;
      // from_chars accepts no sign or blanks. "12a" fails the end check, and a value past the
      // size_t range comes back with an error code.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) {
        return Err{bad_content_length()};
      }
      // Repeated content-length headers pass only when they agree: 5 and 5 give 5, while 5 and 6
      // fail.
      if (length && *length != n) return Err{bad_content_length()};
      length = n;
    }
  }
  // A head with no content-length means an empty body.
  out.content_length = length.value_or(0);
  return out;
}

Result<json> body_json(const Request& request) {
  // A body of only blanks counts as JSON null, so handlers still check for an object.
  if (text::trim(request.body).empty()) return json(nullptr);
  auto parsed = parse_json(request.body);
  if (!parsed) return Err{bad_json(parsed.error())};
  return parsed;
}

Response json_reply(int status, const json& value) {
  Response r;
  r.status = status;
  r.body = dump_json(value);
  return r;
}

Response error_reply(int status, std::string_view text) {
  return json_reply(status, json{{"error", std::string(text)}});
}

Response text_reply(int status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Codes not listed still get a reason phrase, "Status", so the status line keeps its three
    // parts.
    default: return "Status";
  }
}

std::string reply_head(const Response& response) {
  if (response.raw) {
    const auto end = response.raw->find("\r\n\r\n");
    // For a raw reply, the head runs up to and including the first blank line, or is the whole raw
    // text when it has none.
    return end == std::string::npos ? *response.raw : response.raw->substr(0, end + 4);
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
  out += reason_phrase(response.status);
  out += "\r\ncontent-type: " + response.content_type;
  out += "\r\ncontent-length: " + std::to_string(response.body.size());
  // Every rendered reply closes the connection. Extra headers follow the fixed ones, each on its
  // own CRLF line.
  out += "\r\nconnection: close\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  return out;
}

std::string reply_bytes(const Response& response) {
  if (response.raw) return *response.raw;
  return reply_head(response) + response.body;
}

}  // namespace veltrane::standin
