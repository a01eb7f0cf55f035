// brisel-pack: the build-time asset packer. Reads the named page files below
// a root directory and writes the C++ source of their embedded asset table.
//
//   brisel-pack --root <dir> --out <file.cpp> --namespace <ns> --function <name>
//               [--alias <path>=<file>]... <file>...
//
// Each <file> is a path relative to the root; its key is "/" + that path.
// An alias is a second key that serves the stored body of one of the files
// (a file not listed stops the build).
// Only the files named are packed: a page root may hold far more than the
// page (sources, tests, build trees) and none of that belongs in a program.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "brisel/pack.hpp"

namespace {

int usage() {
  std::cerr << "usage: brisel-pack --root <dir> --out <file.cpp> --namespace <ns> --function <name> "
               "[--alias <path>=<file>]... <file>...\n";
  return 2;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return static_cast<bool>(in) || in.eof();
}

bool plain_relative(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, out, ns, function;
  std::vector<std::string> files;
  std::vector<brisel::pack::Alias> aliases;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--root") {
      if (!value(root)) return usage();
    } else if (arg == "--out") {
      if (!value(out)) return usage();
    } else if (arg == "--namespace") {
      if (!value(ns)) return usage();
    } else if (arg == "--function") {
      if (!value(function)) return usage();
    } else if (arg == "--alias") {
      std::string pair;
      if (!value(pair)) return usage();
      const auto eq = pair.find('=');
      if (eq == std::string::npos || !plain_relative(pair.substr(0, eq)) || !plain_relative(pair.substr(eq + 1))) {
        std::cerr << "brisel-pack: --alias " << pair << ": expected <path>=<file>, both plain paths\n";
        return 1;
      }
      aliases.push_back({"/" + pair.substr(0, eq), "/" + pair.substr(eq + 1)});
    } else {
      files.push_back(arg);
    }
  }
  if (root.empty() || out.empty() || ns.empty() || function.empty() || files.empty()) return usage();

  std::vector<brisel::pack::SourceFile> sources;
  for (const auto& file : files) {
    if (!plain_relative(file)) {
      std::cerr << "brisel-pack: " << file << ": not a plain path below the root\n";
      return 1;
    }
    brisel::pack::SourceFile source;
    source.key = "/" + file;
    if (!read_file(root + "/" + file, source.bytes)) {
      std::cerr << "brisel-pack: cannot read " << root << "/" << file << "\n";
      return 1;
    }
    sources.push_back(std::move(source));
  }
  try {
    const std::string text = brisel::pack::emit_cpp(brisel::pack::pack(sources, aliases), ns, function);
    const std::string tmp = out + ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o << text;
      if (!o.flush()) {
        std::cerr << "brisel-pack: cannot write " << tmp << "\n";
        return 1;
      }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
      std::cerr << "brisel-pack: cannot rename " << tmp << " to " << out << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "brisel-pack: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
