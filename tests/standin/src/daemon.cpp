#include "standin/daemon.hpp"

#include <utility>

namespace veltrane::standin {

Result<std::unique_ptr<StandinDaemon>> StandinDaemon::start(DaemonOptions options) {
  std::unique_ptr<StandinDaemon> daemon(new StandinDaemon());
  daemon->socket_ = options.control_socket;
  daemon->admin_ = std::make_unique<AdminApi>();
  daemon->models_ = std::make_unique<ModelsApi>();
  if (options.demo_state) {
    daemon->admin_->seed_demo();
    daemon->models_->seed_demo();
  }
  daemon->admin_->mount(daemon->admin_router_);
  daemon->models_->mount(daemon->admin_router_);

  ServerOptions server_options;
  server_options.on_request = std::move(options.on_request);
  // The handler captures a raw pointer. The heap address stays the same when the unique_ptr is
  // returned, and the destructor calls stop on the server before the members go.
  StandinDaemon* self = daemon.get();
  auto server = Server::start(UnixEndpoint{options.control_socket},
                              [self](const Request& r) { return self->handle(r); }, std::move(server_options));
  if (!server) return Err{server.error()};
  daemon->control_ = std::move(*server);
  return daemon;
}

StandinDaemon::~StandinDaemon() { stop(); }

void StandinDaemon::stop() {
  if (control_) control_->stop();
}

Response StandinDaemon::handle(const Request& request) {
  {
    std::lock_guard lock(scripts_mutex_);
    // A scripted reply wins over every mounted route. The key uses the path without its query, so
    // a script for GET /x also answers GET /x?y=1.
    const auto it = scripts_.find({request.method, std::string(request.path())});
    if (it != scripts_.end()) return it->second;
  }
  return admin_router_.handle(request);
}

Result<void> StandinDaemon::set_fault(Fault fault) { return control_->set_fault(fault); }
std::vector<Request> StandinDaemon::requests() const { return control_->requests(); }
std::size_t StandinDaemon::connections() const { return control_->connections(); }
void StandinDaemon::clear_log() { control_->clear_log(); }

void StandinDaemon::script(std::string method, std::string path, Response reply) {
  std::lock_guard lock(scripts_mutex_);
  scripts_[{std::move(method), std::move(path)}] = std::move(reply);
}

void StandinDaemon::clear_scripts() {
  std::lock_guard lock(scripts_mutex_);
  scripts_.clear();
}

}  // namespace veltrane::standin
