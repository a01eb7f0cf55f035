#pragma once
// The selection, fit and eligibility cases that the engine's tables share
// with the page's own copy of these rules (tests/fixtures/installer/
// selection-cases.json). A row's "engine" member replaces expected values
// for this side.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "veltrane/common/json.hpp"
#include "veltrane/installer/machine/probe.hpp"

namespace veltrane::installer::testing {

inline json selection_cases(const char* table) {
  std::ifstream in(std::string(VELTRANE_TEST_FIXTURES) + "/installer/selection-cases.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const json doc = json::parse(text.str());
  return doc.at(table);
}

// The expected value of `key` for the engine: the row's "engine" override
// when it has one.
inline json engine_expects(const json& row, const char* key) {
  if (row.contains("engine") && row["engine"].contains(key)) return row["engine"][key];
  return row.at(key);
}

inline Profile case_profile(const json& p) {
  Profile out;
  out.ram_gb = p.value("ramGb", 0.0);
  out.is_dgx = p.value("isDgx", false);
  if (p.contains("appleGen")) out.apple_gen = p["appleGen"].get<std::uint32_t>();
  if (p.contains("appleChip")) out.apple_chip = p["appleChip"].get<std::string>();
  for (const json& g : p.value("gpus", json::array())) {
    Gpu gpu{g.at("name").get<std::string>(), std::nullopt};
    if (g.contains("vramGb") && g["vramGb"].is_number()) gpu.vram_gb = g["vramGb"].get<double>();
    out.gpus.push_back(gpu);
  }
  return out;
}

}  // namespace veltrane::installer::testing
