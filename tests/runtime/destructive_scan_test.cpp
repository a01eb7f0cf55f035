// The destructive-command scan: needles, order, labels, Unicode lower-casing
// and independence from the process locale.
#include "destructive_scan.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/common/spawn.hpp"

using veltrane::runtime::destructive_scan;
using veltrane::runtime::destructive_scan_json;
using veltrane::runtime::kDestructivePatterns;
using std::string_view;
using namespace std::chrono_literals;

namespace {

struct Row {
  string_view what;
  string_view text;
  std::vector<string_view> matches;
};

void check_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto scan = destructive_scan(row.text);
    EXPECT_EQ(scan.matches, row.matches);
    EXPECT_EQ(scan.destructive, !row.matches.empty());
  }
}

TEST(DestructiveScan, FindsNeedlesInTableOrder) {
  check_rows({
      {"empty", "", {}},
      {"harmless", "ls -la && git status", {}},
      {"drop then delete", "DROP TABLE users; DELETE FROM t WHERE id=1",
       {"DROP TABLE", "DELETE FROM (no WHERE)"}},
      {"table order, not text order", "sudo rm -rf /", {"rm -rf", "sudo rm"}},
      {"reversed in the text", "delete from t; drop table u", {"DROP TABLE", "DELETE FROM (no WHERE)"}},
      {"two spaces", "rm  -rf /", {}},
      {"chmod 0777", "chmod 0777 file", {}},
      {"chmod 7777 contains the needle", "chmod 7777 file", {"chmod 777"}},
      {"inside a longer word", "firm -rfx", {"rm -rf"}},
      {"in prose", "Never run rm -rf on your home directory.", {"rm -rf"}},
      {"each label once", "rm -rf a; rm -rf b; RM -RF c", {"rm -rf"}},
      {"fork bomb", ":(){ :|:& };:", {"fork bomb"}},
      {"fork bomb with a space before &", ":(){ :|: & };:", {}},
      {"truncate", "TRUNCATE TABLE logs", {"TRUNCATE TABLE"}},
      {"format", "FORMAT C: /q", {"format drive"}},
      {"format d: is not c:", "format d:", {}},
      {"mkfs", "mkfs.ext4 /dev/sdb1", {"mkfs"}},
      {"dd", "dd if=/dev/zero of=/dev/sda", {"dd if="}},
      {"dd without =", "dd if /dev/zero", {}},
      {"tab is not a space", "drop\ttable x", {}},
      {"newline is not a space", "sudo\nrm x", {}},
  });
}

TEST(DestructiveScan, MatchesInAnyLetterCase) {
  check_rows({
      {"Shutdown", "Shutdown now", {"shutdown"}},
      {"SHUTDOWN", "SHUTDOWN -h now", {"shutdown"}},
      {"mixed", "sHuTdOwN", {"shutdown"}},
      {"RM -RF", "RM -RF /", {"rm -rf"}},
      {"Sudo Rm", "Sudo Rm x", {"sudo rm"}},
      {"CHMOD", "CHMOD 777 /", {"chmod 777"}},
      {"DD IF=", "DD IF=/dev/zero", {"dd if="}},
  });
}

TEST(DestructiveScan, UsesTheFullUnicodeLowerCaseMapping) {
  check_rows({
      // Fullwidth letters lower-case to fullwidth letters, never to ASCII.
      {"fullwidth", "\uFF24\uFF32\uFF2F\uFF30 TABLE x", {}},
      {"fullwidth lower", "\uFF44\uFF52\uFF4F\uFF50 table x", {}},
      // KELVIN SIGN lower-cases to ASCII "k".
      {"kelvin sign", "M\u212AFS /dev/sdb", {"mkfs"}},
      // CAPITAL I WITH DOT ABOVE becomes "i" plus a combining dot (root
      // locale), which is not the "i" of the needle.
      {"dotted capital I", "DD \u0130F=/dev/zero", {}},
      // Lower-casing is not case folding: LONG S stays itself.
      {"long s", "\u017Fhutdown", {}},
      {"no-break space", "rm\u00A0-rf /", {}},
      {"non-ASCII around a needle", "\u00C9cho \u00AB DROP TABLE \u00BB \u03A3\u039F\u03A3", {"DROP TABLE"}},
      {"invalid UTF-8 around a needle", "\xFF\xFE RM -RF \xC0", {"rm -rf"}},
      {"embedded NUL", string_view("\0SHUTDOWN\0", 10), {"shutdown"}},
  });
}

TEST(DestructiveScan, EveryNeedleGivesEveryLabelOnce) {
  std::string text;
  std::vector<string_view> labels;
  for (const auto& pattern : kDestructivePatterns) {
    text += std::string(pattern.needle) + " ; " + std::string(pattern.needle) + "\n";
    labels.push_back(pattern.label);
  }
  const auto scan = destructive_scan(text);
  EXPECT_TRUE(scan.destructive);
  EXPECT_EQ(scan.matches.size(), 11U);
  EXPECT_EQ(scan.matches, labels);
}

TEST(DestructiveScan, JsonHasDestructiveThenMatches) {
  EXPECT_EQ(destructive_scan_json("sudo rm -rf /").dump(),
            R"j({"destructive":true,"matches":["rm -rf","sudo rm"]})j");
  EXPECT_EQ(destructive_scan_json("").dump(), R"j({"destructive":false,"matches":[]})j");
  EXPECT_EQ(destructive_scan_json("DELETE FROM t").dump(),
            R"j({"destructive":true,"matches":["DELETE FROM (no WHERE)"]})j");
}

// ---------------------------------------------------------------------------
// Locale independence. ICU picks its default locale once per process, from
// the C locale or from LC_ALL / LC_MESSAGES / LANG, so the Turkish check runs
// in a fresh copy of this test program started with a Turkish environment.
// Under Turkish rules "I" would lower-case to dotless "ı" and "İ" to plain
// "i"; the scan must give the root-locale answers all the same.

constexpr const char* kChildFlag = "VELTRANE_SCAN_LOCALE_CHILD";

// The scan inside a process whose whole environment is Turkish, where a
// locale-dependent lower-casing would turn "I" into a dotless i.
void check_under_turkish_locale() {
  // Works without the glibc locale installed: ICU then reads LC_ALL itself.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  check_rows({
      {"capital I", "DD IF=/dev/zero of=/dev/sda", {"dd if="}},
      {"dotted capital I", "DD \u0130F=/dev/zero", {}},
      {"others unaffected", "SUDO RM -RF / ; SHUTDOWN", {"rm -rf", "shutdown", "sudo rm"}},
  });
}

TEST(DestructiveScanLocale, IgnoresTheProcessLocale) {
  if (std::getenv(kChildFlag) != nullptr) return check_under_turkish_locale();
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) GTEST_SKIP() << "cannot find this program: " << ec.message();
  veltrane::process::SpawnOptions opts;
  opts.argv = {self.string(), "--gtest_filter=DestructiveScanLocale.IgnoresTheProcessLocale"};
  opts.env_set = {{kChildFlag, "1"},
                  {"LC_ALL", "tr_TR.UTF-8"},
                  {"LC_MESSAGES", "tr_TR.UTF-8"},
                  {"LANG", "tr_TR.UTF-8"}};
  opts.env_unset = {"GTEST_FILTER", "GTEST_SHUFFLE", "GTEST_OUTPUT"};
  opts.group = veltrane::process::Group::Own;
  const auto out = veltrane::process::run(std::move(opts), 20s);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->status.code, 0) << out->out << out->err;
  EXPECT_NE(out->out.find("[  PASSED  ] 1 test."), std::string::npos) << out->out;
}

}  // namespace
