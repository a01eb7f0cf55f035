/*
 * Checks how the installer's folders and feed address are worked out. make_dirs is a pure function
 * of a DirsEnv (sandbox, HOME and the three XDG values) and the payload folder, while
 * default_dirs, sandbox_root and env_dir read the same inputs from the process environment.
 * resolve_models_dir moves only the models folder according to manifest locations. Further checks
 * cover feed_base, the plain path component rules and the JSON form of Dirs.
 */
#include "veltrane/installer/machine/dirs.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "test_env.hpp"

namespace veltrane::installer {
namespace {

using testing::ScopedEnv;

// How the seven folders are made from the sandbox, home and XDG values.
TEST(Dirs, FoldersFromSandboxHomeAndXdg) {
  // DirsEnv values are, in order, sandbox, HOME, XDG data, XDG config and XDG cache; Dirs values
  // are home, data, config, cache, models, claude and payload.
  struct Row {
    const char* name;
    paths::DirsEnv env;
    Dirs want;
  };
  // Worked example, home only: data is home plus /.local/share/Veltrane, config home plus
  // /.config/Veltrane, cache home plus /.cache/Veltrane/installer, models data plus /models,
  // claude home plus /.claude. Only absolute XDG values replace the home-based parents, a missing
  // home becomes ".", and a non-empty sandbox replaces home and all three XDG parents with
  // /sb/home, /sb/data, /sb/config and /sb/cache.
  const Row rows[] = {
      {"home only",
       {std::nullopt, "/home/ann", std::nullopt, std::nullopt, std::nullopt},
       {"/home/ann", "/home/ann/.local/share/Veltrane", "/home/ann/.config/Veltrane",
        "/home/ann/.cache/Veltrane/installer", "/home/ann/.local/share/Veltrane/models",
        "/home/ann/.claude", "/opt/p"}},
      {"absolute XDG values are used",
       {std::nullopt, "/home/ann", "/x/data", "/x/config", "/x/cache"},
       {"/home/ann", "/x/data/Veltrane", "/x/config/Veltrane", "/x/cache/Veltrane/installer",
        "/x/data/Veltrane/models", "/home/ann/.claude", "/opt/p"}},
      {"relative and empty XDG values are ignored",
       {std::nullopt, "/home/ann", "rel/data", "", "./cache"},
       {"/home/ann", "/home/ann/.local/share/Veltrane", "/home/ann/.config/Veltrane",
        "/home/ann/.cache/Veltrane/installer", "/home/ann/.local/share/Veltrane/models",
        "/home/ann/.claude", "/opt/p"}},
      {"no home at all",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {".", "./.local/share/Veltrane", "./.config/Veltrane", "./.cache/Veltrane/installer",
        "./.local/share/Veltrane/models", "./.claude", "/opt/p"}},
      {"no home, XDG data still used",
       {std::nullopt, std::nullopt, "/x/data", std::nullopt, std::nullopt},
       {".", "/x/data/Veltrane", "./.config/Veltrane", "./.cache/Veltrane/installer",
        "/x/data/Veltrane/models", "./.claude", "/opt/p"}},
      {"sandbox redirects everything, XDG included",
       {"/sb", "/home/ann", "/x/data", "/x/config", "/x/cache"},
       {"/sb/home", "/sb/data/Veltrane", "/sb/config/Veltrane", "/sb/cache/Veltrane/installer",
        "/sb/data/Veltrane/models", "/sb/home/.claude", "/opt/p"}},
      {"an empty sandbox is no sandbox",
       {"", "/home/ann", std::nullopt, std::nullopt, std::nullopt},
       {"/home/ann", "/home/ann/.local/share/Veltrane", "/home/ann/.config/Veltrane",
        "/home/ann/.cache/Veltrane/installer", "/home/ann/.local/share/Veltrane/models",
        "/home/ann/.claude", "/opt/p"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(paths::make_dirs(row.env, "/opt/p"), row.want);
  }
}

TEST(Dirs, ReadsTheEnvironment) {
  ScopedEnv env;
  env.set("VELTRANE_SANDBOX", std::nullopt)
      .set("HOME", "/home/bob")
      .set("XDG_DATA_HOME", "/d")
      .set("XDG_CONFIG_HOME", "relative")
      .set("XDG_CACHE_HOME", std::nullopt);
  // XDG_CONFIG_HOME is relative, so config falls back to HOME while data follows XDG_DATA_HOME.
  const Dirs dirs = paths::default_dirs("/p");
  EXPECT_EQ(dirs.home, "/home/bob");
  EXPECT_EQ(dirs.data, "/d/Veltrane");
  EXPECT_EQ(dirs.config, "/home/bob/.config/Veltrane");
  EXPECT_EQ(dirs.cache, "/home/bob/.cache/Veltrane/installer");
  EXPECT_EQ(dirs.payload, "/p");

  env.set("VELTRANE_SANDBOX", "/tmp/sb");
  EXPECT_EQ(paths::default_dirs("/p").cache, "/tmp/sb/cache/Veltrane/installer");
  EXPECT_EQ(paths::sandbox_root(), std::filesystem::path("/tmp/sb"));
  // An empty sandbox variable counts as unset, so home comes from HOME again.
  env.set("VELTRANE_SANDBOX", "");
  EXPECT_EQ(paths::sandbox_root(), std::nullopt);
  EXPECT_EQ(paths::default_dirs("/p").home, "/home/bob");
}

TEST(Dirs, EmptyHomeFallsBackToTheAccountDatabase) {
  ScopedEnv env;
  env.set("VELTRANE_SANDBOX", std::nullopt).set("HOME", "");
  const passwd* entry = ::getpwuid(::getuid());
  // Same rule as the code under test: the account database's home folder, or "." when there is no
  // entry or its folder is empty.
  const std::string want = entry && entry->pw_dir && entry->pw_dir[0] ? entry->pw_dir : ".";
  EXPECT_EQ(paths::default_dirs("").home, want);
}

TEST(Dirs, WindowsFolderVariables) {
  ScopedEnv env;
  env.set("VELTRANE_SANDBOX", std::nullopt)
      .set("APPDATA", "C:\\Users\\ann\\AppData\\Roaming")
      .set("LOCALAPPDATA", std::nullopt)
      .set("ProgramFiles", "\xff\xfe");
  // Without a sandbox the variable is returned as is, and an unset one or one that is not valid
  // text gives an empty string.
  EXPECT_EQ(paths::env_dir("APPDATA"), "C:\\Users\\ann\\AppData\\Roaming");
  EXPECT_EQ(paths::env_dir("LOCALAPPDATA"), "");
  EXPECT_EQ(paths::env_dir("ProgramFiles"), "");  // not valid text

  env.set("VELTRANE_SANDBOX", "/sb");
  // With a sandbox each variable maps to the sandbox root plus its lowercased name, whatever the
  // variable holds.
  EXPECT_EQ(paths::env_dir("APPDATA"), "/sb/appdata");
  EXPECT_EQ(paths::env_dir("LOCALAPPDATA"), "/sb/localappdata");
  EXPECT_EQ(paths::env_dir("ProgramFiles"), "/sb/programfiles");
}

TEST(Dirs, ModelsLocationFromTheManifest) {
  // base has home /h, so its models folder is /h/.local/share/Veltrane/models.
  const Dirs base =
      paths::make_dirs({std::nullopt, "/h", std::nullopt, std::nullopt, std::nullopt}, "/p");
  struct Row {
    const char* name;
    std::map<std::string, std::string> locations;
    std::string want;
  };
  // The .linux key stands for the running system's key, so these rows expect a Linux build;
  // placeholders such as {data}, {os} and {models}, and a leading ~, expand against base.
  const Row rows[] = {
      {"the running system's key wins",
       {{"models.linux", "/srv/linux"}, {"models", "/srv/any"}},
       "/srv/linux"},
      {"else the plain key", {{"models", "/srv/any"}, {"models.windows", "C:\\m"}}, "/srv/any"},
      {"neither: data/models stays", {{"other", "/x"}}, "/h/.local/share/Veltrane/models"},
      {"placeholders expand against the folders so far",
       {{"models", "{data}/weights/{os}"}},
       "/h/.local/share/Veltrane/weights/linux"},
      {"{models} is the folder before the call",
       {{"models", "{models}/big"}},
       "/h/.local/share/Veltrane/models/big"},
      {"home shorthand", {{"models.linux", "~/models"}}, "/h/models"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Dirs got = paths::resolve_models_dir(row.locations, base);
    EXPECT_EQ(got.models, row.want);
    // Copying got and restoring models checks that only the models field moved.
    Dirs rest = got;
    rest.models = base.models;
    EXPECT_EQ(rest, base);  // nothing else changes
  }
}

TEST(Dirs, FeedBase) {
  struct Row {
    const char* name;
    std::optional<std::string> env;
    const char* base;
    const char* want;
  };
  // The variable wins whenever it is set, even empty, and a slash is appended only when missing,
  // so an empty variable yields "/".
  const Row rows[] = {
      {"manifest base gets a slash", std::nullopt, "https://feed.example/installers",
       "https://feed.example/installers/"},
      {"manifest base with slash kept", std::nullopt, "https://feed.example/i/",
       "https://feed.example/i/"},
      {"variable wins, slash added", "http://127.0.0.1:8123/feed", "https://feed.example/",
       "http://127.0.0.1:8123/feed/"},
      {"variable with slash kept", "http://127.0.0.1:8123/", "https://feed.example/",
       "http://127.0.0.1:8123/"},
      {"empty variable gives a lone slash", "", "https://feed.example/", "/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    env.set("VELTRANE_INSTALLERS_URL", row.env);
    EXPECT_EQ(paths::feed_base(row.base), row.want);
  }
}

TEST(Dirs, PlainPathComponents) {
  struct Row {
    std::string name;
    bool plain;
  };
  // A plain component is non-empty, is not . or .., and holds no slash, backslash or NUL;
  // "..hidden" passes because only the exact dot names are refused. The NUL string is built with
  // an explicit length so the byte survives.
  const Row rows[] = {
      {"model.gguf", true}, {"a b+c.deb", true}, {"..hidden", true},
      {"DGX", true},        {"", false},         {".", false},
      {"..", false},        {"a/b", false},      {"/etc/passwd", false},
      {"..\\x", false},     {"x/..", false},     {std::string("a\0b", 3), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(paths::is_plain_component(row.name), row.plain);
  }
  EXPECT_EQ(paths::check_file_name("../x").error(),
            "artifact file name '../x' is not a plain file name");
  EXPECT_EQ(paths::check_channel("a/b").error(),
            "platform channel 'a/b' is not a plain folder name");
  EXPECT_TRUE(paths::check_channel("DGX"));
}

TEST(Dirs, BuildNamesAndJson) {
  EXPECT_EQ(paths::build_os(), testing::expected_os());
  EXPECT_EQ(paths::build_arch(), testing::expected_arch());
  const Dirs dirs{"/h", "/h/d", "/h/c", "/h/k", "/h/d/models", "/h/.claude", "/p"};
  // to_json writes compact JSON with members sorted by name.
  EXPECT_EQ(dump_json(to_json(dirs)),
            R"({"cache":"/h/k","claude":"/h/.claude","config":"/h/c","data":"/h/d",)"
            R"("home":"/h","models":"/h/d/models","payload":"/p"})");
}

}  // namespace
}  // namespace veltrane::installer
