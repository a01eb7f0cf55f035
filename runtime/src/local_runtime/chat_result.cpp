/*
 * Turns the fabric's buffered chat reply into a ChatResult, builds the request body sent to the
 * chat route, and renders a ChatResult for the page. buffered_chat_result parses the body, then
 * either rejects using the body's error member or the status with its reason phrase, or reads the
 * first choice and usage. whole_count is the single rule for token counts here, and
 * status_with_reason supplies the readable status used in the HTTP error text.
 */
#include "local_runtime/chat_result.hpp"

#include <string>

#include "local_runtime/messages.hpp"

namespace veltrane::local_runtime {

namespace {

// The reason phrases of the HTTP status codes registered with IANA, in the
// wording of the current HTTP semantics standard.
std::string_view reason_phrase(long status) {
  // A code outside this table returns an empty view, which status_with_reason takes as no phrase.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// An absent count is written as JSON null instead of being left out, so the page always receives
// both token members.
ordered_json nullable(const std::optional<std::uint64_t>& n) { return n ? ordered_json(*n) : ordered_json(nullptr); }

}  // namespace

// ordered_json keeps members in insertion order, so the order of these assignments is the order
// the page sees.
ordered_json to_json(const ChatResult& result) {
  ordered_json out = ordered_json::object();
  out["text"] = result.text;
  out["tokensIn"] = nullable(result.tokens_in);
  out["tokensOut"] = nullable(result.tokens_out);
  out["wireFormat"] = result.wire_format;
  out["toolCalls"] = ordered_json(result.tool_calls);
  out["raw"] = ordered_json(result.raw);
  return out;
}

json openai_body(std::string_view model, const json& messages, std::optional<double> temperature,
                 std::optional<std::uint64_t> max_tokens, const std::optional<json>& tools,
                 const std::optional<json>& tool_choice, bool stream) {
  json body = json::object();
  body["model"] = std::string(model);
  body["messages"] = messages;
  body["stream"] = stream;
  // Temperature and max_tokens appear only when set; tools or tool_choice set to JSON null are
  // dropped exactly like unset ones.
  if (temperature) body["temperature"] = *temperature;
  if (max_tokens) body["max_tokens"] = *max_tokens;
  if (tools && !tools->is_null()) body["tools"] = *tools;
  if (tool_choice && !tool_choice->is_null()) body["tool_choice"] = *tool_choice;
  return body;
}

std::string status_with_reason(long status) {
  std::string out = std::to_string(status);
  const std::string_view reason = reason_phrase(status);
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  return out;
}

std::optional<std::uint64_t> whole_count(const json& value) {
  // Integers parsed from text usually arrive as unsigned; the signed branch accepts a signed value
  // only when it is not negative. A float such as 5.0 fails both tests.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

Result<ChatResult> buffered_chat_result(long status, std::string_view body) {
  // Parsing comes before the status check, so a non-JSON body reports bad JSON even on a 5xx.
  auto parsed = parse_json(body);
  if (!parsed) return Err{fabric_bad_json_error(parsed.error())};
  const json& reply = *parsed;

  // For example, a 500 carrying {"error":{"message":"x"}} rejects with {"message":"x"}, but a 500
  // without an error member rejects with fabric_http_error("500 Internal Server Error").
  if (status < 200 || status > 299) {
    if (reply.is_object()) {
      const auto error = reply.find("error");
      if (error != reply.end()) return Err{dump_json(*error)};
    }
    return Err{fabric_http_error(status_with_reason(status))};
  }

  ChatResult out;
  out.wire_format = "openai-compat";
  // tool_calls stays null unless the message has the member; if it does, its value is copied
  // whatever its type.
  out.tool_calls = nullptr;
  if (reply.is_object()) {
    const auto choices = reply.find("choices");
    if (choices != reply.end() && choices->is_array() && !choices->empty()) {
      const json& first = choices->front();
      // first.end() marks not-found when the choice is not an object; the next line checks
      // is_object again before comparing against it.
      const auto message = first.is_object() ? first.find("message") : first.end();
      if (first.is_object() && message != first.end() && message->is_object()) {
        const auto content = message->find("content");
        // Content that is null or not a string leaves text empty.
        if (content != message->end() && content->is_string()) out.text = content->get<std::string>();
        const auto calls = message->find("tool_calls");
        if (calls != message->end()) out.tool_calls = *calls;
      }
    }
    const auto usage = reply.find("usage");
    if (usage != reply.end() && usage->is_object()) {
      // A count that is present but not whole becomes nullopt, the same as a missing one.
      if (const auto in = usage->find("prompt_tokens"); in != usage->end()) out.tokens_in = whole_count(*in);
      if (const auto o = usage->find("completion_tokens"); o != usage->end()) out.tokens_out = whole_count(*o);
    }
  }
  // reply refers into parsed, so moving parsed into raw must be its last use.
  out.raw = std::move(*parsed);
  return out;
}

}  // namespace veltrane::local_runtime
