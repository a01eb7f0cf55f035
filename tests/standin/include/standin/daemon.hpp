#pragma once
// The stand-in for the model daemon `veltraned`, run in-process by tests or
// as the `veltrane-standin` program.
//
// Today it serves the control socket (the admin API). The daemon's HTTP API
// on 8088 and the fabric's chat endpoint are further listeners, each a
// `Server` on a `TcpEndpoint` with a `Router` of its own, added here when an
// issue needs them.
//
// Tests steer it three ways: the admin state (`admin()`), the fault switch
// of the control socket (`set_fault`), and scripted replies that stand in
// for one route's answer (`script`). The request log shows what reached the
// socket, so a test can prove that nothing was sent.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/admin_api.hpp"
#include "standin/models_api.hpp"
#include "standin/http.hpp"
#include "standin/router.hpp"
#include "standin/server.hpp"
#include "veltrane/common/result.hpp"

namespace veltrane::standin {

struct DaemonOptions {
  std::filesystem::path control_socket;
  bool demo_state = false;  // start from `AdminApi::seed_demo()`
  // Called for every control-socket request (see `ServerOptions`).
  std::function<void(const Request&)> on_request;
};

class StandinDaemon {
 public:
  static Result<std::unique_ptr<StandinDaemon>> start(DaemonOptions options);
  ~StandinDaemon();
  StandinDaemon(const StandinDaemon&) = delete;
  StandinDaemon& operator=(const StandinDaemon&) = delete;

  void stop();

  const std::filesystem::path& control_socket() const { return socket_; }
  AdminApi& admin() { return *admin_; }
  ModelsApi& models() { return *models_; }

  Result<void> set_fault(Fault fault);
  std::vector<Request> requests() const;
  std::size_t connections() const;
  void clear_log();

  // Until cleared, a request with this method and path (the query ignored)
  // gets this reply instead of the route's; the state does not change.
  void script(std::string method, std::string path, Response reply);
  void clear_scripts();

 private:
  StandinDaemon() = default;
  Response handle(const Request& request);

  std::filesystem::path socket_;
  std::unique_ptr<AdminApi> admin_;
  std::unique_ptr<ModelsApi> models_;
  Router admin_router_;
  mutable std::mutex scripts_mutex_;
  std::map<std::pair<std::string, std::string>, Response> scripts_;
  std::unique_ptr<Server> control_;
};

}  // namespace veltrane::standin
