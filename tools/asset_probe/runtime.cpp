// The runtime binding of the probe: dlopen + OrtGetApiBase()->GetApi(24), then one session whose
// inputs and first output are read. No inference is run.
#include "runtime.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <onnxruntime/onnxruntime_c_api.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/json.h"

namespace asset_probe {
namespace {

// The C API table the rest of the product binds; any runtime from 1.24 on provides it.
constexpr std::uint32_t kApiVersion = 24;

// Once loading has run, either api is set or error says why not; callers test api.
struct Runtime {
  const OrtApi* api = nullptr;
  std::string error;
};

// The runtime is loaded once per process and never unloaded (it keeps threads and globals).
const Runtime& load_runtime(const std::filesystem::path& library) {
  // Both statics outlive the call, so the returned reference stays valid. The first call's path
  // decides: later calls get the same result whatever path they pass, and a failure is remembered
  // as well.
  static std::once_flag once;
  static Runtime runtime;
  std::call_once(once, [&] {
    // A bare file name would make dlopen search the system's library folders; the probe checks
    // the file that was named, so relative paths are resolved against the working directory.
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(library, ec);
    // If the working directory cannot be determined, the path is tried as it was given.
    if (ec) full = library;
    // RTLD_NOW resolves the library's undefined functions at once, so a missing dependency fails
    // here and not in a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries
    // loaded afterwards.
    void* handle = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // dlerror returns the latest message and clears it, so it is called once, directly after the
      // failure, and may give null.
      const char* why = dlerror();
      runtime.error = fmt::format("failed to load the ONNX Runtime library: {}", why ? why : "unknown error");
      return;
    }
    using GetApiBaseFn = const OrtApiBase* (*)();
    // This entry point is the only symbol looked up by name; every other call goes through the
    // table it leads to.
    auto get_base = reinterpret_cast<GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
    if (!get_base) {
      runtime.error = fmt::format("{} does not export OrtGetApiBase", full.string());
      return;
    }
    const OrtApiBase* base = get_base();
    // GetApi returns null when the runtime is older than the requested version: a 1.20 library
    // offers tables up to 20, so asking for 24 fails.
    const OrtApi* api = base ? base->GetApi(kApiVersion) : nullptr;
    if (!api) {
      // The version string comes from the base, not from the table, so it can still be named in
      // the error when the table was refused.
      const char* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
      runtime.error = fmt::format("ONNX Runtime {} does not provide C API version {}",
                                  version ? version : "(unknown version)", kApiVersion);
      return;
    }
    // Set last, after every check has passed, because a non-null api is the mark of success.
    runtime.api = api;
  });
  return runtime;
}

// Takes the status's message and releases it; empty for success.
std::string take_error(const OrtApi* api, OrtStatus* status) {
  // The C API reports success as a null status, so there is nothing to release.
  if (!status) return {};
  std::string message = api->GetErrorMessage(status);
  // Callers take an empty string as success, so a failure without a message must be given some
  // text.
  if (message.empty()) message = fmt::format("error code {}", static_cast<int>(api->GetErrorCode(status)));
  // The message pointer belongs to the status, so the release comes after the copy into the
  // string.
  api->ReleaseStatus(status);
  return message;
}

std::string element_name(ONNXTensorElementDataType t) {
  // Indexed by the numeric value of ONNXTensorElementDataType, so the order must follow that enum:
  // 1 gives float32, 7 gives int64, 11 gives float64.
  static constexpr std::string_view kNames[] = {
      "undefined",      "float32",    "uint8",          "int8",       "uint16",   "int16",
      "int32",          "int64",      "string",         "bool",       "float16",  "float64",
      "uint32",         "uint64",     "complex64",      "complex128", "bfloat16", "float8e4m3fn",
      "float8e4m3fnuz", "float8e5m2", "float8e5m2fnuz", "uint4",      "int4",     "float4e2m1",
      "uint2",          "int2"};
  auto i = static_cast<std::size_t>(t);
  // The table has 26 entries, 0 to 25; a newer runtime's value 26 is rendered as "element type 26"
  // instead of reading past the end.
  if (i < std::size(kNames)) return std::string(kNames[i]);
  return fmt::format("element type {}", i);
}

// Turns type descriptions into one line of text. type() picks the form by kind and calls itself
// for containers; tensor() formats the leaves. It borrows the API table, and the caller keeps
// ownership of the info passed in.
struct Renderer {
  const OrtApi* api;

  // A float tensor with a free first dimension named batch and a fixed second one of 512 gives:
  // Tensor { element: float32, shape: [-1, 512], dimension_names: ["batch", ""] }.
  std::expected<std::string, std::string> tensor(const char* kind, const OrtTensorTypeAndShapeInfo* info) {
    ONNXTensorElementDataType element{};
    if (auto e = take_error(api, api->GetTensorElementType(info, &element)); !e.empty()) return std::unexpected(e);
    std::size_t rank = 0;
    if (auto e = take_error(api, api->GetDimensionsCount(info, &rank)); !e.empty()) return std::unexpected(e);
    std::vector<std::int64_t> dims(rank);
    // These pointers refer to strings held by the type info, so they must be used before the
    // caller releases it.
    std::vector<const char*> names(rank, nullptr);
    // A scalar has rank 0: both queries are skipped and the two lists are rendered as [].
    if (rank) {
      if (auto e = take_error(api, api->GetDimensions(info, dims.data(), rank)); !e.empty()) return std::unexpected(e);
      if (auto e = take_error(api, api->GetSymbolicDimensions(info, names.data(), rank)); !e.empty())
        return std::unexpected(e);
    }
    // Unknown sizes read as -1 in the shape; their symbolic names sit at the same index.
    std::string shape, symbols;
    for (std::size_t i = 0; i < rank; ++i) {
      if (i) {
        shape += ", ";
        symbols += ", ";
      }
      // Every negative size is folded to -1, so unknown dimensions look the same whatever negative
      // value the runtime reports.
      shape += fmt::format("{}", dims[i] < 0 ? -1 : dims[i]);
      base::json::append_quoted(symbols, names[i] ? names[i] : "");
    }
    return fmt::format("{} {{ element: {}, shape: [{}], dimension_names: [{}] }}", kind, element_name(element), shape,
                       symbols);
  }

  // Nested types (sequences, maps, optionals) are rendered inside their container.
  std::expected<std::string, std::string> type(const OrtTypeInfo* info, int depth = 0) {
    // Bounds the recursion. The outermost type has depth 0, so 17 levels are rendered and anything
    // deeper becomes "...".
    if (depth > 16) return std::string("...");
    ONNXType kind{};
    if (auto e = take_error(api, api->GetOnnxTypeFromTypeInfo(info, &kind)); !e.empty()) return std::unexpected(e);
    switch (kind) {
      case ONNX_TYPE_TENSOR:
      case ONNX_TYPE_SPARSETENSOR: {
        // The cast gives a view into info, which must not be released separately. The element,
        // value and contained types fetched in the container cases are new objects and must be.
        const OrtTensorTypeAndShapeInfo* t = nullptr;
        if (auto e = take_error(api, api->CastTypeInfoToTensorInfo(info, &t)); !e.empty()) return std::unexpected(e);
        if (!t) return std::string(kind == ONNX_TYPE_TENSOR ? "Tensor" : "SparseTensor");
        return tensor(kind == ONNX_TYPE_TENSOR ? "Tensor" : "SparseTensor", t);
      }
      case ONNX_TYPE_SEQUENCE: {
        const OrtSequenceTypeInfo* s = nullptr;
        if (auto e = take_error(api, api->CastTypeInfoToSequenceTypeInfo(info, &s)); !e.empty())
          return std::unexpected(e);
        OrtTypeInfo* element = nullptr;
        if (auto e = take_error(api, api->GetSequenceElementType(s, &element)); !e.empty()) return std::unexpected(e);
        auto inner = type(element, depth + 1);
        // Released before the result is tested, so the error path frees it too; inner already
        // holds its own string. The map and optional cases keep the same order.
        api->ReleaseTypeInfo(element);
        if (!inner) return inner;
        return fmt::format("Sequence {{ element: {} }}", *inner);
      }
      case ONNX_TYPE_MAP: {
        const OrtMapTypeInfo* m = nullptr;
        if (auto e = take_error(api, api->CastTypeInfoToMapTypeInfo(info, &m)); !e.empty()) return std::unexpected(e);
        // A map key is a plain element type, so its name is looked up directly and only the value
        // recurses.
        ONNXTensorElementDataType key{};
        if (auto e = take_error(api, api->GetMapKeyType(m, &key)); !e.empty()) return std::unexpected(e);
        OrtTypeInfo* value = nullptr;
        if (auto e = take_error(api, api->GetMapValueType(m, &value)); !e.empty()) return std::unexpected(e);
        auto inner = type(value, depth + 1);
        api->ReleaseTypeInfo(value);
        if (!inner) return inner;
        return fmt::format("Map {{ key: {}, value: {} }}", element_name(key), *inner);
      }
      case ONNX_TYPE_OPTIONAL: {
        const OrtOptionalTypeInfo* o = nullptr;
        if (auto e = take_error(api, api->CastTypeInfoToOptionalTypeInfo(info, &o)); !e.empty())
          return std::unexpected(e);
        OrtTypeInfo* contained = nullptr;
        if (auto e = take_error(api, api->GetOptionalContainedTypeInfo(o, &contained)); !e.empty())
          return std::unexpected(e);
        auto inner = type(contained, depth + 1);
        api->ReleaseTypeInfo(contained);
        if (!inner) return inner;
        return fmt::format("Optional {{ value: {} }}", *inner);
      }
      case ONNX_TYPE_OPAQUE: return std::string("Opaque");
      default: return std::string("Unknown");
    }
  }
};

// The release functions are reachable only through the loaded table, so each deleter has to carry
// the api pointer.
template <typename T>
using Owned = std::unique_ptr<T, std::function<void(T*)>>;

}  // namespace

std::expected<ModelSignature, std::string> inspect_model(const std::filesystem::path& runtime,
                                                         const std::filesystem::path& model) {
  const Runtime& rt = load_runtime(runtime);
  if (!rt.api) return std::unexpected(rt.error);
  const OrtApi* api = rt.api;

  OrtEnv* env_raw = nullptr;
  if (auto e = take_error(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "asset_probe", &env_raw)); !e.empty())
    return std::unexpected(e);
  // Each raw pointer is wrapped as soon as its creation succeeds, so later early returns release
  // it. Owners are destroyed in reverse order: session, options, then the environment the session
  // depends on.
  Owned<OrtEnv> env(env_raw, [api](OrtEnv* p) { api->ReleaseEnv(p); });

  OrtSessionOptions* options_raw = nullptr;
  if (auto e = take_error(api, api->CreateSessionOptions(&options_raw)); !e.empty()) return std::unexpected(e);
  Owned<OrtSessionOptions> options(options_raw, [api](OrtSessionOptions* p) { api->ReleaseSessionOptions(p); });

  OrtSession* session_raw = nullptr;
  // This call loads the model, so a file that is not valid ONNX, or that needs something this
  // runtime lacks, fails here with the runtime's own message.
  if (auto e = take_error(api, api->CreateSession(env.get(), model.c_str(), options.get(), &session_raw)); !e.empty())
    return std::unexpected(e);
  Owned<OrtSession> session(session_raw, [api](OrtSession* p) { api->ReleaseSession(p); });

  // The default allocator belongs to the runtime and is not released; it is needed to free the
  // input names it hands out.
  OrtAllocator* allocator = nullptr;
  if (auto e = take_error(api, api->GetAllocatorWithDefaultOptions(&allocator)); !e.empty()) return std::unexpected(e);

  ModelSignature sig;
  std::size_t inputs = 0;
  if (auto e = take_error(api, api->SessionGetInputCount(session.get(), &inputs)); !e.empty())
    return std::unexpected(e);
  for (std::size_t i = 0; i < inputs; ++i) {
    char* name = nullptr;
    if (auto e = take_error(api, api->SessionGetInputName(session.get(), i, allocator, &name)); !e.empty())
      return std::unexpected(e);
    // The name is copied before its buffer goes back to the allocator. A null name becomes an
    // empty entry, so positions still match the model's inputs.
    sig.input_names.emplace_back(name ? name : "");
    if (name) (void)take_error(api, api->AllocatorFree(allocator, name));
  }

  std::size_t outputs = 0;
  if (auto e = take_error(api, api->SessionGetOutputCount(session.get(), &outputs)); !e.empty())
    return std::unexpected(e);
  // Only output 0 is described; without outputs the field stays unset, which differs from an empty
  // text.
  if (outputs > 0) {
    OrtTypeInfo* info = nullptr;
    if (auto e = take_error(api, api->SessionGetOutputTypeInfo(session.get(), 0, &info)); !e.empty())
      return std::unexpected(e);
    auto text = Renderer{api}.type(info);
    api->ReleaseTypeInfo(info);
    if (!text) return std::unexpected(text.error());
    sig.first_output_type = std::move(*text);
  }
  return sig;
}

}  // namespace asset_probe
