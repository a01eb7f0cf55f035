// Run as an unprivileged user by the unprivileged-path test: drives the
// engine's administrator paths with the real client, which starts the real
// installer (named by APPIMAGE) as its helper through sudo. Arguments:
//   store-source store-folder keys-folder place-source place-destination
// Prints one line per step.
#include <cstdio>
#include <string>

#include "veltrane/installer/elevated/elevated_client.hpp"
#include "veltrane/installer/install/install_methods.hpp"
#include "veltrane/installer/keys/key_stores.hpp"

namespace install = veltrane::installer::install;
namespace keys = veltrane::installer::keys;
namespace elevated = veltrane::installer::elevated;
using veltrane::installer::Artifact;
using veltrane::installer::InstallCtx;
using veltrane::installer::JobProgress;
using veltrane::installer::KeyStoreTarget;

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  InstallCtx ctx;
  ctx.terminal = true;
  ctx.log = [](const std::string& line) { std::printf("log: %s\n", line.c_str()); };
  ctx.dirs.data = argv[3];

  Artifact model;
  model.file = "model.gguf";
  model.method = "store";
  model.dest = argv[2];
  JobProgress progress;
  auto stored = install::install_artifact(argv[1], model, ctx, progress, false);
  std::printf("store: %s\n", stored ? stored->c_str() : ("error " + stored.error().text).c_str());

  KeyStoreTarget daemon;
  daemon.format = "vtke";
  daemon.after_write = {"systemctl", "restart", "veltraned"};
  daemon.after_write_elevated = true;
  for (const auto& line : keys::write_stores({{"openai", "sk-unpriv"}}, false, {daemon}, ctx.dirs,
                                             keys::default_writers(true))) {
    std::printf("keys: %s\n", line.c_str());
  }

  auto placed = elevated::elevated_helper_call(
      elevated::Task{{elevated::op::Place{argv[4], argv[5], std::nullopt, false}}}, nullptr, true);
  std::printf("place: %s\n", placed ? "ok" : ("error " + placed.error()).c_str());
  std::fflush(stdout);
  return 0;
}
