// The outside effects of the key-store writer in a running installer.
#include "veltrane/common/spawn.hpp"
#include "veltrane/installer/elevated/elevated_client.hpp"
#include "veltrane/installer/keys/key_stores.hpp"
#include "veltrane/installer/install/post_steps.hpp"

namespace veltrane::installer::keys {

StoreWriters default_writers(bool terminal) {
  StoreWriters w;
  // The assistants' settings files hold plain keys: private to their owner.
  w.merge_json = [](const std::string& path, const json& value) {
    return install::write_json_merge(path, value, mode_t{0600});
  };
  w.elevated = [terminal](const elevated::Task& task) {
    return elevated::elevated_helper_call(task, nullptr, terminal);
  };
  w.run = [](const std::vector<std::string>& argv) -> Result<int> {
    process::SpawnOptions o;
    o.argv = argv;
    o.stdin_mode = process::Stdin::Inherit;
    o.stdout_mode = process::Output::Inherit;
    o.stderr_mode = process::Output::Inherit;
    auto child = process::spawn(o);
    if (!child) {
      // The system's text alone: the caller names the command.
      const std::string prefix = argv.front() + ": ";
      const std::string& e = child.error();
      return Err{e.compare(0, prefix.size(), prefix) == 0 ? e.substr(prefix.size()) : e};
    }
    auto status = child->wait();
    if (!status) return Err{status.error()};
    return status->code;
  };
  return w;
}

}  // namespace veltrane::installer::keys
