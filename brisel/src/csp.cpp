/*
 * Holds a content security policy as an ordered list of named directives and writes it as "name
 * src src; name src". `amend_policy` copies a base policy and adds nonces and hashes to script-src
 * and style-src. Script and style hashes are told apart by their kind. A directive is added at the
 * end only when it has something new to carry.
 */
#include "brisel/csp.hpp"

#include <algorithm>

namespace brisel {

// Returns the first directive with that name, or null. The pointer is valid only until
// `directives` changes.
const CspDirective* ContentSecurityPolicy::find(std::string_view name) const {
  for (const auto& d : directives) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

CspDirective& ContentSecurityPolicy::get_or_add(std::string_view name) {
  for (auto& d : directives) {
    if (d.name == name) return d;
  }
  // A new directive goes last and starts with no sources.
  directives.push_back({std::string(name), {}});
  return directives.back();
}

std::string ContentSecurityPolicy::text() const {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

namespace {

// Leaves the policy untouched when there are no nonces and no hash of this kind, so no empty
// directive is created.
void amend(ContentSecurityPolicy& policy, std::string_view directive, const std::vector<std::string>& nonces,
           const std::vector<HashSource>& hashes, HashKind kind) {
  const bool any_hash = std::any_of(hashes.begin(), hashes.end(), [&](const HashSource& h) { return h.kind == kind; });
  if (nonces.empty() && !any_hash) return;
  CspDirective& d = policy.get_or_add(directive);
  // 'self' is added only when absent, so amending twice does not repeat it. Nonces and hashes are
  // appended every time.
  if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end()) d.sources.push_back("'self'");
  // Each nonce is written as 'nonce-<value>'. Hash sources are copied as given.
  for (const auto& n : nonces) d.sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) {
    if (h.kind == kind) d.sources.push_back(h.source);
  }
}

}  // namespace

ContentSecurityPolicy amend_policy(const ContentSecurityPolicy& base, const std::vector<std::string>& script_nonces,
                                   const std::vector<std::string>& style_nonces,
                                   const std::vector<HashSource>& hashes) {
  ContentSecurityPolicy policy = base;
  amend(policy, "script-src", script_nonces, hashes, HashKind::Script);
  amend(policy, "style-src", style_nonces, hashes, HashKind::Style);
  return policy;
}

}  // namespace brisel
