#pragma once
// The model pack of the built-in converter: manifest, presence check, verification and a
// resumable download. The manifest's digests and the release URL are data: a pack of your
// own is named by ZELTO_MODEL_PACK_MANIFEST (a JSON file) and ZELTO_MODEL_RELEASE_BASE_URL.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::paper_engine {

inline constexpr const char* kModelPackFolder = "models-v1-4bf6ab59c6bf";
inline constexpr uint64_t kModelPackTotal = 244541492;

inline constexpr std::pair<const char*, const char*> kModelEnvironment[] = {
    {"VELLITH_LAYOUT_ONNX", "layout_vantle_int8.onnx"},
    {"VELLITH_TABLEFORMER_ENCODER", "tableformer/encoder_fp16.onnx"},
    {"VELLITH_TABLEFORMER_DECODER", "tableformer/decoder_int8.onnx"},
    {"VELLITH_TABLEFORMER_BBOX", "tableformer/bbox.onnx"},
    {"VELLITH_OCR_REC_ONNX", "ocr_rec_v6.onnx"},
    {"VELLITH_OCR_DICT", "ocr_rec_v6_dict.txt"},
    {"VELLITH_OCR_DET_ONNX", "ocr_det.onnx"},
    {"VELLITH_OCR_TEXTLINE_ORI_ONNX", "ocr_textline_ori.onnx"},
};

struct ModelPackEntry {
  std::string local_path;
  std::string remote_name;
  uint64_t size = 0;
  std::string digest;  // lower-case hex SHA-256; empty when not published to this build
};

struct ModelManifest {
  std::string base_url;
  uint64_t total = kModelPackTotal;
  std::vector<ModelPackEntry> rows;
};

// The nine rows with their published sizes, overridden by ZELTO_MODEL_PACK_MANIFEST when set:
// {"baseUrl": "...", "files": [{"path", "remote", "size", "sha256"}, ...]}.
const ModelManifest& model_manifest();
void reload_model_manifest();  // tests change the environment between cases

std::filesystem::path model_pack_dir(const std::filesystem::path& root);

struct MissingModels {
  uint64_t present_bytes = 0;
  std::vector<std::string> missing;
};
MissingModels missing_model_files(const std::filesystem::path& root);

std::expected<void, std::string> verify_model_pack(const std::filesystem::path& root, const std::atomic<bool>& cancel);
std::expected<void, std::string> ensure_model_pack(const std::filesystem::path& root,
                                                   const std::function<void(uint64_t, uint64_t)>& progress,
                                                   const std::atomic<bool>& cancel);
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);
std::expected<void, std::string> download_to_file(const std::string& url, const std::filesystem::path& dest,
                                                  uint64_t expected, const std::atomic<bool>& cancel,
                                                  const std::function<void(uint64_t)>& on_chunk);
void reset_model_pack_verified_for_tests();

}  // namespace zelto::paper_engine
