#pragma once
// The content security policy of the application's HTML pages: an ordered
// list of directives, each a list of separate sources, so that a response
// can append its nonces and hashes to `script-src` and `style-src`.
// Plain data; the configured policy is never changed, each response builds
// its own copy.
#include <string>
#include <string_view>
#include <vector>

#include "brisel/assets.hpp"

namespace brisel {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  bool operator==(const CspDirective&) const = default;
};

struct ContentSecurityPolicy {
  std::vector<CspDirective> directives;
  bool operator==(const ContentSecurityPolicy&) const = default;

  bool empty() const { return directives.empty(); }
  const CspDirective* find(std::string_view name) const;
  CspDirective& get_or_add(std::string_view name);

  // Each directive as its name, one space and its sources joined by single
  // spaces; directives joined by "; ", in the order held.
  std::string text() const;
};

// The policy of one HTML response: `base`, with `script-src` amended by the
// script nonces and script hashes and `style-src` by the style nonces and
// style hashes (the kinds split out of `hashes`, their order kept). A
// directive that gets anything is created when missing and gains "'self'"
// first when it lacks it; then "'nonce-<n>'" for each nonce, then the hashes.
ContentSecurityPolicy amend_policy(const ContentSecurityPolicy& base,
                                   const std::vector<std::string>& script_nonces,
                                   const std::vector<std::string>& style_nonces,
                                   const std::vector<HashSource>& hashes);

}  // namespace brisel
