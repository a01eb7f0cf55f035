#pragma once
// Plain log lines with a bracketed source prefix, e.g. "[mobile-ws] listening".
// One line per call, written whole; safe from any thread. Never pass request
// bodies, keys or tokens.
#include <string_view>

namespace veltrane {

void log_line(std::string_view source, std::string_view message);
void log_error(std::string_view source, std::string_view message);

}  // namespace veltrane
