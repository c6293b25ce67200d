// The worker's converter carries the program's stages: protected Office files are decrypted and
// a redaction section in the options is honoured, as in every other converter of the program.
#include <gtest/gtest.h>

#include "paper_engine/convert.h"
#include "vellith-core/document.h"
#include "vellith/converter.h"
#include "vellith/redact/pass.h"

namespace {

TEST(WorkerConverter, CarriesTheDecryptionAndRedactionStages) {
  const vellith::Converter& converter = zelto::paper_engine::paper_converter();
  EXPECT_TRUE(static_cast<bool>(converter.stages().decrypt_office_input));
  EXPECT_TRUE(static_cast<bool>(converter.stages().redact_document));
  EXPECT_TRUE(static_cast<bool>(converter.stages().apply_document_settings));
}

TEST(WorkerConverter, RedactsThroughTheWorkersConverter) {
  vellith::ConvertOptions options = vellith::default_convert_options();
  auto section = vellith::parse_redact_options(R"({"entities": ["EMAIL"]})");
  ASSERT_TRUE(section) << section.error();
  options.redaction = std::make_shared<const vellith::RedactOptions>(std::move(*section));
  auto outcome = vellith::convert_file(
      zelto::paper_engine::paper_converter(),
      vellith::file_bytes("note.txt", "write to ann@example.org today\n", vellith::InputFormat::text), options);
  ASSERT_TRUE(outcome);
  const std::string json = vellith::document_to_json(outcome->document);
  EXPECT_EQ(json.find("ann@example.org"), std::string::npos);
  EXPECT_NE(json.find("[EMAIL]"), std::string::npos);
}

}  // namespace
