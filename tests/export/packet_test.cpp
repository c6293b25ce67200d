/*
 * Checks how a note packet is read from JSON and written back. The reader is given objects,
 * positional arrays and malformed text, and its error messages are compared, since callers see
 * them. The last test sends a payload through the reader, the writer and the reader again to show
 * what is left out on purpose and that the rest survives.
 */
#include <gtest/gtest.h>

#include "export/packet.h"

namespace zelto::exporting {
namespace {

// Builds the positional form of a packet with n elements, for n of 4 or more. Positions 11 and 14
// hold empty arrays and the others from 4 on hold null, so array_of(5) is
// [null,"clip","T","M",null]. Cut just before one of those two positions, the reader reports one
// more than the elements present, 12 for 11; cut at 20 it reports 20.
std::string array_of(std::size_t n) {
  std::string s = "[null,\"clip\",\"T\",\"M\"";
  for (std::size_t i = 4; i < n; ++i) s += (i == 11 || i == 14) ? ",[]" : ",null";
  return s + "]";
}

TEST(PacketReading, Table) {
  // A blank title or markdown is accepted, but a missing one is not, and member names are matched
  // with case, so "Title" does not count as title. A repeated member is an error even when its
  // first value was null.
  struct Case {
    std::string body;
    std::string error;  // empty: reads
  } cases[] = {
      // The position is the shared record reader's (the column of the closing brace).
      {"{}", "missing field `packetKind` at line 1 column"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"packetKind":"clip","title":"","markdown":"  "})", ""},
      {R"({"packetKind":"clip","Title":"x","markdown":"m"})", "missing field `title`"},
      {R"({"packetKind":"clip","title":"t","markdown":"m","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"packetKind":"clip","title":"t","markdown":"m","tags":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"packetKind":"clip","title":5,"markdown":"m"})", "invalid type: integer `5`, expected a string"},
      {R"({"zeltoId":null,"zeltoId":"a","packetKind":"clip","title":"t","markdown":"m"})", "duplicate field `zeltoId`"},
      {R"({"packetKind":"clip","title":"t","markdown":"m"} {})", "trailing characters"},
      {"[]", "invalid length 0, expected struct NotePacketExportPayload with 23 elements"},
      {array_of(23), ""},
      {array_of(11), "invalid length 12, expected struct NotePacketExportPayload with 23 elements"},
      {array_of(14), "invalid length 15, expected struct NotePacketExportPayload with 23 elements"},
      {array_of(20), "invalid length 20, expected struct NotePacketExportPayload with 23 elements"},
      {array_of(23).substr(0, array_of(23).size() - 1) + ",null]", "trailing characters"},
      {R"("x")", "invalid type: string \"x\", expected struct NotePacketExportPayload"},
      {R"({"packetKind":"c","title":"t","markdown":"m","assetSettings":[]})",
       "invalid length 0, expected struct DesktopNotePacketAssetSettings with 4 elements"},
      {R"({"packetKind":"c","title":"t","markdown":"m","assetSettings":[null,null,null,null]})", ""},
      {R"({"packetKind":"c","title":"t","markdown":"m","assetSettings":{"provider":{"isDefault":"yes"}}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"packetKind":"c","title":"t","markdown":"m","assetSettings":{"provider":{"bucket":"a","bucket":"b"}}})",
       "duplicate field `bucket`"},
  };
  for (const auto& c : cases) {
    auto r = note_packet_payload_from_json(c.body);
    if (c.error.empty()) {
      // The streamed message is evaluated on failure alone, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(r) << c.body << " -> " << r.error();
    } else {
      ASSERT_FALSE(r) << c.body;
      // A part of the message is enough, which lets the table leave out positions that are not the
      // point of a row.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.body << " -> " << r.error();
    }
  }
}

TEST(PacketReading, DeepUnknownValuesAreSkipped) {
  // Opens and closes 400 nested arrays under a member the reader does not know. The value has to
  // be skipped in full for the closing brace after it to be found.
  std::string deep(400, '[');
  deep += std::string(400, ']');
  auto r = note_packet_payload_from_json(R"({"packetKind":"c","title":"t","markdown":"m","x":)" + deep + "}");
  ASSERT_TRUE(r) << r.error();
  // Members absent from the body take their empty state: no tags, and no source address.
  EXPECT_TRUE(r->tags.empty());
  EXPECT_FALSE(r->source_url);
}

TEST(PacketWriting, EveryMemberButTargetAndNoSecret) {
  auto r = note_packet_payload_from_json(
      R"({"target":"joplin","packetKind":"clip","title":"T","markdown":"a\nb","sourceUrl":null,)"
      R"("assetSettings":{"imageHandling":"upload","provider":{"endpointUrl":"https://up.example","secretAccessKey":"s3cr3t","isDefault":true}}})");
  ASSERT_TRUE(r) << r.error();
  std::string text = note_packet_payload_to_json(*r);
  // The closing quote in the search text limits the match to names that end in target, so a longer
  // name that merely starts with it is allowed.
  EXPECT_EQ(text.find("target\""), std::string::npos);
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  // The secret is written as null rather than left out, so the member is still present in the
  // text.
  EXPECT_NE(text.find("\"secretAccessKey\": null"), std::string::npos);
  EXPECT_NE(text.find("\"sourceUrl\": null"), std::string::npos);
  EXPECT_NE(text.find("\"tags\": []"), std::string::npos);
  EXPECT_NE(text.find("\"markdown\": \"a\\nb\""), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\n  \"packetKind\": \"clip\",\n  \"title\": \"T\",")) << text;
  // The text ends at the closing brace, without a final newline.
  EXPECT_NE(text.back(), '\n');
  auto back = note_packet_payload_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->target);
  EXPECT_EQ(back->asset_settings->provider->endpoint_url, "https://up.example");
  EXPECT_EQ(back->asset_settings->provider->is_default, true);
  EXPECT_FALSE(back->asset_settings->provider->secret_access_key);
  // Once target and the secret are gone, nothing more is lost: writing the re-read payload gives
  // the same text byte for byte.
  EXPECT_EQ(note_packet_payload_to_json(*back), text);
}

}  // namespace
}  // namespace zelto::exporting
