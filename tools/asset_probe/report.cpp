// The report's JSON form: members in a fixed order, two-space indentation, UTF-8 kept as is.
#include "tools/asset_probe/asset_probe.h"

namespace asset_probe {

std::string report_json(const AssetProbeReport& r) {
  std::string out;
  base::json::Writer w(out, base::json::Layout::Indented);
  w.begin_object();
  w.member("ok", r.ok);
  w.member("modelPath", r.model_path);
  w.member("tokenizerPath", r.tokenizer_path);
  w.member("runtimePath", r.runtime_path);
  w.member("modelInputNames", r.model_input_names);
  w.member("modelOutputShape", r.model_output_shape);
  w.member("tokenizerKind", r.tokenizer_kind);
  w.member("supportedSignature", r.supported_signature);
  w.member("issues", r.issues);
  w.end_object();
  return out;
}

}  // namespace asset_probe
