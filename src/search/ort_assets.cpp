/*
 * Tells whether a model and its tokenizer fit the embedding engine, by opening the model in ONNX
 * Runtime and comparing its inputs with what the engine feeds. One way in scans a folder: it
 * collects files, ranks them, selects a pair and reports a compatibility word. The other inspects
 * the files the finders pick for the given settings and gathers a list of issues. Both use
 * open_session, is_supported_input_signature and engine_can_feed, so they agree on what is
 * supported. Two writers turn the results into JSON.
 */
#include "search/ort_assets.h"

#include <onnxruntime/onnxruntime_c_api.h>

#include <algorithm>

#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "search/model_files.h"
#include "search/text.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-onnx/session.h"

namespace zelto::search {
namespace fs = std::filesystem;
namespace onnx = vellith::onnx;
namespace {

// The first two texts both go with "empty", the next three with "unsupported", "needs-tokenizer"
// and "ready" in that order.
constexpr std::string_view kMsgNoFolder = "请输入一个存在的模型目录。";
constexpr std::string_view kMsgNoModel = "目录里没有找到 ONNX 模型。";
constexpr std::string_view kMsgUnsupported = "目录里找到了 ONNX 模型，但输入签名暂不兼容当前桌面 ORT lane。";
constexpr std::string_view kMsgNeedsTokenizer = "目录里找到了兼容模型，但缺少 tokenizer.json。";
constexpr std::string_view kMsgReady = "目录扫描完成，已挑出一组可直接导入的模型与 tokenizer。";

// Invalid UTF-8 is replaced so that the text can go into JSON. For such a name the text no longer
// equals the path on disk.
std::string path_text(const fs::path& p) { return base::utf8::replace_invalid(p.string()); }

// Case-sensitive, and a name whose only dot comes first has no extension. Unlike
// regular_with_extension in model_files.cpp it does not touch the disk.
bool has_extension(const fs::path& p, std::string_view ext) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && std::string_view(name).substr(dot + 1) == ext;
}

const char* element_name(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "float64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "string";
    default: return "other";
  }
}

// "tensor float32 [-1, 384] (batch, -)": element type, dimensions (-1 where dynamic) and the
// symbolic names of the dimensions ("-" where there is none).
std::optional<std::string> first_output_description(const onnx::Session& s) {
  const OrtApi& api = onnx::ort_api();
  size_t count = 0;
  if (OrtStatus* st = api.SessionGetOutputCount(s.get(), &count)) {
    api.ReleaseStatus(st);
    return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  OrtTypeInfo* info = nullptr;
  if (OrtStatus* st = api.SessionGetOutputTypeInfo(s.get(), 0, &info)) {
    api.ReleaseStatus(st);
    return std::nullopt;
  }
  std::string out;
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  // From here each call depends on the ones before it having set no status, which leaves one
  // status at most to release at the end.
  OrtStatus* st = api.GetOnnxTypeFromTypeInfo(info, &kind);
  if (!st && kind == ONNX_TYPE_TENSOR) st = api.CastTypeInfoToTensorInfo(info, &tensor);
  if (!st && tensor) {
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    st = api.GetTensorElementType(tensor, &type);
    if (!st) st = api.GetDimensionsCount(tensor, &rank);
    // If reading the rank failed it is still 0, so both vectors are empty and the calls below are
    // skipped.
    std::vector<int64_t> dims(rank);
    std::vector<const char*> names(rank, nullptr);
    if (!st) st = api.GetDimensions(tensor, dims.data(), rank);
    // The names are pointers owned by the type info, so the text has to be built before
    // ReleaseTypeInfo.
    if (!st) st = api.GetSymbolicDimensions(tensor, names.data(), rank);
    if (!st) {
      out = std::string("tensor ") + element_name(type) + " [";
      for (size_t i = 0; i < rank; ++i) out += (i ? ", " : "") + std::to_string(dims[i]);
      out += "] (";
      for (size_t i = 0; i < rank; ++i) out += std::string(i ? ", " : "") + (names[i] && *names[i] ? names[i] : "-");
      out += ")";
    }
  } else if (!st) {
    out = kind == ONNX_TYPE_SEQUENCE ? "sequence" : kind == ONNX_TYPE_MAP ? "map" : "other";
  }
  if (st) api.ReleaseStatus(st);
  api.ReleaseTypeInfo(info);
  // Any failed call leaves the text empty and ends here as no description. A scalar output is not
  // empty: it gives "tensor float32 [] ()".
  if (out.empty()) return std::nullopt;
  return out;
}

// Whether the embedding engine can feed the session's inputs: a float first input for the
// feature signature, 64-bit integer ids and mask for the token ones. Names alone would pass an
// int32 input_ids model that the engine then refuses at every batch.
bool engine_can_feed(const onnx::Session& s) {
  const OrtApi& api = onnx::ort_api();
  // An input that is no tensor, or whose type cannot be read, comes back as UNDEFINED and so
  // matches neither signature.
  auto type_of = [&](size_t i) {
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    OrtTypeInfo* info = nullptr;
    if (OrtStatus* st = api.SessionGetInputTypeInfo(s.get(), i, &info)) {
      api.ReleaseStatus(st);
      return type;
    }
    ONNXType kind = ONNX_TYPE_UNKNOWN;
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    OrtStatus* st = api.GetOnnxTypeFromTypeInfo(info, &kind);
    if (!st && kind == ONNX_TYPE_TENSOR) st = api.CastTypeInfoToTensorInfo(info, &tensor);
    if (!st && tensor) st = api.GetTensorElementType(tensor, &type);
    if (st) api.ReleaseStatus(st);
    api.ReleaseTypeInfo(info);
    return type;
  };
  const auto& names = s.input_names();
  // A lone input has to be float. A model with a float first input and a second one is refused
  // here, although classify in model_road.cpp would call it Features, because run_features
  // supplies just one input.
  if (names.size() == 1) return type_of(0) == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  return names.size() >= 2 && type_of(0) == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 &&
         type_of(1) == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}

// Runtime and builder failures fail the caller; a model the runtime refuses is told apart.
struct Opened {
  std::expected<onnx::Session, std::string> session;
};
// There are two layers of failure. The outer error means the runtime or the builder could not be
// had; the inner one means this model was refused. The folder scan returns both as errors, while
// the inspection turns the inner one into an issue.
std::expected<Opened, std::string> open_session(const std::string& model) {
  if (auto env = onnx::runtime_environment(); !env) return std::unexpected(env.error());
  auto builder = onnx::new_session_builder();
  if (!builder) return std::unexpected(builder.error());
  return Opened{onnx::commit_session_direct(std::move(*builder), model)};
}

void write_list(base::json::Writer& w, std::string_view key, const std::vector<std::string>& items) {
  w.key(key);
  w.string_list(items);
}

}  // namespace

// Names must match a whole row, in order. {"attention_mask", "input_ids"} is refused, since the
// engine hands over ids and mask by position and would swap them.
bool is_supported_input_signature(const std::vector<std::string>& names) {
  using Names = std::vector<std::string>;
  static const Names kRows[] = {
      {"input"}, {"input_ids", "attention_mask"}, {"input_ids", "attention_mask", "token_type_ids"}};
  return std::find(std::begin(kRows), std::end(kRows), names) != std::end(kRows);
}

bool is_tokenizer_json(std::string_view path) { return lowercase(path).ends_with("tokenizer.json"); }

// Wider than is_tokenizer_json: a tokenizer_config.json is listed as a candidate but cannot be
// selected.
bool looks_like_tokenizer_json(std::string_view path) {
  std::string t = lowercase(path);
  return t.ends_with("tokenizer.json") || t.ends_with("tokenizer_config.json");
}

// The depth counts the folder itself. With 4, /r/a/b/c/x.onnx is found and /r/a/b/c/d/x.onnx is
// not. The limit also ends the walk when a symbolic link leads back to a parent folder.
void collect_files_to_depth(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  if (depth <= 0) return;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Entries get an error code of their own, so one unreadable entry does not stop the listing,
    // which runs on ec.
    std::error_code e;
    const fs::path p = it->path();
    if (fs::is_regular_file(p, e))
      out.push_back(p);
    else if (fs::is_directory(p, e))
      collect_files_to_depth(p, depth - 1, out);
  }
}

// A missing folder, no model or an unfit model are ordinary results with a compatibility word. The
// error return is kept for a runtime or a model that fails to open.
std::expected<OrtRepositoryScan, std::string> scan_ort_repository_dir(const fs::path& root) {
  OrtRepositoryScan s;
  s.root_path = path_text(root);
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) {
    s.compatibility = "empty";
    s.message = kMsgNoFolder;
    return s;
  }
  std::vector<fs::path> files;
  collect_files_to_depth(root, 4, files);
  std::vector<std::string> models, tokenizers;
  for (const auto& f : files) {
    if (has_extension(f, "onnx")) models.push_back(path_text(f));
    if (has_extension(f, "json") && looks_like_tokenizer_json(path_text(f))) tokenizers.push_back(path_text(f));
  }
  // The stable sort leaves equal scores in the order in which the walk met them.
  std::stable_sort(models.begin(), models.end(), [](const std::string& a, const std::string& b) {
    return model_file_score(a) > model_file_score(b);
  });
  std::optional<std::string> model;
  if (!models.empty()) model = models.front();
  // This has to follow the choice of the model, because tokenizers gain points for sharing its
  // folder and stem.
  std::stable_sort(tokenizers.begin(), tokenizers.end(), [&](const std::string& a, const std::string& b) {
    return tokenizer_file_score(a, model) > tokenizer_file_score(b, model);
  });
  s.model_candidates = models;
  s.tokenizer_candidates = tokenizers;
  s.selected_model_path = model;
  // A tokenizer_config.json scores 8 at most and a tokenizer.json at least 12, so a config file
  // stands first only when there is nothing to select.
  for (const auto& t : tokenizers) {
    if (is_tokenizer_json(t)) {
      s.selected_tokenizer_path = t;
      break;
    }
  }
  if (!model) {
    s.compatibility = "empty";
    s.message = kMsgNoModel;
    return s;
  }
  std::vector<std::string> inputs;
  bool fed = false;
  // Without a runtime library the model is not opened; the input list stays empty and the result
  // is "unsupported".
  if (find_ort_runtime() && fs::is_regular_file(*model, ec)) {
    auto opened = open_session(*model);
    if (!opened) return std::unexpected(opened.error());
    if (!opened->session) return std::unexpected(opened->session.error());
    inputs = opened->session->input_names();
    fed = engine_can_feed(*opened->session);
  }
  // Both tests are needed: the names give the order of the inputs, engine_can_feed their element
  // types. An int32 input_ids passes the first and fails the second.
  if (!inputs.empty() && is_supported_input_signature(inputs) && fed) {
    s.compatibility = s.selected_tokenizer_path ? "ready" : "needs-tokenizer";
    s.message = s.selected_tokenizer_path ? kMsgReady : kMsgNeedsTokenizer;
  } else {
    s.compatibility = "unsupported";
    s.message = kMsgUnsupported;
  }
  s.ok = s.compatibility == "ready";
  return s;
}

// Problems are gathered, not returned at the first one, so a single call can report a missing
// runtime and a missing tokenizer together. Only a missing model ends the inspection early, since
// nothing else can be judged without it.
std::expected<OrtAssetInspection, std::string> inspect_ort_assets(const LocalModelPaths& configured) {
  OrtAssetInspection r;
  r.model_path = find_ort_model(configured);
  r.tokenizer_path = find_ort_tokenizer(configured);
  r.runtime_path = find_ort_runtime();
  // Says that no tokenizer was configured, not that one was found; it can be true with an empty
  // tokenizer path.
  r.auto_matched_tokenizer = !configured.ort_tokenizer_path.has_value();
  if (!r.model_path) {
    r.issues = {"未检测到 ONNX 模型路径"};
    r.message = "当前未检测到 ONNX 模型。先保存模型路径，再执行预检查。";
    return r;
  }
  if (!r.runtime_path) r.issues.emplace_back("缺少 ONNX Runtime 动态库");
  if (!r.tokenizer_path) r.issues.emplace_back("缺少 tokenizer 资产");
  std::error_code ec;
  bool fed = true;
  if (!fs::is_regular_file(*r.model_path, ec)) {
    r.issues.emplace_back("无法读取 ONNX 模型文件");
  } else if (r.runtime_path) {
    auto opened = open_session(*r.model_path);
    if (!opened) return std::unexpected(opened.error());
    if (!opened->session) {
      r.issues.emplace_back("模型不是可由 ONNX Runtime 加载的 ONNX 文件");
    } else {
      r.model_input_names = opened->session->input_names();
      r.model_output_shape = first_output_description(*opened->session);
      fed = engine_can_feed(*opened->session);
    }
  }
  if (r.tokenizer_path) {
    auto text = base::read_file(*r.tokenizer_path);
    // An unreadable file or invalid UTF-8 becomes an issue, but JSON that does not parse fails the
    // whole call with the line and column.
    if (!text || !base::utf8::is_valid(*text)) {
      r.issues.emplace_back("无法读取 tokenizer 文件");
    } else {
      auto tree = base::json::parse(*text);
      if (!tree)
        return std::unexpected(tree.error().message + " at line " + std::to_string(tree.error().line) + " column " +
                               std::to_string(tree.error().column));
      // A top-level "modelType" string wins over the nested form. {"model": {"type": "WordPiece"}}
      // gives "WordPiece"; with neither present the kind stays unset and no issue is raised.
      const auto* kind = tree->is_object() ? tree->find("modelType") : nullptr;
      if (kind && kind->is_string()) {
        r.tokenizer_kind = kind->as_string();
      } else if (const auto* model = tree->is_object() ? tree->find("model") : nullptr; model && model->is_object()) {
        if (const auto* type = model->find("type"); type && type->is_string()) r.tokenizer_kind = type->as_string();
      }
    }
  }
  // When the model could not be opened the names are empty, and an earlier branch has already
  // added the issue for that.
  if (!r.model_input_names.empty() && (!is_supported_input_signature(r.model_input_names) || !fed)) {
    std::string joined;
    for (const auto& n : r.model_input_names) joined += (joined.empty() ? "" : ", ") + n;
    r.issues.push_back("当前模型输入签名暂未适配：" + joined);
  }
  // The list of issues alone decides, so a new check only has to append to it.
  r.ok = r.issues.empty();
  r.message = r.ok ? "预检查通过。当前 ORT 资产可直接进入本地探测与索引重建。"
                   : "预检查发现 " + std::to_string(r.issues.size()) + " 个问题。先修复后再执行探测。";
  return r;
}

// Each key call has to be followed by exactly one value, or the object comes out malformed.
std::string inspection_json(const OrtAssetInspection& i) {
  std::string out;
  base::json::Writer w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(i.ok);
  w.key("modelPath");
  w.optional_string(i.model_path);
  w.key("tokenizerPath");
  w.optional_string(i.tokenizer_path);
  w.key("runtimePath");
  w.optional_string(i.runtime_path);
  write_list(w, "modelInputNames", i.model_input_names);
  w.key("modelOutputShape");
  w.optional_string(i.model_output_shape);
  w.key("tokenizerKind");
  w.optional_string(i.tokenizer_kind);
  w.key("autoMatchedTokenizer");
  w.boolean(i.auto_matched_tokenizer);
  write_list(w, "issues", i.issues);
  w.key("message");
  w.string(i.message);
  w.end_object();
  return out;
}

// The candidate lists keep their ranking, so the selected model, if there is one, is also the
// first of modelCandidates.
std::string repository_scan_json(const OrtRepositoryScan& s) {
  std::string out;
  base::json::Writer w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(s.ok);
  w.key("compatibility");
  w.string(s.compatibility);
  w.key("rootPath");
  w.string(s.root_path);
  write_list(w, "modelCandidates", s.model_candidates);
  write_list(w, "tokenizerCandidates", s.tokenizer_candidates);
  w.key("selectedModelPath");
  w.optional_string(s.selected_model_path);
  w.key("selectedTokenizerPath");
  w.optional_string(s.selected_tokenizer_path);
  w.key("message");
  w.string(s.message);
  w.end_object();
  return out;
}

}  // namespace zelto::search
