// Prints what the installer window's context answers for its page: the
// content security policy header of "/index.html" on the first line, then the
// page's body as served (nonces filled in). The page tests serve the page
// with exactly this header, so they cannot drift from the program's policy.
#include <cstdint>
#include <cstdio>
#include <iostream>

#include <brisel/asset_server.hpp>

#include "window/window_context.hpp"

int main() {
  const brisel::Context context = veltrane::installer::window::program_context();
  std::uint64_t next = 0x5eed;
  const auto response = brisel::answer_asset_request(context.assets, context.csp, context.scheme,
                                                     context.scheme + "://localhost/index.html",
                                                     [&next] { return next++; });
  if (response.status != 200 || !response.content_security_policy) {
    std::cerr << "page_policy_probe: no policy for /index.html (status " << response.status << ")\n";
    return 1;
  }
  std::cout << *response.content_security_policy << '\n' << response.body;
  return std::cout.good() ? 0 : 1;
}
