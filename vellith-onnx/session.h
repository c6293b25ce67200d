// Model sessions over ONNX Runtime, which is loaded at run time (C API table 24) and only from an
// explicit path: ORT_DYLIB_PATH, or the pack folder .models/onnxruntime/ (under VELLITH_MODELS_DIR,
// or beside the program). Never the working folder, never a bare name left to the library search.
//
// Entry points, in the order a model loader calls them:
//   new_session_builder()                 a fresh builder (or the runtime's load error, every time)
//   builder.set_intra_threads(n)          intra-op threads, at least 1
//   configure_session_builder(builder)    provider step and VELLITH_NO_ARENA
//   ort_optimization_cap(builder)         only the picture classifier: caps below runtime 1.29
//   commit_session_cached(b, path, tag)   through the optimised-graph cache (layout, tables, OCR)
//   commit_session_direct(b, path)        without the cache
//   load_model_session(path, tag, n)      the four steps above in one call, cached
// Then per page: borrowed_tensor(...) wraps caller floats without copying, run_session(...) runs.
// Every failure is an error text; this layer prints only VELLITH_DEBUG diagnostics ("vellith-onnx: ").
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct OrtApi;
struct OrtSessionOptions;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;

namespace vellith::onnx {

inline constexpr uint32_t kOrtApiVersion = 24;

// --- the runtime library (once per process) ---

// The path the runtime was loaded from, or the load error text; decided on first use.
const std::expected<std::string, std::string>& default_ort_library_path();
// Loads a runtime at `path` and binds table 24 (used by default_ort_library_path; tests call it
// to check a file). Does not change the process-wide runtime.
std::expected<std::string, std::string> load_onnx_runtime(const std::string& path);
// (major, minor) of the loaded runtime; none when unknown or not loaded.
std::optional<std::pair<uint32_t, uint32_t>> ort_version();
// Parses "1.27.1" as (1, 27); none for anything the version rule does not accept.
std::optional<std::pair<uint32_t, uint32_t>> parse_ort_version(std::string_view text);
// The process's runtime environment ("vellith-lib"); the load error text when there is none.
std::expected<void, std::string> runtime_environment();
// The bound C API table; only valid after runtime_environment() succeeded.
const OrtApi& ort_api();

// --- session builders ---

class SessionBuilder {
 public:
  SessionBuilder() = default;
  explicit SessionBuilder(OrtSessionOptions* options) : options_(options) {}
  SessionBuilder(SessionBuilder&& o) noexcept : options_(std::exchange(o.options_, nullptr)) {}
  SessionBuilder& operator=(SessionBuilder&& o) noexcept;
  SessionBuilder(const SessionBuilder&) = delete;
  SessionBuilder& operator=(const SessionBuilder&) = delete;
  ~SessionBuilder();

  OrtSessionOptions* get() const { return options_; }
  std::expected<SessionBuilder, std::string> clone() const;
  std::expected<void, std::string> set_intra_threads(int threads);
  // 0 disabled, 1 basic, 2 extended, 99 all.
  std::expected<void, std::string> set_optimization_level(int level);
  std::expected<void, std::string> add_config_entry(const char* key, const char* value);

 private:
  OrtSessionOptions* options_ = nullptr;
};

std::expected<SessionBuilder, std::string> new_session_builder();
std::expected<SessionBuilder, std::string> configure_session_builder(SessionBuilder builder);
std::expected<SessionBuilder, std::string> apply_session_options(SessionBuilder builder);
std::expected<SessionBuilder, std::string> apply_ort_profiling(SessionBuilder builder,
                                                               const std::filesystem::path& model);
std::expected<SessionBuilder, std::string> ort_optimization_cap(SessionBuilder builder);

// --- sessions ---

class Session {
 public:
  Session() = default;
  explicit Session(OrtSession* s);
  OrtSession* get() const { return session_.get(); }
  explicit operator bool() const { return session_ != nullptr; }
  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }
  // Where the session was built from: the model file, or the cache entry on a hit.
  const std::filesystem::path& source() const { return source_; }
  void set_source(std::filesystem::path p) { source_ = std::move(p); }
  std::shared_ptr<OrtSession> shared() const { return session_; }

 private:
  std::shared_ptr<OrtSession> session_;
  std::vector<std::string> inputs_, outputs_;
  std::filesystem::path source_;
};

std::expected<Session, std::string> commit_session_cached(SessionBuilder builder, const std::filesystem::path& model,
                                                          const std::string& tag);
std::expected<Session, std::string> commit_session_direct(SessionBuilder builder, const std::filesystem::path& model);

// new_session_builder, set_intra_threads, configure_session_builder, then the cached or the
// direct commit. A missing model file gives "File at `{}` does not exist".
std::expected<Session, std::string> load_model_session(const std::filesystem::path& model, const std::string& tag,
                                                       int intra_threads, bool cached = true);

// --- tensors and runs ---

enum class ElementType : int {
  Float = 1,
  UInt8 = 2,
  Int8 = 3,
  Int32 = 6,
  Int64 = 7,
  Bool = 9,
  Double = 11,
  Other = -1
};

class Value {
 public:
  Value() = default;
  explicit Value(OrtValue* v, std::shared_ptr<OrtSession> keep = nullptr);
  // A value whose memory belongs to `owner` (an allocator, say): the value is released first,
  // then its hold on the owner.
  static Value owning(OrtValue* v, std::shared_ptr<void> owner);
  OrtValue* get() const { return value_.get(); }
  explicit operator bool() const { return value_ != nullptr; }
  std::vector<int64_t> shape() const;
  ElementType element_type() const;
  size_t element_count() const;
  // The tensor's elements; empty when the element type differs.
  std::span<const float> floats() const;
  std::span<const int64_t> int64s() const;
  std::span<const int32_t> int32s() const;

 private:
  std::shared_ptr<OrtValue> value_;
  std::shared_ptr<OrtSession> keep_;
};

// "[1, 3, 448, 448]"
std::string shape_text(std::span<const int64_t> shape);

// A float tensor over the caller's buffer, not copied: the buffer must stay alive and unchanged
// while the value is used. A longer buffer is fine; only the first product(shape) elements count.
std::expected<Value, std::string> borrowed_tensor(const float* data, size_t count, std::span<const int64_t> shape,
                                                  const Session* session = nullptr);
std::expected<Value, std::string> borrowed_tensor_i64(const int64_t* data, size_t count, std::span<const int64_t> shape,
                                                      const Session* session = nullptr);

struct NamedInput {
  std::string name;
  const Value* value = nullptr;
};

// Runs with the process's shared run options (none on the CPU); outputs in the order asked for.
std::expected<std::vector<Value>, std::string> run_session(const Session& session, std::span<const NamedInput> inputs,
                                                           std::span<const std::string> outputs);

class RunOptions {
 public:
  RunOptions() = default;
  explicit RunOptions(OrtRunOptions* r);
  OrtRunOptions* get() const { return options_.get(); }

 private:
  std::shared_ptr<OrtRunOptions> options_;
};
// Run options that shrink the CUDA arena after the run when that is on; plain ones otherwise.
std::expected<RunOptions, std::string> shrinking_run_options();
const std::optional<RunOptions>& shared_run_options();

// --- the optimised-graph cache ---

// VELLITH_GRAPH_CACHE_DIR, else $XDG_CACHE_HOME/vellith-lib/graphs, else ~/.cache/vellith-lib/graphs;
// created 0700 on first use. None (no cache) when it cannot be made, is a link, is not ours, or
// others may write to it. Decided once per process.
const std::optional<std::filesystem::path>& graph_cache_dir();
// The same rule applied to one folder (tests).
std::optional<std::filesystem::path> prepare_cache_dir(const std::filesystem::path& dir);
// The entry file name of a model: "{stem}-{key:016x}.onnx".
std::expected<std::filesystem::path, std::string> graph_cache_entry(const std::filesystem::path& dir,
                                                                    const std::filesystem::path& model,
                                                                    const std::string& tag);
// Whether a written graph is a whole sequence of top-level protocol-buffer fields.
bool protobuf_file_complete(const std::filesystem::path& file);

// A processor-feature text of the cache key: "x86_64 avx avx2 ...".
std::string platform_text();

// Once-only debug lines of this layer go to stderr through here (VELLITH_DEBUG).
void debug_line(const std::string& line);

}  // namespace vellith::onnx
