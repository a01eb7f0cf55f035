#pragma once
// The desktop program's built-in configuration: its identity, package record,
// main window, content security policy and development address. Constants
// of the build, turned into the framework's records here; display-free.
#include <string_view>

#include <brisel/config.hpp>
#include <brisel/context.hpp>
#include <brisel/csp.hpp>

namespace veltrane::runtime {

inline constexpr std::string_view kPackageName = "veltrane-runtime";
inline constexpr std::string_view kPackageAuthors = "Veltrane";
inline constexpr std::string_view kPackageDescription = "Veltrane Runtime \u2014 local-first inference control plane";

// The package's icons, in order; the window shows the first, decoded at
// build time.
inline constexpr std::string_view kPackageIcons[] = {
    "icons/32x32.png", "icons/64x64.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
};

// A development build loads the page from here instead of the embedded assets.
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

// The ES-module CDN the page may load modules from and connect to.
inline constexpr std::string_view kModuleCdnOrigin = "https://esm.sh";

// The providers' API hosts the page may connect to, in this order: OpenAI,
// Anthropic, Google's Gemini API, OpenRouter, OpenCode, the Hugging Face hub,
// every subdomain of the hub, and the hub's large-file storage host.
inline constexpr std::string_view kProviderHosts[] = {
    "https://api.openai.com",
    "https://api.anthropic.com",
    "https://generativelanguage.googleapis.com",
    "https://openrouter.ai",
    "https://opencode.ai",
    "https://huggingface.co",
    "https://*.huggingface.co",
    "https://cdn-lfs.huggingface.co",
};

// The twelve directives of the page's policy, each a list of sources.
brisel::ContentSecurityPolicy content_security_policy();

// The package record. Throws std::logic_error when the version constant is
// not a semantic version (a defect of the build).
brisel::PackageInfo package_info();

// The main window: label `main`, start page `index.html`, title, 1320 x 860
// with a minimum of 960 x 640, native file drag-and-drop off.
brisel::WindowConfig main_window();

// The development address, parsed. Throws std::logic_error when it does not
// parse (a defect of the build).
std::string dev_url();

}  // namespace veltrane::runtime
