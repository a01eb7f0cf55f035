#include "veltrane/common/utf8.hpp"

namespace veltrane::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte announces, 0 for a byte that cannot
// start one.
int sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Valid range of the second byte, which depends on the lead byte (this is
// what rules out overlong forms, surrogates and code points past U+10FFFF).
bool second_byte_ok(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

enum class Scan { Ok, Invalid, Truncated };

// Examines the sequence at pos. Ok: `len` bytes form a character. Invalid:
// `len` bytes are the maximal invalid subpart. Truncated: the text ends inside
// a sequence that is valid so far (`len` bytes of it).
Scan scan(std::string_view s, std::size_t pos, std::size_t& len, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  const int need = sequence_length(lead);
  if (need == 0) {
    len = 1;
    return Scan::Invalid;
  }
  if (need == 1) {
    len = 1;
    cp = lead;
    return Scan::Ok;
  }
  cp = lead & (0xFF >> (need + 1));
  for (int i = 1; i < need; ++i) {
    if (pos + static_cast<std::size_t>(i) >= s.size()) {
      len = static_cast<std::size_t>(i);
      return Scan::Truncated;
    }
    const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
    const bool ok = i == 1 ? second_byte_ok(lead, b) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      len = static_cast<std::size_t>(i);
      return Scan::Invalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  len = static_cast<std::size_t>(need);
  return Scan::Ok;
}

// Decodes s into out; returns the number of bytes of an incomplete trailing
// sequence left undecoded when keep_tail is set.
std::size_t decode_into(std::string_view s, std::string& out, bool keep_tail) {
  std::size_t pos = 0;
  std::size_t run_start = 0;  // start of the current run of valid bytes
  while (pos < s.size()) {
    std::size_t len = 0;
    char32_t cp = 0;
    switch (scan(s, pos, len, cp)) {
      case Scan::Ok:
        pos += len;
        break;
      case Scan::Invalid:
        out.append(s.substr(run_start, pos - run_start));
        out.append(kReplacement);
        pos += len;
        run_start = pos;
        break;
      case Scan::Truncated:
        out.append(s.substr(run_start, pos - run_start));
        if (keep_tail) return len;
        out.append(kReplacement);
        return 0;
    }
  }
  out.append(s.substr(run_start, pos - run_start));
  return 0;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  std::size_t len = 0;
  char32_t cp = 0;
  const Scan r = scan(s, pos, len, cp);
  pos += len;
  if (r == Scan::Ok) return cp;
  return std::nullopt;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string path_text(const std::filesystem::path& path) { return lossy(path.native()); }

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_into(bytes, out, false);
  return out;
}

bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (!next_code_point(bytes, pos)) return false;
  }
  return true;
}

std::string StreamDecoder::feed(std::string_view chunk) {
  std::string out;
  if (chunk.empty()) return out;
  std::string joined;
  std::string_view input = chunk;
  if (!pending_.empty()) {
    joined = pending_ + std::string(chunk);
    input = joined;
  }
  out.reserve(input.size());
  const std::size_t tail = decode_into(input, out, true);
  pending_.assign(input.substr(input.size() - tail));
  return out;
}

std::string StreamDecoder::finish() {
  std::string out;
  if (!pending_.empty()) out.append(kReplacement);
  pending_.clear();
  return out;
}

}  // namespace veltrane::utf8
