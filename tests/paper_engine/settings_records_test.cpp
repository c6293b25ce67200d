/*
 * Checks how settings records are read from JSON and written back as text. The reading tests turn
 * a literal into an object, pass it to a record's reader, and compare either the fields or the
 * exact error text. The writing test compares a default record with its complete output.
 */
#include <gtest/gtest.h>

#include "paper_engine/settings_records.h"

using namespace zelto::paper_engine;
namespace bj = base::json;

namespace {

// The parse result is dereferenced unchecked, so the text has to be valid JSON with an object at
// the top.
bj::Object object(const char* text) { return bj::parse(text)->as_object(); }

TEST(SettingsRecords, AiProvider) {
  auto ok = ai_provider_config_from_json(object(R"({"model":"m","enabled":true,"baseUrl":"u","apiKey":""})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->enabled);
  EXPECT_EQ(ok->api_key, "");
  EXPECT_EQ(ai_provider_config_from_json(object(R"({"enabled":true,"baseUrl":"u","apiKey":""})")).error(),
            "missing field `model`");
  EXPECT_EQ(ai_provider_config_from_json(object(R"({"baseUrl":"u","apiKey":""})")).error(), "missing field `enabled`");
  // All four fields are present, so the error comes from the type alone: the string "true" is not
  // converted to a boolean.
  EXPECT_EQ(ai_provider_config_from_json(object(R"({"enabled":"true","baseUrl":"u","apiKey":"","model":"m"})")).error(),
            "invalid type: string \"true\", expected a boolean");
}

TEST(SettingsRecords, StorageBucket) {
  // Splices the number in as raw text, so the parser sees its exact spelling, such as 1e3.
  auto base = [](const char* bytes) {
    return storage_bucket_from_json(object(
        (std::string(R"({"id":"a","label":"b","accentClassName":"c","color":1,"bytes":)") + bytes + "}").c_str()));
  };
  EXPECT_EQ(base("0")->bytes, 0u);
  // The largest 64-bit value would lose digits if it passed through a double.
  EXPECT_EQ(base("18446744073709551615")->bytes, UINT64_MAX);
  EXPECT_EQ(base("-1").error(), "invalid value: integer `-1`, expected u64");
  EXPECT_TRUE(base("1.5").error().starts_with("invalid type: floating point"));
  // 1e3 equals 1000, yet the exponent makes it a floating-point number and it is refused.
  EXPECT_TRUE(base("1e3").error().starts_with("invalid type: floating point"));
  EXPECT_EQ(storage_bucket_json_field("accentClassName"), 2);
  EXPECT_EQ(storage_bucket_json_field("Bytes"), 4);
}

TEST(SettingsRecords, ExportTargets) {
  auto notion = notion_export_settings_from_json(object("{}"));
  ASSERT_TRUE(notion);
  EXPECT_FALSE(notion->enabled);
  EXPECT_EQ(notion->token, "");
  // An absent token reads as empty, but an explicit null is an error.
  EXPECT_EQ(notion_export_settings_from_json(object(R"({"token":null})")).error(),
            "invalid type: null, expected a string");
  auto hook = webhook_export_settings_from_json(object(R"({"webhookUrl":"https://h"})"));
  ASSERT_TRUE(hook);
  EXPECT_FALSE(hook->enabled);
  EXPECT_EQ(hook->webhook_url, "https://h");
}

TEST(SettingsRecords, LocalModelStatusHasTwentyMembers) {
  std::string out;
  local_model_config_to_json(DesktopLocalModelConfig{}, out);
  // Compared as one string, so member order, null for unset paths and the lack of spaces all
  // count.
  EXPECT_EQ(
      out,
      R"({"enabled":false,"endpoint":"","model":"","embeddingModel":"","sqliteVecPath":null,"sqliteVecReady":false,)"
      R"("sqliteVecLabel":"","ortModelPath":null,"ortModelReady":false,"ortModelLabel":"","ortTokenizerPath":null,)"
      R"("ortTokenizerReady":false,"ortTokenizerLabel":"","detected":false,"provider":null,"providerLabel":"",)"
      R"("supportsEmbeddings":false,"embeddingProviderLabel":"","lastCheckedAt":null,"isChecking":false})");
}

}  // namespace
