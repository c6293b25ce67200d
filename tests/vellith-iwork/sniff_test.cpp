// Recognising iWork packages among ZIP inputs: the XML index probe (any folder, ASCII case
// folded), the slide members of Keynote, the first message type of Index/Document.iwa, and an
// embedded Index.zip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "iwa_writer.h"
#include "vellith/format.h"
#include "vellith/zip_archive.h"

using namespace vellith;

namespace {

// The second archive has type 10000 whatever the argument, and that is the type that means Pages
// when it comes first. A sniffer that looked past the first message would therefore report Pages
// for types 1 and 2, and the table would catch it.
std::string document_of_type(uint32_t type) {
  return iwtest::snappy_chunk(iwtest::archive(1, {{type, "payload"}}) + iwtest::archive(2, {{10000, "x"}}));
}

InputFormat sniff(const std::string& zip) {
  // A fatal assertion cannot be used in a function that returns a value, so a failed open is
  // recorded and the result falls back to unknown. A row that expects unknown still fails then.
  auto archive = ZipArchive::open(zip);
  EXPECT_TRUE(archive.has_value());
  return archive ? sniff_iwork_package(*archive) : InputFormat::unknown;
}

TEST(IworkSniff, Table) {
  // Built ahead of the table because it serves twice, as a package of its own and as the embedded
  // Index.zip.
  std::string pages_iwa = ptest::make_zip_of({{"Index/Document.iwa", document_of_type(10000)}});
  struct Case {
    const char* what;
    std::string zip;
    InputFormat want;
  };
  // "<sl:document" is exactly 12 bytes and "<ls:documen" is 11, one on each side of the minimum
  // length. The 2048 spaces put the tag just outside the part that is probed. Slide members win
  // over both document types, 10000 and 1. The damaged stream passes its length of 5 because it
  // contains zero bytes, which would otherwise cut the string after two.
  const std::vector<Case> cases = {
      {"Pages XML in a folder, upper case",
       ptest::make_zip_of({{"Docs/index.xml", "<?xml version=\"1.0\"?>\n<SL:DOCUMENT xmlns:sl=\"x\"/>"}}),
       InputFormat::pages},
      {"Numbers XML", ptest::make_zip_of({{"index.xml", "<?xml version=\"1.0\"?><ls:document/>"}}),
       InputFormat::numbers},
      {"Keynote XML", ptest::make_zip_of({{"index.apxl", "<?xml version=\"1.0\"?><key:presentation/>"}}),
       InputFormat::key},
      {"an index of exactly 12 bytes", ptest::make_zip_of({{"index.xml", "<sl:document"}}), InputFormat::pages},
      {"an index of 11 bytes", ptest::make_zip_of({{"index.xml", "<ls:documen"}}), InputFormat::unknown},
      {"the first index decides alone",
       ptest::make_zip_of({{"a/index.xml", "<?xml version='1.0'?><other/>"}, {"index.apxl", "<key:presentation/>"}}),
       InputFormat::unknown},
      {"tag beyond the first 2048 bytes",
       ptest::make_zip_of({{"index.xml", std::string(2048, ' ') + "<sl:document/>"}}), InputFormat::unknown},
      {"Pages archive", pages_iwa, InputFormat::pages},
      {"Numbers archive", ptest::make_zip_of({{"Index/Document.iwa", document_of_type(1)}}), InputFormat::numbers},
      {"other first type", ptest::make_zip_of({{"Index/Document.iwa", document_of_type(2)}}), InputFormat::unknown},
      {"slides make it Keynote",
       ptest::make_zip_of({{"Index/Document.iwa", document_of_type(10000)}, {"Index/Slide-12.iwa", "x"}}),
       InputFormat::key},
      {"master slides make it Keynote",
       ptest::make_zip_of({{"Index/Document.iwa", document_of_type(1)}, {"Index/MasterSlide-1.iwa", "x"}}),
       InputFormat::key},
      {"a damaged stream", ptest::make_zip_of({{"Index/Document.iwa", std::string("\x07\x01\x00\x00z", 5)}}),
       InputFormat::unknown},
      {"embedded Index.zip", ptest::make_zip_of({{"Data/x.png", "p"}, {"Index.zip", pages_iwa}}), InputFormat::pages},
      {"embedded Index.zip that is no ZIP", ptest::make_zip_of({{"Index.zip", "nope"}}), InputFormat::unknown},
      {"an ordinary ZIP", ptest::make_zip_of({{"readme.txt", "hello"}}), InputFormat::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.zip), c.want) << c.what;
}

TEST(IworkSniff, ContentSniffingOfZipBytesFindsThePackage) {
  // Here the raw bytes go to the general entry, with no archive opened beforehand, so the package
  // has to be recognised from the ZIP content alone.
  EXPECT_EQ(sniff_format(ptest::make_zip_of({{"Index/Document.iwa", document_of_type(1)}})), InputFormat::numbers);
  EXPECT_EQ(sniff_format(ptest::make_zip_of({{"index.apxl", "<?xml version='1.0'?><key:presentation/>"}})),
            InputFormat::key);
}

}  // namespace
