// Runtime calls some model loaders need beyond the plain session wrappers: free-dimension
// overrides, the memory-pattern switch, declared input shapes, runs into preallocated outputs and
// input/output binding. Each goes straight to the bound C API table and returns the runtime's
// message on failure.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-onnx/session.h"

struct OrtIoBinding;

namespace vellith::onnx {

std::expected<void, std::string> add_free_dimension_override(SessionBuilder& builder, const char* name, int64_t value);
std::expected<void, std::string> set_memory_pattern(SessionBuilder& builder, bool on);

// The declared dimensions of a tensor input (negative for a free dimension); none when the
// session has no such input or it is not a tensor.
std::optional<std::vector<int64_t>> input_dims(const Session& session, std::string_view name);

// A run whose outputs are the named ones; an output with a value in `preallocated` is written
// into that value, the others are made by the runtime.
std::expected<std::vector<Value>, std::string> run_into(const Session& session, std::span<const NamedInput> inputs,
                                                        std::span<const std::string> outputs,
                                                        std::span<Value* const> preallocated,
                                                        const RunOptions* options);

// An int64 tensor that owns its values (the runtime's default allocator).
std::expected<Value, std::string> owned_int64_tensor(std::span<const int64_t> values, std::span<const int64_t> shape);
// A float tensor of the given shape (zero-length allowed) from the session's own allocator, which
// the tensor keeps alive.
std::expected<Value, std::string> session_float_tensor(const Session& session, std::span<const int64_t> shape);

// Input/output binding of one session; outputs bound to host (CPU) memory.
class IoBinding {
 public:
  static std::expected<IoBinding, std::string> create(const Session& session);
  std::expected<void, std::string> bind_input(const std::string& name, const Value& value);
  std::expected<void, std::string> bind_output_to_host(const std::string& name);
  std::expected<void, std::string> synchronize_inputs();
  std::expected<void, std::string> run(const RunOptions* options);
  // The outputs in the order they were bound.
  std::expected<std::vector<Value>, std::string> outputs();
  const std::vector<std::string>& output_names() const { return output_names_; }
  void clear_outputs();

 private:
  std::shared_ptr<OrtIoBinding> binding_;
  std::shared_ptr<OrtSession> session_;
  std::vector<std::string> output_names_;
};

}  // namespace vellith::onnx
