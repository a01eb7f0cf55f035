/*
 * Two walks over the manifest's `requires` links. resolve_selection gathers the required
 * components, then the wanted ids, by a depth-first visit. It then repeatedly emits the first
 * pending component, ordered by priority and manifest position, whose selected requirements are
 * already placed. core_set follows requirements from each non-background selected id with an
 * explicit stack, adding each id once.
 */
#include "veltrane/installer/selection/selection.hpp"

#include <algorithm>
#include <set>

namespace veltrane::installer {

namespace manifest {

namespace {

// `requires` links followed below a starting id.
constexpr int kMaxDepth = 32;

// depth counts links from the starting id; a node deeper than 32 is dropped along with anything
// only it would pull in. An id already in needed stops the walk, so cycles end.
void visit(const Manifest& m, const std::string& id, int depth, std::vector<std::string>& needed) {
  if (depth > kMaxDepth) return;
  if (std::find(needed.begin(), needed.end(), id) != needed.end()) return;
  const Component* c = find_component(m.components, id);
  if (c == nullptr) return;
  needed.push_back(id);
  for (const auto& dep : c->requires_) visit(m, dep, depth + 1, needed);
}

}  // namespace

std::vector<std::string> resolve_selection(const Manifest& m, const std::vector<std::string>& wanted) {
  std::vector<std::string> needed;
  for (const auto& c : m.components) {
    if (c.required) visit(m, c.id, 0, needed);
  }
  for (const auto& id : wanted) visit(m, id, 0, needed);
  const std::set<std::string> needed_set(needed.begin(), needed.end());

  struct Pending {
    const Component* component;
    std::size_t position;
  };
  std::vector<Pending> pending;
  for (std::size_t i = 0; i < m.components.size(); ++i) {
    if (needed_set.count(m.components[i].id)) pending.push_back({&m.components[i], i});
  }
  // The position tie-break keeps manifest order among components of equal priority.
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    if (a.component->priority != b.component->priority) {
      return a.component->priority < b.component->priority;
    }
    return a.position < b.position;
  });

  std::vector<std::string> output;
  std::set<std::string> placed;
  while (!pending.empty()) {
    auto ready = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) {
      return std::all_of(p.component->requires_.begin(), p.component->requires_.end(),
                         [&](const std::string& dep) {
                           // A requirement outside the selection, an unknown id or one cut by
                           // depth, does not hold a component back.
                           return placed.count(dep) > 0 || needed_set.count(dep) == 0;
                         });
    });
    // Nothing is ready only inside a cycle; then the first pending one goes. If A and B require
    // each other, whichever sorts first is placed first.
    if (ready == pending.end()) ready = pending.begin();
    output.push_back(ready->component->id);
    placed.insert(ready->component->id);
    pending.erase(ready);
  }
  return output;
}

std::vector<std::string> core_set(const Manifest& m, const std::vector<std::string>& selected) {
  std::vector<std::string> core;
  std::set<std::string> seen;
  std::vector<std::string> stack;
  auto add = [&](const std::string& id) {
    if (seen.insert(id).second) {
      core.push_back(id);
      stack.push_back(id);
    }
  };
  for (const auto& id : selected) {
    const Component* c = find_component(m.components, id);
    // A background or unknown selected id starts no walk, though a core component's requirements
    // may still add it.
    if (c == nullptr || c->background) continue;
    add(id);
    while (!stack.empty()) {
      const std::string next = stack.back();
      stack.pop_back();
      const Component* dep = find_component(m.components, next);
      // An unknown required id stays in core but is not expanded.
      if (dep == nullptr) continue;
      for (const auto& r : dep->requires_) add(r);
    }
  }
  return core;
}

}  // namespace manifest
}  // namespace veltrane::installer
