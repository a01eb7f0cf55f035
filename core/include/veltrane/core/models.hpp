#pragma once
// Rules for model weight file names: which extensions count as weight files,
// how a name is checked before it goes into the lane manifest or a path, how
// it is reduced to a lower-case slug, and which media family and media lane
// server a name belongs to.
//
// Every function here is pure: no state, no I/O, safe from any thread, and
// none throws (beyond std::bad_alloc). Comparisons are byte-exact and
// case-sensitive unless a function says otherwise. Texts returned as
// std::string_view point at static storage and never dangle.
#include <optional>
#include <string>
#include <string_view>

#include "veltrane/common/result.hpp"

namespace veltrane::core::models {

// The weight extensions, in the order they are tested.
inline constexpr std::string_view kWeightExtensions[] = {
    ".safetensors", ".gguf", ".ckpt", ".pth", ".sft", ".onnx", ".bin",
};

// Media kinds answered by media_gguf_kind.
inline constexpr std::string_view kKindVideo = "sd.cpp video diffusion GGUF";
inline constexpr std::string_view kKindImage = "sd.cpp image diffusion GGUF";
inline constexpr std::string_view kKindTextEncoder = "sd.cpp text encoder GGUF";
inline constexpr std::string_view kKindMusic = "ace-server music GGUF";
inline constexpr std::string_view kKindVisionProjector =
    "llama.cpp mmproj (vision projector, not a chat -m)";

// Media lane runtimes answered by media_lane_runtime.
inline constexpr std::string_view kRuntimeWhisper = "whisper-server";
inline constexpr std::string_view kRuntimeAce = "ace-server";
inline constexpr std::string_view kRuntimeLlamaTts = "llama-tts";
inline constexpr std::string_view kRuntimeKokoro = "kokoro";
inline constexpr std::string_view kRuntimeSd = "sd-server";

// Error texts of validate_weight_filename.
inline constexpr std::string_view kErrMustEndGguf = "filename_must_end_gguf";
inline constexpr std::string_view kErrMustEndWeightExt = "filename_must_end_weight_ext";
inline constexpr std::string_view kErrMustBePlain = "filename_must_be_plain";
inline constexpr std::string_view kErrEmpty = "filename_empty";

// The first weight extension (in table order) that the whole name ends with,
// byte for byte; nothing when none does (".GGUF" is no weight extension).
std::optional<std::string_view> weight_ext(std::string_view name);

// The name without its weight extension; unchanged when it has none. The
// result is a view into `name`.
std::string_view strip_weight_ext(std::string_view name);

// Lower-case slug of a name or path: the last path component ("/"-separated;
// the whole text when there is none, e.g. for "a/.."), less its weight
// extension, with ASCII letters lower-cased, ASCII digits kept and every run
// of other bytes turned into one "-"; no leading or trailing "-". May be
// empty.
std::string weight_slug(std::string_view name);

// The media model family of a name, judged from its slug; nothing for an
// empty slug or a name no rule recognises (chat models, for instance).
std::optional<std::string_view> media_gguf_kind(std::string_view name);

// The media lane server that runs a name, judged from its slug and from its
// ASCII-lower-cased suffix; nothing for vision projectors and for names that
// are no media model.
std::optional<std::string_view> media_lane_runtime(std::string_view name);

// Checks a weight file name before it is written into the lane manifest or
// joined to the models directory. With `gguf_only` the name must end in
// ".gguf", else in any weight extension. The error is one of the four kErr*
// texts above, the first check that fails.
Result<void> validate_weight_filename(std::string_view name, bool gguf_only);

// validate_weight_filename with `gguf_only` off.
Result<void> validate_model_filename(std::string_view name);

}  // namespace veltrane::core::models
