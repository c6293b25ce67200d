// The package entry: ZIP or not, the password refusal naming the application (and the methods
// that are merely unsupported, which are not a password), the embedded Index.zip, the choice
// between the archive and the XML form, and gzip-compressed index members under their limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../vellith-packages/zip_writer.h"
#include "iwa_writer.h"
#include "vellith/backend/iwork/iwork.h"
#include "vellith/source.h"

using namespace vellith;
using namespace vellith::iwork;

namespace {

// The one message carries the payload "x", which is not meant to be read as a document. Tests that
// use it only need a member with this name and chunk framing in the package, or expect a refusal
// before its content matters.
std::string document_iwa() { return iwtest::stored_chunk(iwtest::archive(1, {{10000, "x"}})); }

// Success gives the text "(converted)" in place of an error, so a row that converts against
// expectation shows up as a plain string mismatch and error() is not called on a result that holds
// a value.
std::string convert_error(const std::string& bytes, InputFormat format) {
  auto out = iwork_convert(from_bytes("doc", format, std::string_view(bytes)));
  return out ? std::string("(converted)") : display(out.error());
}

// The rows follow the stages a package goes through: the outer bytes must be a ZIP, the ZIP must
// hold a known form, an embedded Index.zip must be a ZIP itself, and only then are chunks read.
// Each stage has its own message, so a changed order shows as the wrong text.
TEST(IworkPackage, RefusalsNameWhatIsWrong) {
  struct Case {
    const char* what;
    std::string bytes;
    InputFormat format;
    std::string error;
  };
  // Keynote's message also lists Index.zip, and its file sits two folders deep, which does not
  // count. In the last row the bytes are chunk type 5 and a little-endian length of 3, then "abc".
  // The literal is split so that "abc" is not taken as more hex digits after \x00, and the length
  // 7 is given because the string contains zero bytes.
  const std::vector<Case> cases = {
      {"not a zip", "hello", InputFormat::numbers, "parse error: iwork: not a zip package"},
      {"a ZIP of something else", ptest::make_zip_of({{"readme.txt", "hi"}}), InputFormat::pages,
       "parse error: iwork: a ZIP archive, but not a Pages document — it has neither an Index/ directory nor an "
       "index.xml"},
      {"index.xml inside a folder", ptest::make_zip_of({{"Docs/index.xml", "<x/>"}}), InputFormat::numbers,
       "parse error: iwork: a ZIP archive, but not a Numbers document — it has neither an Index/ directory nor an "
       "index.xml"},
      {"Keynote without index", ptest::make_zip_of({{"a/b/Index.zip", ptest::make_zip_of({{"x", "y"}})}}),
       InputFormat::key,
       "parse error: iwork: a ZIP archive, but not a Keynote document — it has neither an Index/ directory nor an "
       "Index.zip nor an index.apxl"},
      {"Index.zip that is not a ZIP", ptest::make_zip_of({{"Index.zip", "not a zip"}}), InputFormat::pages,
       "parse error: iwork: Index.zip is not a zip"},
      {"Keynote Index.zip that is not a ZIP", ptest::make_zip_of({{"Index.zip", "not a zip"}}), InputFormat::key,
       "parse error: iwork: Index.zip is not a zip"},
      {"unknown chunk type",
       ptest::make_zip_of({{"Index/Document.iwa", std::string("\x05\x03\x00\x00"
                                                              "abc",
                                                              7)}}),
       InputFormat::pages, "parse error: iwork: unknown IWA chunk type 5"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
  // which one failed.
  for (const auto& c : cases) EXPECT_EQ(convert_error(c.bytes, c.format), c.error) << c.what;
}

// A package that `zip -e -P secret` wrote: one member "Index/Document.iwa" of three bytes,
// encrypted the traditional way (extra fields for times and owners included).
std::string zip_e_package() {
  // The bytes are kept as hex text because the encrypted member has to come from a real tool; the
  // writer used by the other tests only sets a flag or a method number.
  const char* hex =
      "504b03040a0009000000815a9c5dc24124350f0000000300000012001c00496e6465782f446f63756d656e742e697761"
      "5554090003e245326be245326b75780b0001040000000004000000007cce89b217c829b12fad1eec0fa3f9504b0708c2"
      "4124350f00000003000000504b01021e030a0009000000815a9c5dc24124350f00000003000000120018000000000001"
      "000000a48100000000496e6465782f446f63756d656e742e6977615554050003e245326b75780b000104000000000400"
      "000000504b05060000000001000100580000006b0000000000";
  std::string out;
  // Takes two digits per byte and stops at the terminator. Testing p[0] before p[1] keeps the loop
  // from reading past the end of the literal.
  for (const char* p = hex; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return out;
}

TEST(IworkPackage, PasswordProtectedPackageIsRefusedNamingTheApplication) {
  // Three kinds of protection: the general-purpose flag bit 0 on data that is in fact plain,
  // method 99, which ZIP uses for AES, and a member that really was encrypted. The first two show
  // that the markers in the ZIP headers are enough and no decryption is tried.
  std::string flagged = ptest::make_zip({{.name = "Index/Document.iwa", .data = document_iwa(), .flags = 1}});
  std::string aes = ptest::with_method(ptest::make_zip_of({{"index.xml", "<x/>"}}), 99);
  std::string zip_e = zip_e_package();
  struct Case {
    std::string bytes;
    InputFormat format;
    const char* app;
  };
  // The application name follows the requested format, not the content: the same flagged bytes are
  // refused once as Numbers and once as Pages. The AES package holds only index.xml, which is no
  // Keynote form, yet the Keynote request gets the password message. The encryption check
  // therefore has to come before the choice of form.
  for (const auto& c : std::vector<Case>{{flagged, InputFormat::numbers, "Numbers"},
                                         {flagged, InputFormat::pages, "Pages"},
                                         {aes, InputFormat::key, "Keynote"},
                                         {zip_e, InputFormat::numbers, "Numbers"}}) {
    auto out = iwork_convert(from_bytes("doc", c.format, std::string_view(c.bytes)));
    // ASSERT is needed here because the lines below call error(), which requires a failed result.
    // It leaves the whole test, so later rows do not run.
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(is_encryption_error(out.error()));
    EXPECT_EQ(display(out.error()),
              std::string("parse error: iwork: the document is password-protected; vellith.lib cannot read encrypted "
                          "iWork documents. Remove the password in ") +
                  c.app + " and save again");
    // The refusal is the backend's own error: its name, the message, and beneath it what
    // protects the package, marked as an encryption.
    const ConvertError& e = out.error();
    // The displayed text is built from the first two levels: "parse error: ", the name "iwork",
    // then the inner message. The third level, the source, does not appear in it and can only be
    // checked by walking the chain.
    EXPECT_EQ(e.kind, ConvertErrorKind::ParseWithContext);
    EXPECT_EQ(e.text, "iwork");
    // Stops before the null pointer would be followed; the same holds for the check on source
    // below.
    ASSERT_NE(e.inner, nullptr);
    EXPECT_EQ(e.inner->text,
              std::string("the document is password-protected; vellith.lib cannot read encrypted iWork documents. "
                          "Remove the password in ") +
                  c.app + " and save again");
    EXPECT_TRUE(e.inner->encryption);
    ASSERT_NE(e.inner->source, nullptr);
    EXPECT_EQ(e.inner->source->text, "iWork package encryption");
    EXPECT_TRUE(e.inner->source->encryption);
    EXPECT_EQ(e.inner->source->source, nullptr);
  }
}

TEST(IworkPackage, UnsupportedMethodsAreNotAPassword) {
  // Opening has to succeed for each of these methods, since a method that cannot be decompressed
  // matters only when the member is read. Treating them as encrypted would tell the user to remove
  // a password that does not exist.
  for (uint16_t method : {9, 12, 14, 93, 95}) {
    auto package = open_zip_package(ptest::with_method(ptest::make_zip_of({{"index.xml", "<x/>"}}), method));
    ASSERT_TRUE(package.has_value()) << method;
    EXPECT_FALSE(package_is_encrypted(*package)) << method;
  }
  // The same package with only the method number changed to 99 gives the opposite answer, so the
  // number alone decides here.
  auto aes = open_zip_package(ptest::with_method(ptest::make_zip_of({{"index.xml", "<x/>"}}), 99));
  ASSERT_TRUE(aes.has_value());
  EXPECT_TRUE(package_is_encrypted(*aes));
}

// Runs the choice on its own, without converting, so the payloads can be junk. An archive form has
// an empty index_member; an XML form names the member to read. The prefix is the folder in which
// Keynote's Index.zip was found.
TEST(IworkPackage, FormChoice) {
  std::string iwa = document_iwa();
  std::string inner = ptest::make_zip_of({{"Index/Document.iwa", iwa}});
  struct Case {
    const char* what;
    std::string bytes;
    InputFormat format;
    StorageForm form;
    std::string index_member;
    std::string prefix;
    bool replaced;  // the readers see an embedded archive
  };
  // Several rows list the losing member first, so package order cannot be what decides: index.xml
  // beats an earlier index.xml.gz, and a top-level Index.zip beats an earlier a/Index.zip. Depth
  // matters as well. Docs/index.xml and x/Index/Slide.iwa are passed over, and a/b/Index.zip
  // contains "junk", which would give an error if it were opened, while a/Index.zip one folder
  // down is accepted.
  const std::vector<Case> cases = {
      {"both forms: the archive wins", ptest::make_zip_of({{"index.xml", "<x/>"}, {"Index/Document.iwa", iwa}}),
       InputFormat::pages, StorageForm::archive, "", "", false},
      {"archive members only in Index.zip", ptest::make_zip_of({{"Data/a.png", "p"}, {"Index.zip", inner}}),
       InputFormat::pages, StorageForm::archive, "", "", true},
      {"index.xml.gz when there is no index.xml",
       ptest::make_zip_of({{"index.xml.gz", ptest::gzip_member("<x/>")}, {"Docs/index.xml", "<x/>"}}),
       InputFormat::numbers, StorageForm::xml, "index.xml.gz", "", false},
      {"index.xml before index.xml.gz",
       ptest::make_zip_of({{"index.xml.gz", ptest::gzip_member("<x/>")}, {"index.xml", "<x/>"}}), InputFormat::numbers,
       StorageForm::xml, "index.xml", "", false},
      {"Keynote archive form", ptest::make_zip_of({{"Index/Slide-1.iwa", iwa}}), InputFormat::key, StorageForm::archive,
       "", "", false},
      {"Keynote Index.zip before a/Index.zip", ptest::make_zip_of({{"a/Index.zip", inner}, {"Index.zip", inner}}),
       InputFormat::key, StorageForm::archive, "", "", true},
      {"Keynote a/Index.zip", ptest::make_zip_of({{"a/b/Index.zip", "junk"}, {"a/Index.zip", inner}}), InputFormat::key,
       StorageForm::archive, "", "a/", true},
      {"Keynote .iwa further in does not count",
       ptest::make_zip_of({{"x/Index/Slide.iwa", iwa}, {"index.apxl", "<k/>"}}), InputFormat::key, StorageForm::xml,
       "index.apxl", "", false},
      {"Keynote index.apxl.gz", ptest::make_zip_of({{"index.apxl.gz", ptest::gzip_member("<k/>")}}), InputFormat::key,
       StorageForm::xml, "index.apxl.gz", "", false},
  };
  for (const auto& c : cases) {
    auto choice = open_iwork_package(c.bytes, c.format);
    ASSERT_TRUE(choice.has_value()) << c.what << ": " << display(choice.error());
    EXPECT_EQ(choice->form, c.form) << c.what;
    EXPECT_EQ(choice->index_member, c.index_member) << c.what;
    EXPECT_EQ(choice->member_prefix, c.prefix) << c.what;
    // The embedded archive has exactly one member, so the name together with a count of 1 tells it
    // from an outer package that holds other members too.
    bool inner_seen = std::find(choice->package.member_names->begin(), choice->package.member_names->end(),
                                "Index/Document.iwa") != choice->package.member_names->end() &&
                      choice->package.member_names->size() == 1;
    // An implication: a row marked replaced must show the embedded archive's names. For the other
    // rows both sides are false.
    EXPECT_EQ(inner_seen && c.replaced, c.replaced) << c.what;
    // Only Keynote keeps the outer package next to the embedded one. Pages also switches to the
    // embedded archive, as the second row shows, but leaves outer empty.
    EXPECT_EQ(choice->outer.has_value(), c.replaced && c.format == InputFormat::key) << c.what;
  }
}

TEST(IworkPackage, UnreadableIndexZipLeavesTheOuterPackage) {
  std::string inner = ptest::make_zip_of({{"Index/Document.iwa", document_iwa()}});
  // The declared checksum 1234 does not match the data, so the embedded archive is intact but
  // reading the member fails. That differs from a member that reads well and turns out not to be a
  // ZIP, which has its own message. Pages goes on with the outer package and finds no form there.
  std::string zip = ptest::make_zip({{.name = "Index.zip", .data = inner, .crc = 1234u}});
  EXPECT_EQ(convert_error(zip, InputFormat::pages),
            "parse error: iwork: a ZIP archive, but not a Pages document — it has neither an Index/ directory nor an "
            "index.xml");
  // Keynote names the member it could not read.
  EXPECT_EQ(convert_error(zip, InputFormat::key), "parse error: iwork: could not read 'Index.zip'");
}

TEST(IworkGunzip, DecodesUnderTheLimit) {
  auto out = gunzip_limited(ptest::gzip_member("<doc/>"), 100, "index.xml.gz");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "<doc/>");
  // The limit is inclusive: 100 bytes under a limit of 100 pass, and the first row below fails
  // with 101.
  auto exact = gunzip_limited(ptest::gzip_member(std::string(100, 'a')), 100, "index.xml.gz");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 100u);

  struct Case {
    const char* what;
    std::string bytes;
    uint64_t limit;
    std::string error;
  };
  // A gzip member ends in eight bytes of checksum and length. Cutting six leaves the compressed
  // data whole and the trailer incomplete, so the row shows that text which could be fully
  // expanded is still refused without its trailer.
  std::string good = ptest::gzip_member("<doc>some text</doc>");
  const std::vector<Case> cases = {
      {"one byte too many", ptest::gzip_member(std::string(101, 'a')), 100,
       "parse error: iwork: 'index.xml.gz' expands beyond the 100 byte limit"},
      {"not gzip", "plain text", 100, "parse error: iwork: could not decompress 'index.xml.gz'"},
      {"cut short", good.substr(0, good.size() - 6), 100, "parse error: iwork: could not decompress 'index.xml.gz'"},
  };
  for (const auto& c : cases) {
    auto r = gunzip_limited(c.bytes, c.limit, "index.xml.gz");
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(display(r.error()), c.error) << c.what;
  }
}

TEST(IworkGunzip, SpacesOneBytePastTheDefaultLimit) {
  // 100 × 1024 × 1024 is 104857600, and the input expands to one byte more. The message prints the
  // limit in full, without grouping digits.
  auto r = gunzip_limited(ptest::gzip_member(std::string(104'857'601, ' ')), 104'857'600, "index.xml.gz");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(display(r.error()), "parse error: iwork: 'index.xml.gz' expands beyond the 104857600 byte limit");
}

}  // namespace
