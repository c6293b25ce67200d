/*
 * Wraps ONNX Runtime C API calls so that a failed OrtStatus becomes an error string or an empty
 * optional, and raw handles end up in owning C++ objects. Tensors come either from the runtime's
 * default allocator or from a session's own, in which case the value carries the allocator and
 * session along with it. One-off runs pass plain arrays of names and values to Run. Repeated runs
 * go through a binding: create it, bind inputs and outputs, run, then fetch the outputs.
 */
#include "vellith-onnx/extras.h"

#include <onnxruntime/onnxruntime_c_api.h>

#include <algorithm>

namespace vellith::onnx {

namespace {

const OrtApi& api() { return ort_api(); }

// Takes over a non-null status. The message belongs to the status, so it is copied into the string
// before the release.
std::string take_error(OrtStatus* s) {
  std::string text = api().GetErrorMessage(s);
  api().ReleaseStatus(s);
  return text;
}

// The C API reports success as a null status, so null maps to the empty expected and anything else
// is consumed by take_error.
std::expected<void, std::string> check(OrtStatus* s) {
  if (s) return std::unexpected(take_error(s));
  return {};
}

// The caller owns the result and must release it. Both callers do so straight after the one call
// that needs it, before they look at that call's status, so an error return cannot leak it.
std::expected<OrtMemoryInfo*, std::string> cpu_memory() {
  OrtMemoryInfo* info = nullptr;
  if (OrtStatus* s = api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info))
    return std::unexpected(take_error(s));
  return info;
}

// The tensor's memory is left uninitialised, so callers must fill it. The default allocator
// belongs to the runtime and is not released here.
std::expected<Value, std::string> allocated(std::span<const int64_t> shape, ONNXTensorElementDataType type) {
  if (auto env = runtime_environment(); !env) return std::unexpected(env.error());
  OrtAllocator* alloc = nullptr;
  if (OrtStatus* s = api().GetAllocatorWithDefaultOptions(&alloc)) return std::unexpected(take_error(s));
  OrtValue* v = nullptr;
  if (OrtStatus* s = api().CreateTensorAsOrtValue(alloc, shape.data(), shape.size(), type, &v))
    return std::unexpected(take_error(s));
  if (!v) return std::unexpected(std::string("null tensor"));
  return Value(v);
}

}  // namespace

std::expected<void, std::string> add_free_dimension_override(SessionBuilder& builder, const char* name, int64_t value) {
  return check(api().AddFreeDimensionOverrideByName(builder.get(), name, value));
}

// The API has two separate calls instead of a setter, so the flag picks which one runs.
std::expected<void, std::string> set_memory_pattern(SessionBuilder& builder, bool on) {
  return check(on ? api().EnableMemPattern(builder.get()) : api().DisableMemPattern(builder.get()));
}

std::optional<std::vector<int64_t>> input_dims(const Session& session, std::string_view name) {
  const auto& names = session.input_names();
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  OrtTypeInfo* info = nullptr;
  // The runtime looks inputs up by index, so this relies on input_names() keeping the runtime's
  // own input order.
  if (OrtStatus* s = api().SessionGetInputTypeInfo(session.get(), static_cast<size_t>(it - names.begin()), &info)) {
    api().ReleaseStatus(s);
    return std::nullopt;
  }
  std::optional<std::vector<int64_t>> out;
  const OrtTensorTypeAndShapeInfo* shape = nullptr;
  size_t count = 0;
  // For a non-tensor input the cast succeeds but leaves shape null, hence the extra test. A scalar
  // yields an engaged but empty vector, which differs from the nullopt of a failed lookup.
  if (!api().CastTypeInfoToTensorInfo(info, &shape) && shape && !api().GetDimensionsCount(shape, &count)) {
    std::vector<int64_t> dims(count);
    if (!api().GetDimensions(shape, dims.data(), count)) out = std::move(dims);
  }
  // The shape points into info, so info may go only after the dimensions have been copied out.
  api().ReleaseTypeInfo(info);
  return out;
}

std::expected<std::vector<Value>, std::string> run_into(const Session& session, std::span<const NamedInput> inputs,
                                                        std::span<const std::string> outputs,
                                                        std::span<Value* const> preallocated,
                                                        const RunOptions* options) {
  // These hold bare pointers into the caller's names and values, which must stay alive and
  // unchanged until Run returns.
  std::vector<const char*> in_names, out_names;
  std::vector<const OrtValue*> in_values;
  for (const auto& i : inputs) {
    if (!i.value || !*i.value) return std::unexpected("input " + i.name + " has no value");
    in_names.push_back(i.name.c_str());
    in_values.push_back(i.value->get());
  }
  // A null slot asks Run to allocate that output; a filled one is written in place. The
  // preallocated span may be shorter than outputs: with three outputs and {nullptr, &v}, only the
  // second slot is filled.
  std::vector<OrtValue*> out(outputs.size(), nullptr);
  for (size_t i = 0; i < outputs.size(); ++i) {
    out_names.push_back(outputs[i].c_str());
    if (i < preallocated.size() && preallocated[i]) out[i] = preallocated[i]->get();
  }
  // A failed run may already have made some outputs. Those are released here, while slots that
  // came from preallocated still belong to the caller and are left alone.
  auto release_made = [&] {
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] && !(i < preallocated.size() && preallocated[i])) api().ReleaseValue(out[i]);
  };
  if (OrtStatus* s = api().Run(session.get(), options ? options->get() : nullptr, in_names.data(), in_values.data(),
                               in_values.size(), out_names.data(), out_names.size(), out.data())) {
    release_made();
    return std::unexpected(take_error(s));
  }
  std::vector<Value> values;
  values.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // The caller's Value is copied here because wrapping out[i] afresh would give the same
    // OrtValue a second, unrelated owner.
    if (i < preallocated.size() && preallocated[i])
      values.push_back(*preallocated[i]);
    else
      values.emplace_back(out[i]);
  }
  return values;
}

// The shape must have room for all the values, for example six of them for {2, 3}, because the
// copy length comes from the values alone.
std::expected<Value, std::string> owned_int64_tensor(std::span<const int64_t> values, std::span<const int64_t> shape) {
  auto v = allocated(shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  if (!v) return v;
  void* data = nullptr;
  if (OrtStatus* s = api().GetTensorMutableData(v->get(), &data)) return std::unexpected(take_error(s));
  if (!values.empty()) std::copy(values.begin(), values.end(), static_cast<int64_t*>(data));
  return v;
}

std::expected<Value, std::string> session_float_tensor(const Session& session, std::span<const int64_t> shape) {
  if (auto env = runtime_environment(); !env) return std::unexpected(env.error());
  if (!session) return std::unexpected(std::string("no session"));
  auto mem = cpu_memory();
  if (!mem) return std::unexpected(mem.error());
  OrtAllocator* raw = nullptr;
  // The memory info only describes which allocator is wanted, so it can be released as soon as
  // this call returns, whether it worked or not.
  OrtStatus* made = api().CreateAllocator(session.get(), *mem, &raw);
  api().ReleaseMemoryInfo(*mem);
  if (made) return std::unexpected(take_error(made));
  // The tensor holds the allocator by its raw pointer, so the allocator (and the session it
  // draws from) must outlive it: the value's own release lets go of both.
  std::shared_ptr<OrtAllocator> alloc(raw, [](OrtAllocator* a) { api().ReleaseAllocator(a); });
  OrtValue* v = nullptr;
  if (OrtStatus* s = api().CreateTensorAsOrtValue(alloc.get(), shape.data(), shape.size(),
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &v))
    return std::unexpected(take_error(s));
  if (!v) return std::unexpected(std::string("null tensor"));
  return Value::owning(v, std::make_shared<std::pair<std::shared_ptr<OrtAllocator>, std::shared_ptr<OrtSession>>>(
                              std::move(alloc), session.shared()));
}

std::expected<IoBinding, std::string> IoBinding::create(const Session& session) {
  OrtIoBinding* b = nullptr;
  if (OrtStatus* s = api().CreateIoBinding(session.get(), &b)) return std::unexpected(take_error(s));
  IoBinding out;
  out.binding_ = std::shared_ptr<OrtIoBinding>(b, [](OrtIoBinding* p) { api().ReleaseIoBinding(p); });
  // The binding shares the session because run() passes both handles to the runtime.
  out.session_ = session.shared();
  return out;
}

std::expected<void, std::string> IoBinding::bind_input(const std::string& name, const Value& value) {
  return check(api().BindInput(binding_.get(), name.c_str(), value.get()));
}

std::expected<void, std::string> IoBinding::bind_output_to_host(const std::string& name) {
  auto mem = cpu_memory();
  if (!mem) return std::unexpected(mem.error());
  OrtStatus* s = api().BindOutputToDevice(binding_.get(), name.c_str(), *mem);
  api().ReleaseMemoryInfo(*mem);
  if (s) return std::unexpected(take_error(s));
  // Recorded only after the bind has succeeded, so a failed bind leaves the list as it was.
  output_names_.push_back(name);
  return {};
}

// Clears the runtime's list and ours together, so that output_names() does not report outputs that
// are no longer bound.
void IoBinding::clear_outputs() {
  api().ClearBoundOutputs(binding_.get());
  output_names_.clear();
}

std::expected<void, std::string> IoBinding::synchronize_inputs() {
  return check(api().SynchronizeBoundInputs(binding_.get()));
}

std::expected<void, std::string> IoBinding::run(const RunOptions* options) {
  return check(api().RunWithBinding(session_.get(), options ? options->get() : nullptr, binding_.get()));
}

std::expected<std::vector<Value>, std::string> IoBinding::outputs() {
  OrtAllocator* alloc = nullptr;
  if (OrtStatus* s = api().GetAllocatorWithDefaultOptions(&alloc)) return std::unexpected(take_error(s));
  OrtValue** values = nullptr;
  size_t count = 0;
  if (OrtStatus* s = api().GetBoundOutputValues(binding_.get(), alloc, &values, &count))
    return std::unexpected(take_error(s));
  std::vector<Value> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.emplace_back(values[i]);
  // Only the array itself came from alloc. The values in it have already passed to out, so the
  // array is freed without releasing them.
  if (values) alloc->Free(alloc, values);
  return out;
}

}  // namespace vellith::onnx
