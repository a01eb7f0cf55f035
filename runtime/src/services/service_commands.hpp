#pragma once
// The command bodies of the device services: the daemon probe and token,
// the inert bridge commands, loopback downloads, the hardware profile and
// secret sealing. Each reads its own arguments; the command table names
// them.
#include "commands/call.hpp"

namespace veltrane::runtime {

Answer proxy_status_command(Call& c);
Answer proxy_auth_token_command(Call& c);
Answer proxy_release_port_command(Call& c);
Answer proxy_resolve_command(Call& c);
Answer proxy_chunk_command(Call& c);
Answer download_to_file_command(Call& c);
Answer download_cancel_command(Call& c);
Answer hardware_profile_command(Call& c);
Answer secret_encrypt_command(Call& c);
Answer secret_decrypt_command(Call& c);

}  // namespace veltrane::runtime
