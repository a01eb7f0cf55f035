/*
 * Wraps the device services as page commands. Each body reads its named arguments with an
 * ArgReader and returns the reader's error before doing any work. It then calls one service and
 * turns its record or text into JSON, passing service failures through as the error text.
 */
#include "services/service_commands.hpp"

#include <brisel/args.hpp>
#include "services/download.hpp"
#include "services/hardware.hpp"
#include "services/proxy.hpp"
#include "services/secret.hpp"

namespace veltrane::runtime {

using brisel::ArgReader;

Answer proxy_status_command(Call& c) {
  auto state = state_of(c);
  // A missing runtime state is answered as that error; otherwise the probe also stores its result
  // in the shared status.
  if (!state) return Err{state.error()};
  return to_json(proxy::refresh_status(**state));
}

Answer proxy_auth_token_command(Call&) { return ordered_json(proxy::auth_token()); }

Answer proxy_release_port_command(Call& c) {
  ArgReader r(c.invoke);
  const bool confirmed = r.boolean("confirmed");
  if (!r.ok()) return Err{r.error()};
  auto state = state_of(c);
  if (!state) return Err{state.error()};
  return to_json(proxy::release_port_8088_and_restart(**state, confirmed));
}

Answer proxy_resolve_command(Call& c) {
  ArgReader r(c.invoke);
  // The arguments are only checked for presence and type; the command then answers null and acts
  // on nothing.
  r.string("requestId");
  r.any("payload");
  if (!r.ok()) return Err{r.error()};
  return ordered_json(nullptr);
}

Answer proxy_chunk_command(Call& c) {
  ArgReader r(c.invoke);
  r.string("requestId");
  r.any("chunk");
  if (!r.ok()) return Err{r.error()};
  return ordered_json(nullptr);
}

Answer download_to_file_command(Call& c) {
  ArgReader r(c.invoke);
  download::Request req;
  req.id = r.string("id");
  req.url = r.string("url");
  req.token = r.string("token");
  req.dest = r.string("dest");
  auto headers = r.opt_string_map("headers");
  // All four strings must be present; headers are optional and copied into the request only when
  // given.
  if (!r.ok()) return Err{r.error()};
  if (headers) req.headers = std::move(*headers);
  const brisel::AppHandle app = c.app;
  auto out = download::download_to_file(
      req, [&app](const download::Progress& p) { app.emit("rt://download", download::to_json(p)); });
  if (!out) return Err{out.error()};
  return download::to_json(*out);
}

Answer download_cancel_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string id = r.string("id");
  if (!r.ok()) return Err{r.error()};
  return ordered_json(download::cancel(id));
}

Answer hardware_profile_command(Call&) { return hardware::to_json(hardware::rt_hardware_profile()); }

Answer secret_encrypt_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string plaintext = r.string("plaintext");
  if (!r.ok()) return Err{r.error()};
  auto sealed = secret::encrypt(plaintext);
  if (!sealed) return Err{sealed.error()};
  return ordered_json(std::move(*sealed));
}

Answer secret_decrypt_command(Call& c) {
  ArgReader r(c.invoke);
  const std::string token = r.string("token");
  if (!r.ok()) return Err{r.error()};
  // Failures come back as the service's "vtke_…" texts unchanged.
  auto plain = secret::decrypt(token);
  if (!plain) return Err{plain.error()};
  return ordered_json(std::move(*plain));
}

}  // namespace veltrane::runtime
