#include "veltrane/installer/machine/placeholders.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace veltrane::installer {
namespace {

using testing::ScopedEnv;

const Dirs kDirs{"/home/ann",
                 "/home/ann/.local/share/Veltrane",
                 "/home/ann/.config/Veltrane",
                 "/home/ann/.cache/Veltrane/installer",
                 "/srv/models",
                 "/home/ann/.claude",
                 "/opt/installer/payload"};

TEST(Placeholders, Expansion) {
  ScopedEnv env;
  env.set("VELTRANE_SANDBOX", std::nullopt)
      .set("LOCALAPPDATA", "C:\\Local")
      .set("APPDATA", std::nullopt)
      .set("ProgramFiles", "C:\\Program Files");
  const std::string arch = testing::expected_arch();
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      // Home shorthand: only a lone "~" or a leading "~/".
      {"~", "/home/ann"},
      {"~/models", "/home/ann/models"},
      {"~ann/models", "~ann/models"},
      {"a/~/b", "a/~/b"},
      {"~{data}", "~/home/ann/.local/share/Veltrane"},
      // Unchanged texts.
      {"", ""},
      {"/usr/bin/veltrane", "/usr/bin/veltrane"},
      {"{unknown}/x{", "{unknown}/x{"},
      {"{Models}/{DATA}", "{Models}/{DATA}"},
      // Every placeholder of the table, each occurrence.
      {"{home}|{data}|{config}|{cache}",
       "/home/ann|/home/ann/.local/share/Veltrane|/home/ann/.config/Veltrane|"
       "/home/ann/.cache/Veltrane/installer"},
      {"{payload}/a.deb", "/opt/installer/payload/a.deb"},
      {"{models}/{os}-{arch}", "/srv/models/linux-" + arch},
      {"{models}:{models}", "/srv/models:/srv/models"},
      {"{localAppData}|{appData}|{programFiles}", "C:\\Local||C:\\Program Files"},
      {"--dir={data}/x", "--dir=/home/ann/.local/share/Veltrane/x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(paths::expand_placeholders(row.in, kDirs), row.want);
  }
}

// The replacements run in a fixed order over the growing text: a folder
// name holding a placeholder is expanded by the later steps only.
TEST(Placeholders, FolderNamesHoldingPlaceholders) {
  ScopedEnv env;
  env.set("VELTRANE_SANDBOX", std::nullopt);
  Dirs dirs = kDirs;
  dirs.data = "/d/{os}";      // {os} comes after {data}: expanded
  dirs.models = "/m/{data}";  // {data} comes before {models}: kept
  dirs.home = "/h/{cache}";   // inserted by "~", then {cache} expands
  dirs.cache = "/c/{arch}";
  dirs.payload = "/p/{home}";  // {home} comes first: kept
  const std::string arch = testing::expected_arch();
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"{data}/x", "/d/linux/x"}, {"{models}", "/m/{data}"},   {"~/y", "/h//c/" + arch + "/y"},
      {"{payload}", "/p/{home}"}, {"{home}", "/h//c/" + arch},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(paths::expand_placeholders(row.in, dirs), row.want);
  }
}

TEST(Placeholders, SandboxRedirectsWindowsFolders) {
  ScopedEnv env;
  env.set("VELTRANE_SANDBOX", "/sb").set("APPDATA", "C:\\Roaming");
  EXPECT_EQ(paths::expand_placeholders("{appData}/x|{localAppData}|{programFiles}", kDirs),
            "/sb/appdata/x|/sb/localappdata|/sb/programfiles");
}

}  // namespace
}  // namespace veltrane::installer
