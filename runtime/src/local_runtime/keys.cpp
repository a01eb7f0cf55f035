/*
 * Key commands. Set only refuses a provider that is blank after trimming, and sends both values
 * untrimmed. Probe trims the provider and checks it with the probe rule before putting it into the
 * path.
 */
#include "local_runtime/keys.hpp"

#include <string>

#include <brisel/args.hpp>
#include "local_runtime/answer.hpp"
#include "local_runtime/control_socket.hpp"
#include "local_runtime/ids.hpp"
#include "local_runtime/messages.hpp"
#include "veltrane/common/text.hpp"

namespace veltrane::local_runtime {

runtime::Answer admin_keys_list(runtime::Call&) { return answer_of(admin("GET", "/admin/keys")); }

runtime::Answer admin_keys_set(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  std::string provider = r.string("provider");
  std::string value = r.string("value");
  if (!r.ok()) return Err{r.error()};
  // "  " is refused, while " x1 " is sent with its spaces.
  if (text::trim(provider).empty()) return Err{provider_required_error()};
  json body = {{"provider", std::move(provider)}, {"value", std::move(value)}};
  return answer_of(admin("POST", "/admin/keys", body));
}

runtime::Answer admin_keys_probe(runtime::Call& c) {
  brisel::ArgReader r(c.invoke);
  const std::string provider = r.string("provider");
  if (!r.ok()) return Err{r.error()};
  const std::string_view trimmed = text::trim(provider);
  // An empty trimmed name and one with a bad byte both get the same provider-required error.
  if (!is_probe_provider(trimmed)) return Err{provider_required_error()};
  std::string path = "/admin/keys/";
  path += trimmed;
  path += "/probe";
  return answer_of(admin("POST", path));
}

}  // namespace veltrane::local_runtime
