/*
 * Classifies model weight files by their names. Each lookup first reduces a name, which may be a
 * path, to a slug. weight_slug keeps the last meaningful path component, strips a listed weight
 * extension, and lower-cases and hyphenates the rest with the manifest id slugger. kind_of_slug
 * matches slug patterns in a fixed order to pick a media kind. media_lane_runtime combines the
 * slug with the raw, lower-cased extension to pick a runtime. validate_weight_filename separately
 * checks that an uploaded name is a plain file name with a weight extension.
 */
#include "veltrane/core/models.hpp"

#include <cstddef>

#include "veltrane/common/text.hpp"
#include "veltrane/core/manifest.hpp"

namespace veltrane::core::models {
namespace {

using text::contains;
using text::ends_with;
using text::starts_with;

// The last "/"-separated component that names something: empty components
// and "." are skipped, and a trailing ".." means there is no last component.
std::optional<std::string_view> last_component(std::string_view path) {
  // Walks the components from the right. For "dir/file/." the first part is ".", which is skipped;
  // the next is "file", which is returned. For "dir/.." the result is nullopt.
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view part = path.substr(begin, end - begin);
    // A trailing ".." refers back up the path, so no component is chosen and weight_slug falls
    // back to slugging the whole name.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") return part;
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return std::nullopt;
}

// True when one of the "-"-separated words of `s` equals `word`.
bool has_word(std::string_view s, std::string_view word) {
  std::size_t pos = 0;
  while (true) {
    // Matches whole words only: has_word("wan-t2v-14b", "t2v") is true, but "xt2v" does not match
    // "t2v".
    const std::size_t dash = s.find('-', pos);
    const std::string_view part =
        s.substr(pos, dash == std::string_view::npos ? std::string_view::npos : dash - pos);
    if (part == word) return true;
    if (dash == std::string_view::npos) return false;
    pos = dash + 1;
  }
}

bool is_vae_bf16(std::string_view s) { return s == "vae-bf16" || starts_with(s, "vae-bf16-"); }

bool is_music(std::string_view s) {
  return contains(s, "acestep") || contains(s, "qwen3-embedding") || is_vae_bf16(s);
}

std::optional<std::string_view> kind_of_slug(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The first rule that matches wins. For example, "wan2-1-umt5-xxl" is video here and never
  // reaches the text-encoder rule; "sd3-5-large" is caught on the next line before the contains
  // test.
  if (starts_with(s, "wan2") || starts_with(s, "wan-2")) return kKindVideo;
  if (s == "sd3" || starts_with(s, "sd3") || starts_with(s, "sd-3")) return kKindImage;
  if (contains(s, "sd3-5")) return kKindImage;
  if (has_word(s, "ti2v") || has_word(s, "vace") || has_word(s, "t2v") || has_word(s, "i2v") ||
      starts_with(s, "hunyuanvideo") || starts_with(s, "ltx-2")) {
    return kKindVideo;
  }
  if (contains(s, "umt5") || contains(s, "t5xxl-encoder") || contains(s, "t5-xxl-encoder") ||
      contains(s, "t5-v1-1-xxl-encoder") || (contains(s, "encoder") && contains(s, "t5-v1"))) {
    return kKindTextEncoder;
  }
  if (starts_with(s, "flux1") || starts_with(s, "flux-1") || starts_with(s, "flux-2") ||
      starts_with(s, "z-image") || starts_with(s, "sd-xl") || starts_with(s, "sdxl") ||
      starts_with(s, "qwen-image") || contains(s, "chroma-unlocked")) {
    return kKindImage;
  }
  // Music is tested after image and video, so a music slug that also starts with an image prefix
  // is classed as image.
  if (is_music(s)) return kKindMusic;
  if (contains(s, "mmproj")) return kKindVisionProjector;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> weight_ext(std::string_view name) {
  // The first listed extension that the name ends with is used, so the list's order decides
  // between overlapping extensions.
  for (const std::string_view ext : kWeightExtensions) {
    if (ends_with(name, ext)) return ext;
  }
  return std::nullopt;
}

std::string_view strip_weight_ext(std::string_view name) {
  if (const auto ext = weight_ext(name)) name.remove_suffix(ext->size());
  return name;
}

// When last_component finds nothing (an empty name, only slashes, or a trailing ".."), the whole
// name is slugged instead. For example, "dir/Flux1_Dev" becomes "flux1-dev".
std::string weight_slug(std::string_view name) {
  // The same slugging as lane ids: ASCII letters lower-cased, digits kept,
  // every run of anything else one "-", none at either end.
  return manifest::normalize_id(strip_weight_ext(last_component(name).value_or(name)));
}

std::optional<std::string_view> media_gguf_kind(std::string_view name) {
  return kind_of_slug(weight_slug(name));
}

// s has no extension, so the extension tests use n, the whole name lower-cased; ".SFT" and ".sft"
// are treated the same.
std::optional<std::string_view> media_lane_runtime(std::string_view name) {
  const std::string s = weight_slug(name);
  const std::string n = text::ascii_lower(name);

  if (contains(s, "mmproj")) return std::nullopt;
  // The .bin and ggml test comes before the music and speech tests, so a .bin file always goes to
  // the whisper runtime unless it is mmproj.
  if (ends_with(n, ".bin") || starts_with(s, "ggml")) return kRuntimeWhisper;
  if (is_music(s)) return kRuntimeAce;
  if (contains(s, "outetts") || contains(s, "qwen3-tts") || contains(s, "wavtokenizer") ||
      contains(s, "pocket-tts") || (contains(s, "dac") && contains(s, "speech"))) {
    return kRuntimeLlamaTts;
  }
  if (ends_with(n, ".onnx") || contains(s, "kokoro")) return kRuntimeKokoro;
  if (ends_with(n, ".safetensors") || ends_with(n, ".sft") || ends_with(n, ".pth") ||
      ends_with(n, ".ckpt")) {
    return kRuntimeSd;
  }
  // Music and mmproj slugs have already returned, so only video, image and text-encoder kinds
  // reach this line, and all of them get the sd runtime.
  if (kind_of_slug(s)) return kRuntimeSd;
  return std::nullopt;
}

// The checks run in order: extension, then separators, then "..", then emptiness. "../x.gguf" is
// refused as not plain; ".gguf" passes the extension test but is 5 bytes long and 5 <= 5, so it is
// refused as empty.
Result<void> validate_weight_filename(std::string_view name, bool gguf_only) {
  std::size_t ext_len = 0;
  if (gguf_only) {
    if (!ends_with(name, ".gguf")) return Err{std::string(kErrMustEndGguf)};
    ext_len = std::string_view(".gguf").size();
  } else {
    const auto ext = weight_ext(name);
    if (!ext) return Err{std::string(kErrMustEndWeightExt)};
    ext_len = ext->size();
  }
  // A backslash is refused as well as a slash, so Windows-style paths cannot pass.
  if (contains(name, "/") || contains(name, "\\")) return Err{std::string(kErrMustBePlain)};
  if (contains(name, "..")) return Err{std::string(kErrMustBePlain)};
  if (name.size() <= ext_len) return Err{std::string(kErrEmpty)};
  return ok();
}

// Accepts any listed weight extension, not only .gguf.
Result<void> validate_model_filename(std::string_view name) {
  return validate_weight_filename(name, false);
}

}  // namespace veltrane::core::models
