// OpenDocument files through the converter front: sniffed from the package's mimetype member,
// routed to the reader, with the metadata of meta.xml, and written as document JSON.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json.h"
#include "odf_test_util.h"
#include "vellith/converter.h"
#include "vellith/options.h"

namespace vellith::odf::test {
namespace {

// Runs packages built in memory through the default converter and checks what comes out.
// convert_package turns a zip string into an input named report.odt. Without a format the
// converter has to find it from the package, while a given format is passed along as it is. One
// test follows a full text document to its JSON, the other drives each ODF format into the same
// refusal.
ConvertOutcome convert_package(const std::string& zip, std::optional<InputFormat> format = std::nullopt) {
  FileInput in;
  in.name = "report.odt";
  in.bytes = std::make_shared<const Bytes>(zip.begin(), zip.end());
  in.format = format;
  return convert_file(Converter{}, in, default_convert_options());
}

TEST(OdfConverter, SniffedPackageConvertsWithMetadataAndSpacedRuns) {
  const std::string styles =
      "<style:style style:name=\"B\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\"/>"
      "</style:style>";
  const std::string meta =
      "<?xml version=\"1.0\"?><office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:meta><dc:title>Quarterly</dc:title></office:meta>"
      "</office:document-meta>";
  auto zip = zip_of({{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"content.xml", content_doc("text",
                                                 "<text:h text:outline-level=\"1\">Results</text:h><text:p>Plain "
                                                 "<text:span text:style-name=\"B\">bold</text:span> tail</text:p>",
                                                 styles)},
                     {"meta.xml", meta}});
  auto r = convert_package(zip);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(r->input_format, InputFormat::odt);
  EXPECT_EQ(r->document.metadata.title, "Quarterly");
  // The texts are read back from the written JSON and not from the nodes, so the check covers the
  // writer as well as the reader.
  auto json = base::json::parse(document_to_json(r->document));
  ASSERT_TRUE(json);
  std::vector<std::string> texts;
  for (const auto& t : json->find("texts")->as_array()) texts.push_back(t.find("text")->as_string());
  // The runs keep the spaces of the source, so the writer adds none between them.
  EXPECT_EQ(texts, (std::vector<std::string>{"Results", "Plain ", "bold", " tail"}));
}

TEST(OdfConverter, EveryOdfFormatNameReachesTheReader) {
  for (InputFormat f : {InputFormat::odt, InputFormat::ods, InputFormat::odp}) {
    // The mimetype "x" names no ODF type, so the format passed in has to select the reader. The
    // package has no content.xml, and the "odf:" in the error shows that the ODF reader was
    // reached and refused it.
    auto r = convert_package(zip_of({{"mimetype", "x"}}), f);
    ASSERT_FALSE(r);
    EXPECT_EQ(display(r.error()), "parse error: odf: no content.xml");
  }
}

}  // namespace
}  // namespace vellith::odf::test
