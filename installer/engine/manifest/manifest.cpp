#include "veltrane/installer/manifest/manifest.hpp"

#include <string>

namespace veltrane::installer {

Manifest Manifest::clone() const {
  // Every member is a value type (strings, vectors, maps, optionals and JSON
  // values own their data), so the copy shares nothing with the source.
  return *this;
}

namespace manifest {

std::string ParseError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

const Component* find_component(const std::vector<Component>& components, std::string_view id) {
  for (const Component& component : components) {
    if (component.id == id) return &component;
  }
  return nullptr;
}

}  // namespace manifest
}  // namespace veltrane::installer
