#include "desk.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "phones.hpp"

namespace veltrane::bench::desk_flood {

void standin_fault(const std::string& body) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 8088));
  const std::string request = "POST /standin/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: Bearer " +
                              std::string(kToken) + "\r\ncontent-type: application/json\r\ncontent-length: " +
                              std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
  net::write(socket, net::buffer(request));
  std::string reply;
  beast::error_code ec;
  char buf[4096];
  for (;;) {
    const std::size_t n = socket.read_some(net::buffer(buf), ec);
    reply.append(buf, n);
    if (ec) break;
  }
  // Only the status line is checked; the rest of the reply is kept only for the message.
  if (!reply.starts_with("HTTP/1.1 200")) throw std::runtime_error("the stand-in refused a fault: " + reply.substr(0, 80));
}

void stall_route(const char* method, const std::string& path) {
  standin_fault(std::string(R"({"route":{"method":")") + method + R"(","path":")" + path +
                R"(","mode":"stall","stall_ms":)" + std::to_string(kStallMs) + "}}");
}

Usage usage_of(pid_t pid) {
  Usage u;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) u.threads = std::stol(line.substr(8));
    // VmRSS is in kB, so "VmRSS: 20480 kB" gives 20 MiB.
    if (line.starts_with("VmRSS:")) u.rss_mib = std::stod(line.substr(6)) / 1024;
  }
  return u;
}

double descendants_rss_mib(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The command name in stat may hold spaces or ')', so parsing starts after the last ')',
    // reading the state and then the parent pid.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
  }
  std::vector<pid_t> found{root};
  // The list grows as it is walked, so grandchildren are found too; an index is used because
  // push_back can invalidate iterators.
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  double mib = 0;
  // Starts at 1 to leave out the root itself.
  for (std::size_t i = 1; i < found.size(); ++i) mib += usage_of(found[i]).rss_mib;
  return mib;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // With an even count this takes the upper middle, so {1,2,3,4} gives 3.
  return v[v.size() / 2];
}

double slowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace veltrane::bench::desk_flood
