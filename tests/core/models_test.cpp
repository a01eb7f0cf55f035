// Weight file names: extensions, slugs, media kinds and runtimes, validation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "veltrane/core/models.hpp"

namespace models = veltrane::core::models;
using std::nullopt;
using std::optional;
using std::string_view;

namespace {

// weight_ext returns an extension only when the name ends exactly with one of the known weight
// suffixes, compared case-sensitively. strip_weight_ext removes that same suffix or returns the
// name unchanged, so "a.gguf.bin" loses only ".bin".
TEST(WeightExt, FindsTheExtensionByExactSuffix) {
  struct Row {
    string_view name;
    optional<string_view> ext;
    string_view stripped;
  };
  static const Row rows[] = {
      {"model.safetensors", ".safetensors", "model"},
      {"model.gguf", ".gguf", "model"},
      {"model.ckpt", ".ckpt", "model"},
      {"model.pth", ".pth", "model"},
      {"model.sft", ".sft", "model"},
      {"model.onnx", ".onnx", "model"},
      {"ggml-large-v3.bin", ".bin", "ggml-large-v3"},
      {"model.GGUF", nullopt, "model.GGUF"},          // case matters
      {"model.SafeTensors", nullopt, "model.SafeTensors"},
      {"model.gguf.part", nullopt, "model.gguf.part"},  // suffix of the whole text only
      {"a.gguf.bin", ".bin", "a.gguf"},                 // only the last extension goes
      {".gguf", ".gguf", ""},
      {"bin", nullopt, "bin"},                          // three characters or fewer: none
      {"", nullopt, ""},
      {"dir/x.pth", ".pth", "dir/x"},
  };
  // Both functions are checked on every row, so the stripped name must always agree with the
  // extension found.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(models::weight_ext(row.name), row.ext);
    EXPECT_EQ(models::strip_weight_ext(row.name), row.stripped);
  }
}

// weight_slug takes the last path component and drops its extension. It lowercases ASCII, turns
// each run of other bytes into one hyphen and trims hyphens at both ends. For
// "Qwen3-30B-A3B-Q4_K_M.gguf", ".gguf" goes and each '_' becomes '-', giving
// "qwen3-30b-a3b-q4-k-m". An unrecognised "GGUF" stays and becomes "-gguf".
TEST(WeightSlug, LowerCasesAndCollapsesSeparators) {
  struct Row {
    string_view name;
    string_view slug;
  };
  static const Row rows[] = {
      {"Qwen3-30B-A3B-Q4_K_M.gguf", "qwen3-30b-a3b-q4-k-m"},
      {"__x__.safetensors", "x"},
      {"___.gguf", ""},
      {"model.GGUF", "model-gguf"},
      {"models/Wan2.1_T2V-14B.gguf", "wan2-1-t2v-14b"},
      {"/var/lib/veltrane/models/flux1-dev-Q8_0.gguf", "flux1-dev-q8-0"},
      {"my-sd3.5.gguf", "my-sd3-5"},
      {"stable-diffusion-3.5.gguf", "stable-diffusion-3-5"},
      {"a  --  b.gguf", "a-b"},
      {"Ünïcode-Modél.gguf", "n-code-mod-l"},  // non-ASCII letters are separators
      {"dir/", "dir"},                         // trailing slash: the directory itself
      {"dir/x.gguf/.", "x"},
      {"x.gguf/..", "x-gguf"},                 // no last component: the whole text
      {"/", ""},
      {"", ""},
      {"back\\slash.gguf", "back-slash"},      // a backslash is no path separator here
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(models::weight_slug(row.name), row.slug);
  }
}

// media_gguf_kind tries its rules in a fixed order and returns the first kind that matches, or
// nullopt. Words must match whole, so "t2v" inside "t2vx" does not count. "wan2-mmproj" is video
// because the video rule runs before the vision projector rule.
TEST(MediaKind, FirstMatchingRuleWins) {
  struct Row {
    string_view name;
    optional<string_view> kind;
  };
  static const Row rows[] = {
      {"models/Wan2.1_T2V-14B.gguf", models::kKindVideo},
      {"wan-2.2-ti2v.gguf", models::kKindVideo},
      {"sd3.gguf", models::kKindImage},
      {"SD3-medium.gguf", models::kKindImage},
      {"sd-3-large.gguf", models::kKindImage},
      {"my-sd3.5.gguf", models::kKindImage},
      {"stable-diffusion-3.5.gguf", nullopt},
      {"foo-i2v-bar.gguf", models::kKindVideo},
      {"foo-vace.gguf", models::kKindVideo},
      {"t2vx.gguf", nullopt},  // a word must match whole
      {"HunyuanVideo-720p.gguf", models::kKindVideo},
      {"ltx-2-distilled.gguf", models::kKindVideo},
      {"umt5-xxl-encoder-Q8_0.gguf", models::kKindTextEncoder},
      {"t5xxl-encoder.gguf", models::kKindTextEncoder},
      {"google-t5-v1_1-encoder.gguf", models::kKindTextEncoder},  // "encoder" and "t5-v1"
      {"flux1-dev-Q8_0.gguf", models::kKindImage},
      {"z-image-turbo.gguf", models::kKindImage},
      {"sdxl-base.safetensors", models::kKindImage},
      {"qwen-image-edit.gguf", models::kKindImage},
      {"chroma-unlocked-v50.gguf", models::kKindImage},
      {"acestep-v1.gguf", models::kKindMusic},
      {"Qwen3-Embedding-0.6B.gguf", models::kKindMusic},
      {"vae-bf16.gguf", models::kKindMusic},
      {"vae-bf16-x.gguf", models::kKindMusic},
      {"vae-bf16x.gguf", nullopt},
      {"mmproj-model-f16.gguf", models::kKindVisionProjector},
      {"wan2-mmproj.gguf", models::kKindVideo},  // video is tested first
      {"qwen3-8b-q4.gguf", nullopt},
      {"___.gguf", nullopt},
      {"", nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(models::media_gguf_kind(row.name), row.kind);
  }
}

// media_lane_runtime picks the media server for a weight file. Its extension tests ignore case,
// unlike weight_ext. A gguf such as flux1-dev is routed by its media kind to the sd runtime, and a
// vision projector gets no runtime at all.
TEST(MediaLaneRuntime, ChoosesTheServer) {
  struct Row {
    string_view name;
    optional<string_view> runtime;
  };
  static const Row rows[] = {
      {"ggml-large-v3.bin", models::kRuntimeWhisper},
      {"WEIGHTS.BIN", models::kRuntimeWhisper},  // the suffix test ignores case
      {"ggml-base.gguf", models::kRuntimeWhisper},
      {"kokoro-v1.0.onnx", models::kRuntimeKokoro},
      {"voice.ONNX", models::kRuntimeKokoro},
      {"Kokoro-82M.gguf", models::kRuntimeKokoro},
      {"model.SafeTensors", models::kRuntimeSd},
      {"model.sft", models::kRuntimeSd},
      {"model.pth", models::kRuntimeSd},
      {"model.CKPT", models::kRuntimeSd},
      {"flux1-dev-Q8_0.gguf", models::kRuntimeSd},  // by its media kind
      {"umt5-xxl-encoder-Q8_0.gguf", models::kRuntimeSd},
      {"acestep-v1.gguf", models::kRuntimeAce},  // music goes to its own server
      {"vae-bf16.safetensors", models::kRuntimeAce},
      {"OuteTTS-0.3-500M.gguf", models::kRuntimeLlamaTts},
      {"WavTokenizer-large.gguf", models::kRuntimeLlamaTts},
      {"dac-speech-v1.gguf", models::kRuntimeLlamaTts},
      {"mmproj-model-f16.gguf", nullopt},
      {"mmproj-ggml.bin", nullopt},  // a vision projector is no media lane
      {"qwen3-8b-q4.gguf", nullopt},
      {"", nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(models::media_lane_runtime(row.name), row.runtime);
  }
}

// Checks run in order. First the extension: ".gguf" only when gguf_only, otherwise any weight
// extension, case-sensitive. Next the name must be plain, with no slash, backslash or "..". Last,
// something must remain before the extension. The first failing check decides the error, so
// "/x.txt" fails on its extension before its slash.
TEST(ValidateWeightFilename, ReportsTheFirstFailure) {
  struct Row {
    string_view name;
    bool gguf_only;
    optional<string_view> error;  // nullopt: valid
  };
  static const Row rows[] = {
      {"qwen3-8b-q4.gguf", true, nullopt},
      {"qwen3-8b-q4.gguf", false, nullopt},
      {"flux.safetensors", false, nullopt},
      {"flux.safetensors", true, models::kErrMustEndGguf},
      {"model.GGUF", false, models::kErrMustEndWeightExt},
      {"model.GGUF", true, models::kErrMustEndGguf},
      {"", false, models::kErrMustEndWeightExt},
      {"dir/model.gguf", false, models::kErrMustBePlain},
      {"dir\\model.gguf", true, models::kErrMustBePlain},
      {"a..b.gguf", false, models::kErrMustBePlain},
      {"..gguf", false, models::kErrMustBePlain},  // ".." wins over emptiness
      {".gguf", false, models::kErrEmpty},
      {".gguf", true, models::kErrEmpty},
      {".safetensors", false, models::kErrEmpty},
      {"x.gguf", true, nullopt},
      {"/x.txt", false, models::kErrMustEndWeightExt},  // the extension is checked first
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.name << " gguf_only=" << row.gguf_only);
    const auto result = models::validate_weight_filename(row.name, row.gguf_only);
    // ASSERT_FALSE ends the test before result.error() is read from a result that actually holds a
    // value.
    if (row.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *row.error);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
  }
}

// validate_model_filename must match the any-extension form of validate_weight_filename, both in
// success and in the exact error. The names cover valid, wrong-case, empty-stem, path and ".."
// inputs.
TEST(ValidateModelFilename, IsTheAnyWeightExtensionForm) {
  static const string_view rows[] = {"m.gguf", "m.bin", "model.GGUF", ".pth", "a/b.onnx", "a..b.sft"};
  for (const auto name : rows) {
    SCOPED_TRACE(name);
    const auto any = models::validate_model_filename(name);
    const auto expected = models::validate_weight_filename(name, false);
    // ASSERT_EQ stops here when only one side failed, so error() is compared only when both
    // results hold an error.
    ASSERT_EQ(any.has_value(), expected.has_value());
    if (!any) {
      EXPECT_EQ(any.error(), expected.error());
    }
  }
}

}  // namespace
