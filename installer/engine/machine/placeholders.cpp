#include "veltrane/installer/machine/placeholders.hpp"

#include <array>
#include <utility>

namespace veltrane::installer::paths {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();  // the inserted value is not searched again by this step
  }
}

}  // namespace

std::string expand_placeholders(std::string_view text, const Dirs& dirs) {
  std::string out;
  if (text == "~" || text.starts_with("~/")) {
    out = dirs.home;
    out.append(text.substr(1));
  } else {
    out = std::string(text);
  }
  if (out.find('{') == std::string::npos) return out;

  // The order is fixed: a value inserted by one step is seen by the later
  // steps only.
  const std::array<std::pair<std::string_view, std::string>, 11> steps{{
      {"{home}", dirs.home},
      {"{data}", dirs.data},
      {"{config}", dirs.config},
      {"{cache}", dirs.cache},
      {"{models}", dirs.models},
      {"{payload}", dirs.payload},
      {"{localAppData}", env_dir("LOCALAPPDATA")},
      {"{appData}", env_dir("APPDATA")},
      {"{programFiles}", env_dir("ProgramFiles")},
      {"{os}", std::string(build_os())},
      {"{arch}", std::string(build_arch())},
  }};
  for (const auto& [placeholder, value] : steps) replace_all(out, placeholder, value);
  return out;
}

}  // namespace veltrane::installer::paths
