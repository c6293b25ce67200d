// Loading the runtime once per process, its environment, session builders, sessions, tensors
// and runs. The graph cache is graph_cache.cpp.
#include <dlfcn.h>
#include <onnxruntime/onnxruntime_c_api.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "vellith-onnx/detail/runtime.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-onnx/providers.h"
#include "vellith-onnx/session.h"
#include "vellith/env.h"

namespace fs = std::filesystem;

namespace vellith::onnx {

namespace {

constexpr const char* kLibraryFile = "libonnxruntime.so.1";

// Both pointers stay null until default_ort_library_path has bound a library. Code that goes
// through api must therefore run after that call, or after runtime_environment, has succeeded.
struct Runtime {
  const OrtApi* api = nullptr;
  const OrtApiBase* base = nullptr;
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

// Takes ownership of the status: it is released here and must not be used afterwards. The message
// is copied into a string first because the runtime's text belongs to the status. A null status
// means success and gives an empty string; a status without text gives "error code N".
std::string take_error(const OrtApi* api, OrtStatus* status) {
  if (!status) return {};
  std::string message = api->GetErrorMessage(status);
  if (message.empty()) message = fmt::format("error code {}", static_cast<int>(api->GetErrorCode(status)));
  api->ReleaseStatus(status);
  return message;
}

std::string status_text(OrtStatus* s) { return take_error(runtime().api, s); }

// Binds the file at `path`; the handle stays open for the process (the runtime keeps threads).
std::expected<const OrtApiBase*, std::string> bind_library(const std::string& path) {
  // RTLD_NOW resolves the library's symbols at once, so a missing dependency is reported here and
  // not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the lookup for
  // libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return std::unexpected(fmt::format("cannot load {}: {}", path, why ? why : "unknown error"));
  }
  using GetApiBaseFn = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
  if (!get_base) return std::unexpected(fmt::format("{} does not export OrtGetApiBase", path));
  const OrtApiBase* base = get_base();
  if (!base) return std::unexpected(fmt::format("{}: OrtGetApiBase returned nothing", path));
  // GetApi returns null when the library is too old for the requested C API version. The version
  // string is read only to name the library in the message, since the base table works even then.
  if (!base->GetApi(kOrtApiVersion)) {
    const char* v = base->GetVersionString ? base->GetVersionString() : nullptr;
    return std::unexpected(fmt::format("ONNX Runtime {} at {} does not provide C API version {}",
                                       v ? v : "(unknown version)", path, kOrtApiVersion));
  }
  return base;
}

// Only explicit paths: a relative value is made absolute so that dlopen never searches.
std::expected<std::string, std::string> choose_library_path() {
  // A set variable decides alone: the file is not tested here, so a wrong path surfaces as a
  // dlopen error and does not fall back to the model folders. With the process started in /srv,
  // "lib/ort.so" becomes "/srv/lib/ort.so".
  if (auto v = env_string("ORT_DYLIB_PATH")) {
    std::error_code ec;
    fs::path p = fs::absolute(*v, ec);
    return ec ? *v : p.string();
  }
  // The installed variant is used because this file is going to be executed; a copy in the working
  // folder must not be picked up.
  if (auto p = models_dir_path_installed(std::string(".models/onnxruntime/") + kLibraryFile)) return *p;
  return std::unexpected(std::string("ORT_DYLIB_PATH is not set and no .models/onnxruntime/") + kLibraryFile +
                         " was found beside the program or under VELLITH_MODELS_DIR");
}

std::string unavailable_text(const std::string& why) {
  return fmt::format(
      "ONNX Runtime library unavailable ({}) \u2014 set ORT_DYLIB_PATH to a libonnxruntime (1.24 or newer) built for "
      "this platform, or place it under .models/onnxruntime/; the ML stages (PDF layout/tables/OCR, ASR, the "
      "embedder) need it, every other format converts without",
      why);
}

// A null env means that creation failed and error holds the reason.
struct EnvState {
  OrtEnv* env = nullptr;
  std::string error;
};
// Creates the one environment that the sessions share. The library path is asked for first because
// that call fills runtime().api, which CreateEnv needs. Failure is cached like success, so a
// process that started without a usable library does not try again.
const EnvState& env_state() {
  static const EnvState s = [] {
    EnvState st;
    const auto& lib = default_ort_library_path();
    if (!lib) {
      st.error = lib.error();
      return st;
    }
    OrtEnv* e = nullptr;
    if (OrtStatus* s = runtime().api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "vellith-lib", &e)) {
      st.error = status_text(s);
      return st;
    }
    st.env = e;  // lives for the process
    return st;
  }();
  return s;
}

}  // namespace

void debug_line(const std::string& line) {
  if (debug_enabled()) std::fputs(("vellith-onnx: " + line + "\n").c_str(), stderr);
}

// Checks that the file loads and offers the needed C API version, then returns the same path. It
// does not touch runtime(), so sessions go on using the library bound by default_ort_library_path.
std::expected<std::string, std::string> load_onnx_runtime(const std::string& path) {
  auto b = bind_library(path);
  if (!b) return std::unexpected(b.error());
  return path;
}

// The first call does the loading; later calls return the stored path or the stored error. The
// pointers in runtime() are written inside the static's initialiser, so a thread that waits for
// this result also sees them filled.
const std::expected<std::string, std::string>& default_ort_library_path() {
  static const std::expected<std::string, std::string> result = []() -> std::expected<std::string, std::string> {
    auto path = choose_library_path();
    if (!path) return std::unexpected(unavailable_text(path.error()));
    auto base = bind_library(*path);
    if (!base) return std::unexpected(unavailable_text(base.error()));
    runtime().base = *base;
    // Not null here, because bind_library has already asked for the same version and refused the
    // library otherwise.
    runtime().api = (*base)->GetApi(kOrtApiVersion);
    debug_line(fmt::format("ONNX Runtime loaded from {}", *path));
    return *path;
  }();
  return result;
}

// Reads the first two dot-separated numbers and ignores what follows a second dot: "1.24.1" gives
// (1, 24). A text without a dot, such as "1", or with other characters in either number, such as
// "1.24rc", gives none.
std::optional<std::pair<uint32_t, uint32_t>> parse_ort_version(std::string_view text) {
  auto part = [](std::string_view p) -> std::optional<uint32_t> {
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
      // Checked after each digit, so n is at most UINT32_MAX before the next multiplication by ten
      // and the 64-bit value cannot overflow.
      if (n > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(n);
  };
  size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  size_t dot2 = text.find('.', dot + 1);
  auto major = part(text.substr(0, dot));
  auto minor = part(text.substr(dot + 1, dot2 == std::string_view::npos ? std::string_view::npos : dot2 - dot - 1));
  if (!major || !minor) return std::nullopt;
  return std::make_pair(*major, *minor);
}

std::optional<std::pair<uint32_t, uint32_t>> ort_version() {
  static const std::optional<std::pair<uint32_t, uint32_t>> v = []() -> std::optional<std::pair<uint32_t, uint32_t>> {
    // Asking for the path loads the library if that has not happened yet, so this must come before
    // the reads of runtime().base.
    if (!default_ort_library_path() || !runtime().base || !runtime().base->GetVersionString) return std::nullopt;
    const char* t = runtime().base->GetVersionString();
    if (!t) return std::nullopt;
    return parse_ort_version(t);
  }();
  return v;
}

// The gate to pass before using the C API: it loads the library and creates the environment on
// first use, and afterwards only reports the stored outcome.
std::expected<void, std::string> runtime_environment() {
  const auto& s = env_state();
  if (!s.env) return std::unexpected(s.error);
  return {};
}

// Dereferences the pointer without a check, so runtime_environment or default_ort_library_path
// must have succeeded before.
const OrtApi& ort_api() { return *runtime().api; }

// --- builders ---

SessionBuilder& SessionBuilder::operator=(SessionBuilder&& o) noexcept {
  // The options handle has a single owner. The old handle is released before the new one is taken,
  // and the source is set to null so that its destructor does not release the same handle again.
  // Without the self-assignment test, the builder would release the handle it is meant to keep.
  if (this != &o) {
    if (options_) runtime().api->ReleaseSessionOptions(options_);
    options_ = std::exchange(o.options_, nullptr);
  }
  return *this;
}

SessionBuilder::~SessionBuilder() {
  if (options_) runtime().api->ReleaseSessionOptions(options_);
}

// The copy has its own handle, so changing or destroying one builder leaves the other intact.
std::expected<SessionBuilder, std::string> SessionBuilder::clone() const {
  OrtSessionOptions* c = nullptr;
  if (OrtStatus* s = runtime().api->CloneSessionOptions(options_, &c)) return std::unexpected(status_text(s));
  return SessionBuilder(c);
}

std::expected<void, std::string> SessionBuilder::set_intra_threads(int threads) {
  // Values below 1 are raised to 1, because the runtime reads 0 as a request to pick the thread
  // count itself.
  if (OrtStatus* s = runtime().api->SetIntraOpNumThreads(options_, threads < 1 ? 1 : threads))
    return std::unexpected(status_text(s));
  return {};
}

std::expected<void, std::string> SessionBuilder::set_optimization_level(int level) {
  if (OrtStatus* s =
          runtime().api->SetSessionGraphOptimizationLevel(options_, static_cast<GraphOptimizationLevel>(level)))
    return std::unexpected(status_text(s));
  return {};
}

std::expected<void, std::string> SessionBuilder::add_config_entry(const char* key, const char* value) {
  if (OrtStatus* s = runtime().api->AddSessionConfigEntry(options_, key, value)) return std::unexpected(status_text(s));
  return {};
}

// Every step that fails returns before a builder exists, so a builder obtained here implies a
// loaded library and a live environment. The later steps rely on that when they use the API table
// directly.
std::expected<SessionBuilder, std::string> new_session_builder() {
  if (auto e = runtime_environment(); !e) return std::unexpected(e.error());
  OrtSessionOptions* o = nullptr;
  if (OrtStatus* s = runtime().api->CreateSessionOptions(&o)) return std::unexpected(status_text(s));
  SessionBuilder b(o);
  // The runtime's own thread pool for inter-op work is not used: one model call at a time per lane.
  return b;
}

namespace detail {
// CPU and Auto register nothing; nothing else can be chosen in this build.
std::expected<void, std::string> provider_step(SessionBuilder&) {
  auto p = execution_provider_from_env();
  if (p != ExecutionProvider::Cpu && p != ExecutionProvider::Auto)
    return std::unexpected(std::string("internal error: an execution provider this build lacks was chosen"));
  return {};
}
OrtEnv* environment() { return env_state().env; }
std::string status_text(OrtStatus* s) { return take_error(runtime().api, s); }
}  // namespace detail
using detail::provider_step;

// Takes the builder by value and hands it back, so on an error the options are released with the
// parameter and the caller must not go on using the one it moved in.
std::expected<SessionBuilder, std::string> configure_session_builder(SessionBuilder builder) {
  if (auto p = provider_step(builder); !p) return std::unexpected(p.error());
  return apply_session_options(std::move(builder));
}

// Without VELLITH_NO_ARENA the builder passes through unchanged. With it, two settings are needed:
// the config entry makes the model's initializers bypass the arena, and DisableCpuMemArena does so
// for the other CPU allocations.
std::expected<SessionBuilder, std::string> apply_session_options(SessionBuilder builder) {
  if (!env_flag("VELLITH_NO_ARENA")) return builder;
  if (auto r = builder.add_config_entry("session.use_device_allocator_for_initializers", "1"); !r)
    return std::unexpected("allocator config: " + r.error());
  if (OrtStatus* s = runtime().api->DisableCpuMemArena(builder.get()))
    return std::unexpected("cpu ep: " + status_text(s));
  return builder;
}

std::expected<SessionBuilder, std::string> apply_ort_profiling(SessionBuilder builder, const fs::path& model) {
  auto dir = env_string("VELLITH_ORT_PROFILE");
  if (!dir) return builder;
  // The stem makes profiles of different models distinguishable: for "/m/layout.onnx" and the
  // folder "/tmp/prof" the prefix is "/tmp/prof/layout", to which the runtime adds its own ending.
  // A path without a file name would leave only the folder, hence the substitute name.
  std::string stem = model.stem().string();
  if (stem.empty()) stem = "session";
  fs::path prefix = fs::path(*dir) / stem;
  if (OrtStatus* s = runtime().api->EnableProfiling(builder.get(), prefix.c_str()))
    return std::unexpected("VELLITH_ORT_PROFILE: " + status_text(s));
  return builder;
}

std::expected<SessionBuilder, std::string> ort_optimization_cap(SessionBuilder builder) {
  auto v = ort_version();
  // An unknown version is treated as old. So 1.28 and 0.9 are capped, while 1.29 and 2.0 keep the
  // level the builder already has.
  bool old = !v || v->first == 0 || (v->first == 1 && v->second < 29);
  if (!old) return builder;
  debug_line(fmt::format("ONNX Runtime {} predates 1.29 \u2014 graph optimization capped at EXTENDED (#517)",
                         v ? fmt::format("Some(({}, {}))", v->first, v->second) : std::string("None")));
  // Replaces a level set earlier on the same builder, so a caller that wants its own level must
  // set it after this step.
  if (auto r = builder.set_optimization_level(ORT_ENABLE_EXTENDED); !r) return std::unexpected(r.error());
  return builder;
}

// --- sessions ---

Session::Session(OrtSession* s) : session_(s, [](OrtSession* p) { runtime().api->ReleaseSession(p); }) {
  const OrtApi* api = runtime().api;
  OrtAllocator* alloc = nullptr;
  if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&alloc)) {
    api->ReleaseStatus(st);
    return;
  }
  auto names = [&](bool inputs) {
    std::vector<std::string> out;
    size_t n = 0;
    OrtStatus* st = inputs ? api->SessionGetInputCount(s, &n) : api->SessionGetOutputCount(s, &n);
    if (st) {
      api->ReleaseStatus(st);
      return out;
    }
    for (size_t i = 0; i < n; ++i) {
      char* name = nullptr;
      st = inputs ? api->SessionGetInputName(s, i, alloc, &name) : api->SessionGetOutputName(s, i, alloc, &name);
      if (st) {
        api->ReleaseStatus(st);
        // An empty entry keeps the positions aligned, so index i in the list is still input or
        // output i of the model.
        out.emplace_back();
        continue;
      }
      out.emplace_back(name);
      // The runtime allocated the name with this allocator, so it must go back to the same one,
      // and only after the string above has copied it.
      if (OrtStatus* f = api->AllocatorFree(alloc, name)) api->ReleaseStatus(f);
    }
    return out;
  };
  inputs_ = names(true);
  outputs_ = names(false);
}

// The builder is only read, and the session does not need it once created. The environment is used
// without a check, relying on new_session_builder having verified it. The file is tested first to
// give a plain message instead of the runtime's own.
std::expected<Session, std::string> detail::build_session(const SessionBuilder& builder, const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::unexpected(fmt::format("File at `{}` does not exist", file.string()));
  OrtSession* s = nullptr;
  if (OrtStatus* st = runtime().api->CreateSession(env_state().env, file.c_str(), builder.get(), &s))
    return std::unexpected(status_text(st));
  Session out(s);
  out.set_source(file);
  return out;
}

std::expected<Session, std::string> commit_session_direct(SessionBuilder builder, const fs::path& model) {
  auto b = apply_ort_profiling(std::move(builder), model);
  if (!b) return std::unexpected(b.error());
  // Repeated although configure_session_builder does it too, because a caller may pass a builder
  // that did not go through there.
  if (auto p = provider_step(*b); !p) return std::unexpected(p.error());
  return detail::build_session(*b, model);
}

// The model file is tested before the first builder is made, so a missing model is reported
// without loading the runtime. The tag matters only for the cached way; the direct one ignores it.
std::expected<Session, std::string> load_model_session(const fs::path& model, const std::string& tag, int intra_threads,
                                                       bool cached) {
  std::error_code ec;
  if (!fs::exists(model, ec)) return std::unexpected(fmt::format("File at `{}` does not exist", model.string()));
  auto b = new_session_builder();
  if (!b) return std::unexpected(b.error());
  if (auto r = b->set_intra_threads(intra_threads); !r) return std::unexpected(r.error());
  auto c = configure_session_builder(std::move(*b));
  if (!c) return std::unexpected(c.error());
  return cached ? commit_session_cached(std::move(*c), model, tag) : commit_session_direct(std::move(*c), model);
}

// --- tensors ---

Value::Value(OrtValue* v, std::shared_ptr<OrtSession> keep)
    : value_(v, [](OrtValue* p) { runtime().api->ReleaseValue(p); }), keep_(std::move(keep)) {}

// For a tensor whose memory belongs to something else. The deleter carries the owner and lets go
// of it only after ReleaseValue, so the memory outlives the tensor that points into it. Copies of
// the Value share the one deleter.
Value Value::owning(OrtValue* v, std::shared_ptr<void> owner) {
  Value out;
  out.value_ = std::shared_ptr<OrtValue>(v, [owner = std::move(owner)](OrtValue* p) mutable {
    runtime().api->ReleaseValue(p);
    owner.reset();
  });
  return out;
}

namespace {
// The other fields can be relied on only when ok is true; it is set after all queries have
// succeeded.
struct ShapeInfo {
  std::vector<int64_t> dims;
  ElementType type = ElementType::Other;
  size_t count = 0;
  bool ok = false;
};
ShapeInfo shape_info(OrtValue* v) {
  ShapeInfo out;
  if (!v) return out;
  const OrtApi* api = runtime().api;
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (OrtStatus* s = api->GetTensorTypeAndShape(v, &info)) {
    api->ReleaseStatus(s);
    return out;
  }
  size_t n = 0;
  ONNXTensorElementDataType t = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  OrtStatus* s = api->GetDimensionsCount(info, &n);
  // From here the first failing call leaves its status in s and the following ones are skipped, so
  // there is one status to release. The info object is released before that test, so both outcomes
  // free it.
  if (!s) {
    out.dims.resize(n);
    s = api->GetDimensions(info, out.dims.data(), n);
  }
  if (!s) s = api->GetTensorElementType(info, &t);
  if (!s) s = api->GetTensorShapeElementCount(info, &out.count);
  api->ReleaseTensorTypeAndShapeInfo(info);
  if (s) {
    api->ReleaseStatus(s);
    return out;
  }
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: out.type = ElementType::Float; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: out.type = ElementType::UInt8; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: out.type = ElementType::Int8; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: out.type = ElementType::Int32; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: out.type = ElementType::Int64; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: out.type = ElementType::Bool; break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: out.type = ElementType::Double; break;
    // Types without an entry here, such as float16 or string, still give ok with their shape; only
    // typed access to the data is refused.
    default: out.type = ElementType::Other;
  }
  out.ok = true;
  return out;
}

template <class T>
std::span<const T> data_of(OrtValue* v, ElementType want) {
  auto info = shape_info(v);
  // No conversion takes place: a double tensor read as float gives an empty span. A null value, a
  // failed query and a tensor with no elements give the same, so an empty span does not tell the
  // cause. A filled span points into the tensor and is valid only while the value lives.
  if (!info.ok || info.type != want || info.count == 0) return {};
  void* p = nullptr;
  if (OrtStatus* s = runtime().api->GetTensorMutableData(v, &p)) {
    runtime().api->ReleaseStatus(s);
    return {};
  }
  return {static_cast<const T*>(p), info.count};
}

template <class T>
std::expected<Value, std::string> borrowed(const T* data, size_t count, std::span<const int64_t> shape,
                                           const Session* session, ONNXTensorElementDataType type) {
  // Starts at 1, so an empty shape describes a scalar with one element. For the shape [2, 3] n
  // becomes 6: a buffer of 5 is refused, and of a buffer of 8 only the first 6 are used.
  uint64_t n = 1;
  for (int64_t d : shape) {
    if (d < 0) return std::unexpected(fmt::format("borrowed tensor {}: negative dimension", shape_text(shape)));
    // Dividing the limit tests the product before it is formed, since unsigned multiplication
    // would wrap silently. A dimension of 0 is left out to avoid dividing by zero; it makes n
    // zero.
    if (d != 0 && n > UINT64_MAX / static_cast<uint64_t>(d))
      return std::unexpected(fmt::format("borrowed tensor {}: too many elements", shape_text(shape)));
    n *= static_cast<uint64_t>(d);
  }
  if (count < n)
    return std::unexpected(
        fmt::format("borrowed tensor {} needs {} elements, the buffer holds {}", shape_text(shape), n, count));
  if (auto e = runtime_environment(); !e) return std::unexpected(e.error());
  const OrtApi* api = runtime().api;
  // Made once and kept for the process. It must come after the runtime_environment check, because
  // api is null until then. A failed creation is remembered as null, so later calls end in the
  // error below.
  static OrtMemoryInfo* cpu = [api] {
    OrtMemoryInfo* m = nullptr;
    if (OrtStatus* s = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &m)) api->ReleaseStatus(s);
    return m;
  }();
  if (!cpu) return std::unexpected(std::string("borrowed tensor: no CPU memory description"));
  OrtValue* v = nullptr;
  // The runtime does not write through an input tensor; the C API takes a non-const pointer.
  if (OrtStatus* s = api->CreateTensorWithDataAsOrtValue(cpu, const_cast<T*>(data), n * sizeof(T), shape.data(),
                                                         shape.size(), type, &v))
    return std::unexpected(fmt::format("borrowed tensor {}: {}", shape_text(shape), status_text(s)));
  if (!v) return std::unexpected(std::string("borrowed tensor: null value"));
  // The data is not copied, so the caller's buffer must outlive this value. A given session is
  // kept alive along with it.
  return Value(v, session ? session->shared() : nullptr);
}
}  // namespace

std::vector<int64_t> Value::shape() const { return shape_info(value_.get()).dims; }
ElementType Value::element_type() const { return shape_info(value_.get()).type; }
size_t Value::element_count() const { return shape_info(value_.get()).count; }
std::span<const float> Value::floats() const { return data_of<float>(value_.get(), ElementType::Float); }
std::span<const int64_t> Value::int64s() const { return data_of<int64_t>(value_.get(), ElementType::Int64); }
std::span<const int32_t> Value::int32s() const { return data_of<int32_t>(value_.get(), ElementType::Int32); }

// The shape {1, 3, 640} becomes "[1, 3, 640]", and an empty one "[]".
std::string shape_text(std::span<const int64_t> shape) {
  std::string out = "[";
  for (size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  return out + "]";
}

std::expected<Value, std::string> borrowed_tensor(const float* data, size_t count, std::span<const int64_t> shape,
                                                  const Session* session) {
  return borrowed(data, count, shape, session, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

std::expected<Value, std::string> borrowed_tensor_i64(const int64_t* data, size_t count, std::span<const int64_t> shape,
                                                      const Session* session) {
  return borrowed(data, count, shape, session, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
}

// --- runs ---

RunOptions::RunOptions(OrtRunOptions* r) : options_(r, [](OrtRunOptions* p) { runtime().api->ReleaseRunOptions(p); }) {}

std::expected<RunOptions, std::string> shrinking_run_options() {
  if (auto e = runtime_environment(); !e) return std::unexpected(e.error());
  OrtRunOptions* r = nullptr;
  if (OrtStatus* s = runtime().api->CreateRunOptions(&r)) return std::unexpected("run options: " + status_text(s));
  // Wrapped before the config entry is added, so the handle is also released on the error return.
  RunOptions out(r);
  if (cuda_in_use() && cuda_arena_shrink_enabled()) {
    // The entry names the device whose arena is shrunk, "gpu:0" for the default device_id, so it
    // must agree with the CUDA options.
    std::string device = fmt::format("gpu:{}", cuda_provider_options().device_id);
    if (OrtStatus* s = runtime().api->AddRunConfigEntry(r, "memory.enable_memory_arena_shrinkage", device.c_str()))
      return std::unexpected(fmt::format("arena shrinkage for {}: {}", device, status_text(s)));
  }
  return out;
}

const std::optional<RunOptions>& shared_run_options() {
  // Arena shrinkage only matters for a CUDA arena, which this build never has.
  static const std::optional<RunOptions> shared = []() -> std::optional<RunOptions> {
    // None makes run_session pass null, which stands for the runtime's default run options. A
    // failure below also ends as none after one message, so runs continue without shrinking.
    if (!cuda_arena_shrink_enabled() || !cuda_in_use()) return std::nullopt;
    auto r = shrinking_run_options();
    if (!r) {
      std::fputs(fmt::format("vellith-lib: run options unavailable ({}); the CUDA arena is not shrunk between runs\n",
                             r.error())
                     .c_str(),
                 stderr);
      return std::nullopt;
    }
    debug_line(fmt::format("CUDA arena shrinkage after each run (gpu:{})", cuda_provider_options().device_id));
    return *r;
  }();
  return shared;
}

// Results come back in the order of outputs. The name and value arrays hold only pointers into the
// caller's inputs and outputs, which must stay unchanged until Run returns.
std::expected<std::vector<Value>, std::string> run_session(const Session& session, std::span<const NamedInput> inputs,
                                                           std::span<const std::string> outputs) {
  if (!session) return std::unexpected(std::string("run: no session"));
  std::vector<const char*> in_names, out_names;
  std::vector<const OrtValue*> in_values;
  for (const auto& i : inputs) {
    if (!i.value || !*i.value) return std::unexpected(fmt::format("run: input {} has no value", i.name));
    in_names.push_back(i.name.c_str());
    in_values.push_back(i.value->get());
  }
  for (const auto& o : outputs) out_names.push_back(o.c_str());
  // Null entries tell the runtime to allocate the output tensors itself.
  std::vector<OrtValue*> out(outputs.size(), nullptr);
  const auto& ro = shared_run_options();
  if (OrtStatus* s = runtime().api->Run(session.get(), ro ? ro->get() : nullptr, in_names.data(), in_values.data(),
                                        in_values.size(), out_names.data(), out_names.size(), out.data())) {
    // Some outputs may exist already when a run fails, and nothing owns them yet, so they are
    // released by hand.
    for (OrtValue* v : out)
      if (v) runtime().api->ReleaseValue(v);
    return std::unexpected(status_text(s));
  }
  std::vector<Value> values;
  values.reserve(out.size());
  for (OrtValue* v : out) values.emplace_back(v);
  return values;
}

}  // namespace vellith::onnx
