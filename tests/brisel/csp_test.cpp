// The policy record and its amendment per response.
#include "brisel/csp.hpp"

#include <gtest/gtest.h>

namespace {

using brisel::HashKind;

TEST(Csp, WritesDirectivesInOrderWithTheirSources) {
  brisel::ContentSecurityPolicy p;
  p.directives = {{"default-src", {"'self'"}}, {"img-src", {"'self'", "data:", "blob:"}}, {"sandbox", {}}};
  EXPECT_EQ(p.text(), "default-src 'self'; img-src 'self' data: blob:; sandbox");
  EXPECT_EQ(brisel::ContentSecurityPolicy{}.text(), "");
}

TEST(Csp, AmendsScriptAndStyleSourcesWithoutTouchingTheBase) {
  brisel::ContentSecurityPolicy base;
  base.directives = {{"script-src", {"'unsafe-eval'", "https://cdn"}}, {"style-src", {"'self'"}}};
  const auto copy = base;
  auto p = brisel::amend_policy(base, {"1", "2"}, {"3"},
                                {{HashKind::Script, "'sha256-A'"}, {HashKind::Style, "'sha256-S'"},
                                 {HashKind::Script, "'sha256-B'"}});
  EXPECT_EQ(p.text(),
            "script-src 'unsafe-eval' https://cdn 'self' 'nonce-1' 'nonce-2' 'sha256-A' 'sha256-B'; "
            "style-src 'self' 'nonce-3' 'sha256-S'");
  EXPECT_EQ(base, copy);
}

TEST(Csp, CreatesAMissingDirectiveOnlyWhenItGetsSomething) {
  brisel::ContentSecurityPolicy base;
  base.directives = {{"default-src", {"'none'"}}};
  EXPECT_EQ(brisel::amend_policy(base, {}, {}, {}).text(), "default-src 'none'");
  EXPECT_EQ(brisel::amend_policy(base, {}, {"9"}, {}).text(), "default-src 'none'; style-src 'self' 'nonce-9'");
  EXPECT_EQ(brisel::amend_policy(base, {}, {}, {{HashKind::Script, "'sha256-H'"}}).text(),
            "default-src 'none'; script-src 'self' 'sha256-H'");
}

}  // namespace
