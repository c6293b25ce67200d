/*
 * Checks conversion from input bytes or a path to a finished document or an error. The tests call
 * convert_entry with a source that has a declared format, or convert_file, which also reads the
 * path and sniffs the format when none is declared. Two converters are used: kReadersOnly has no
 * stages, and the one from with_pipeline_stand_in answers PDF input with a fixed page. Plug-in
 * readers are added through the options, and the tests look at error texts, warnings, progress
 * events and metadata.
 */
#include <gtest/gtest.h>

#include "test_util.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/registry.h"
#include "vellith/converter.h"
#include "vellith/metadata.h"

using namespace vellith;

namespace {
// What a conversion reported while running. final_status stays empty until a document_completed
// event arrives, so a missing event shows as a failed comparison.
struct Events {
  std::vector<std::string> words;
  std::optional<ConversionStatus> final_status;
};

// The callback keeps a reference to ev, so ev must outlive each conversion run with the returned
// options.
ConvertOptions recording_options(Events& ev) {
  return add_progress_callback(default_convert_options(), make_progress_callback([&ev](const ProgressUpdate& u) {
                                 ev.words.emplace_back(progress_event_word(u.event));
                                 // get_if gives null for other kinds of event; only the completion
                                 // event carries a status.
                                 if (auto* d = std::get_if<progress::DocumentCompleted>(&u.event))
                                   ev.final_status = d->status;
                               }));
}

// Wraps a function as a plug-in reader for the given extensions. The functions passed in often
// capture counters of the test by reference, so the options holding them must not be used after
// the test ends.
RegisteredBackend backend_for(std::vector<std::string> ext,
                              std::function<ReaderOutcome(const ConvertSource&)> convert) {
  RegisteredBackend b;
  b.extensions = std::move(ext);
  b.convert = std::make_shared<const std::function<ReaderOutcome(const ConvertSource&)>>(std::move(convert));
  return b;
}

// Begins with the PDF signature, so the content is recognised as PDF whatever name or format it is
// given. It is no ZIP either, which makes the docx reader fail on it.
const std::string kPdf = "%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

// The built-in readers alone, as a program that links no stage has them.
const Converter kReadersOnly;

// A converter made with a stand-in for the PDF pipeline, which lives above this library.
Converter with_pipeline_stand_in() {
  ConverterStages st;
  // The route never parses the PDF. It returns a single fixed paragraph, so a document with "page
  // text" proves that the conversion went through this stage.
  st.pipeline_route = [](const ConvertOptions&, const ConvertSource& s, ProgressReporter&,
                         InputFormat) -> std::expected<PdfRun, InnerError> {
    // Lets a test choose the encryption failure by putting this word into the bytes. The second
    // field of InnerError is the flag that is_encryption_error looks for; the text alone does not
    // count.
    if (s.data().find("ENCRYPTED") != std::string_view::npos)
      return std::unexpected(InnerError{"pdf: the PDF is encrypted: a password is required", true});
    PdfRun run;
    run.document = new_document(s.name);
    push_node(run.document, node::Paragraph{"page text"});
    return run;
  };
  return Converter(std::move(st));
}

// GoogleTest makes a new fixture object for each test, so each one gets its own converter.
struct PipelineStage : testing::Test {
  const Converter converter = with_pipeline_stand_in();
};
}  // namespace

// The bytes are PDF and PDF is allowed, but the declared docx is not, and the declared format is
// what the check uses. Had the docx reader run, the error would be "docx: bad zip".
TEST(ConvertEntry, DisallowedFormatFailsBeforeAnyReader) {
  Events ev;
  ConvertOptions o = recording_options(ev);
  o.allowed_formats = std::set<InputFormat>{InputFormat::pdf};
  auto r = convert_entry(kReadersOnly, o, from_bytes("a.docx", InputFormat::docx, kPdf));
  ASSERT_FALSE(r);
  EXPECT_EQ(display(r.error()), "no backend implemented yet for format 'docx'");
  // Even a conversion refused at the start reports both its start and its end, so a listener is
  // never left with an open document.
  EXPECT_EQ(ev.words, (std::vector<std::string>{"document_started", "document_completed"}));
  EXPECT_EQ(ev.final_status, ConversionStatus::failure);
}

// A format that has no reader in this tree yet; none once every format has one.
std::optional<InputFormat> unbuilt_format() {
  // Casting each integer relies on the enumerators running from 0 to kInputFormatCount - 1 without
  // gaps.
  for (int i = 0; i < kInputFormatCount; ++i) {
    auto f = static_cast<InputFormat>(i);
    if (!find_backend(f)) return f;
  }
  return std::nullopt;
}

TEST(ConvertEntry, UnbuiltReaderAnswersNoBackendAndKeepsTheFirstError) {
  // A format without a row in the table, while one is left; and always a format whose row hands
  // the source to a stage this converter lacks (the built-in readers alone have no picture
  // pipeline), which answers the same way.
  std::vector<InputFormat> readerless = {InputFormat::image};
  // With every format built, the list holds only the image format, so the loop below always has at
  // least one case to check.
  if (auto unbuilt = unbuilt_format()) readerless.push_back(*unbuilt);
  for (InputFormat f : readerless) {
    const std::string name(input_format_name(f));
    // Adds the format name to each failure in the loop, which otherwise would not show which
    // format was meant.
    SCOPED_TRACE(name);
    const std::string no_backend = "no backend implemented yet for format '" + name + "'";
    // Declared without a reader, content PDF, and no PDF pipeline linked: the first error stands.
    auto r = convert_entry(kReadersOnly, default_convert_options(), from_bytes("a." + name, f, kPdf));
    ASSERT_FALSE(r);
    EXPECT_EQ(display(r.error()), no_backend);
    // Plain words sniff as no format that could rescue the conversion, so the answer is the same
    // as for PDF content.
    auto u = convert_entry(kReadersOnly, default_convert_options(), from_bytes("x." + name, f, "plain words"));
    ASSERT_FALSE(u);
    EXPECT_EQ(display(u.error()), no_backend);
  }
  // With a reader for the declared format, its own error is the first one.
  auto d = convert_entry(kReadersOnly, default_convert_options(), from_bytes("a.docx", InputFormat::docx, kPdf));
  ASSERT_FALSE(d);
  EXPECT_EQ(display(d.error()), "docx: bad zip");
  // The rtf reader exists and refuses the text for its missing header; that message is kept, not
  // replaced by one about an unknown format.
  auto t = convert_entry(kReadersOnly, default_convert_options(), from_bytes("x.rtf", InputFormat::rtf, "plain words"));
  ASSERT_FALSE(t);
  EXPECT_EQ(display(t.error()), "parse error: rtf: missing {\\rtf header");
}

TEST_F(PipelineStage, WrongDeclaredFormatIsConvertedAsItsContent) {
  // The warning goes to standard error, so the capture has to start before the conversion and be
  // collected right after it.
  testing::internal::CaptureStderr();
  auto r = convert_entry(converter, default_convert_options(), from_bytes("report.pdf", InputFormat::docx, kPdf));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << display(r.error());
  // The result names the format that was really read, pdf, and not the declared docx. The detour
  // costs a printed warning but does not lower the status.
  EXPECT_EQ(r->input_format, InputFormat::pdf);
  EXPECT_EQ(r->status, ConversionStatus::success);
  EXPECT_EQ(err, "vellith: warning: report.pdf: not a valid docx file; converted as pdf (its content)\n");

  // Not when the sniffed format is outside the allowed set.
  ConvertOptions only_docx = default_convert_options();
  // The content is still PDF, but the allowed set holds only docx, so no second attempt is made
  // and the docx reader's own error is returned.
  only_docx.allowed_formats = std::set<InputFormat>{InputFormat::docx};
  auto refused = convert_entry(converter, only_docx, from_bytes("report.pdf", InputFormat::docx, kPdf));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()), "docx: bad zip");
}

// The xlsx reader fails first, then the content is tried as PDF and fails as encrypted. Normally
// the first error stands; here the second replaces it, because it tells the user that a password
// is needed.
TEST_F(PipelineStage, EncryptionErrorOfTheSecondAttemptNamesTheCause) {
  auto r =
      convert_entry(converter, default_convert_options(), from_bytes("s.xlsx", InputFormat::xlsx, kPdf + "ENCRYPTED"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_encryption_error(r.error()));
  EXPECT_EQ(display(r.error()), "parse error: pdf: the PDF is encrypted: a password is required");
}

TEST(ConvertEntry, RegisteredBackendIsTriedFirstAndGetsThePasses) {
  int calls = 0;
  ConvertOptions o = default_convert_options();
  // The extension is registered in capitals and the file is named "m.docx", so the match ignores
  // letter case.
  o.registered_backends->push_back(backend_for({"DOCX"}, [&](const ConvertSource& s) -> ReaderOutcome {
    ++calls;
    return new_document(s.name);
  }));
  // The spaces around the title and the mixed separators in the creator are deliberate: the title
  // is trimmed, and "Ann; Bob, Cy" is split at both the semicolon and the comma.
  const std::string core =
      "<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
      "metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title> Notes </dc:title>"
      "<dc:creator>Ann; Bob, Cy</dc:creator></cp:coreProperties>";
  // The plug-in returns an empty document, so title and authors can only come from the pass that
  // reads docProps/core.xml afterwards. One call shows that the built-in docx reader's format was
  // handed to the plug-in exactly once.
  auto r = convert_entry(kReadersOnly, o,
                         from_bytes("m.docx", InputFormat::docx,
                                    vtest::make_zip({{"word/document.xml", "<w/>"}, {"docProps/core.xml", core}})));
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r->document.metadata.title, "Notes");
  EXPECT_EQ(r->document.metadata.authors, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
}

// The content would sniff as PDF, but an error from a plug-in that claimed the file is final: its
// text comes back unchanged and the function runs once.
TEST(ConvertEntry, FailingRegisteredBackendIsNotRetriedBySniffing) {
  ConvertOptions o = default_convert_options();
  int calls = 0;
  o.registered_backends->push_back(backend_for({"pdf"}, [&](const ConvertSource&) -> ReaderOutcome {
    ++calls;
    return std::unexpected(ConvertError::message("plug-in says no"));
  }));
  auto r = convert_entry(kReadersOnly, o, from_bytes("a.pdf", InputFormat::plugin, kPdf));
  ASSERT_FALSE(r);
  EXPECT_EQ(display(r.error()), "plug-in says no");
  EXPECT_EQ(calls, 1);
}

// A reader that returns a document with warnings has not failed, yet the status drops from success
// to partial_success.
TEST(ConvertEntry, ReaderWarningsMakePartialSuccess) {
  ConvertOptions o = default_convert_options();
  o.registered_backends->push_back(backend_for({"w"}, [](const ConvertSource& s) -> ReaderOutcome {
    VellithDocument d = new_document(s.name);
    // The second field of DocWarning holds either a module name or a page number. The text
    // "tables" becomes the module of the reported warning, while the number 4 becomes its page,
    // with "page" as the module.
    d.warnings.push_back(DocWarning{"cell skipped", std::string("tables")});
    d.warnings.push_back(DocWarning{"page damaged", uint64_t{4}});
    return d;
  }));
  auto r = convert_entry(kReadersOnly, o, from_bytes("a.w", InputFormat::plugin, "x"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, ConversionStatus::partial_success);
  ASSERT_EQ(r->warnings.size(), 2u);
  EXPECT_EQ(r->warnings[0].component, "document_backend");
  EXPECT_EQ(r->warnings[0].module, "tables");
  EXPECT_EQ(r->warnings[1].module, "page");
  EXPECT_EQ(r->warnings[1].page, 4u);
  EXPECT_EQ(r->input_format, InputFormat::plugin);
}

TEST(ConvertEntry, EncodingAndInlineMarkerSwitch) {
  ConvertOptions o = default_convert_options();
  // The encoding in the options is only a default: the first source has none and gets
  // windows-1252, the second brings koi8-r and keeps it.
  o.default_encoding = "windows-1252";
  o.inline_markers = true;
  std::vector<std::optional<std::string>> seen;
  std::vector<bool> switch_seen;
  o.registered_backends->push_back(backend_for({"t"}, [&](const ConvertSource& s) -> ReaderOutcome {
    seen.push_back(s.encoding);
    // Reads the switch from inside the reader, the only moment at which the value set by the
    // options can be observed.
    switch_seen.push_back(inline_markers_enabled());
    return new_document(s.name);
  }));
  // Sets the switch to a known state first. The last check finds it off again, so a conversion
  // must restore it and not leave its own setting behind for later ones.
  set_inline_markers_enabled(false);
  ASSERT_TRUE(convert_entry(kReadersOnly, o, from_bytes("a.t", InputFormat::plugin, "x")));
  ConvertSource own = from_bytes("b.t", InputFormat::plugin, "x");
  own.encoding = "koi8-r";
  ASSERT_TRUE(convert_entry(kReadersOnly, o, own));
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"windows-1252", "koi8-r"}));
  EXPECT_EQ(switch_seen, (std::vector<bool>{true, true}));
  EXPECT_FALSE(inline_markers_enabled());
}

TEST(ConvertEntry, RoutesWithoutReaders) {
  // Audio has a route but no stage behind it in this converter, so the error says what is not
  // built in rather than calling the format unknown.
  auto audio = convert_entry(kReadersOnly, default_convert_options(), from_bytes("a.mp3", InputFormat::audio, "ID3"));
  ASSERT_FALSE(audio);
  EXPECT_EQ(display(audio.error()),
            "parse error: audio conversion is not compiled in (speech recognition must be built into the program)");
  // No plug-in is registered in these options, so the format "plugin" has nobody to go to; the
  // hint names the file so that the user can see which extension was not claimed.
  auto plugin = convert_entry(kReadersOnly, default_convert_options(), from_bytes("x.zed", InputFormat::plugin, "zed"));
  ASSERT_FALSE(plugin);
  EXPECT_EQ(display(plugin.error()),
            "could not determine input format (hint: 'x.zed' was loaded for a registered backend, but none "
            "registered on this converter claims it)");
}

// XML that no reader recognises is kept as text instead of being refused. The warning is part of
// the behaviour and is compared in full, down to the ".xml" that the name "settings" gains there.
TEST(ConvertEntry, XmlOfNoKnownDialectBecomesOneCodeBlock) {
  testing::internal::CaptureStderr();
  auto r = convert_entry(kReadersOnly, default_convert_options(),
                         from_bytes("settings", InputFormat::xml, "<?xml version=\"1.0\"?><settings a=\"1\"/>\n"));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(err,
            "warning: settings.xml: XML matching none of the dialects vellith reads (JATS, USPTO, XBRL, DocLang) "
            "\xE2\x80\x94 kept as one xml code block\n");
  ASSERT_EQ(r->document.nodes.size(), 1u);
  const auto* code = r->document.nodes[0].get<node::CodeBlock>();
  ASSERT_TRUE(code);
  EXPECT_EQ(code->language, "xml");
  // The text is stored with Markdown escapes, so it is unescaped before comparing. The final
  // newline of the input is gone.
  EXPECT_EQ(unescape_markdown_text(code->text), "<?xml version=\"1.0\"?><settings a=\"1\"/>");

  testing::internal::CaptureStderr();
  auto blank = convert_entry(kReadersOnly, default_convert_options(), from_bytes("e.xml", InputFormat::xml, "  \n"));
  // The result is not needed, but the call is: GoogleTest allows one capture of standard error at
  // a time, and the next CaptureStderr would abort if this one were still open.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(blank);
  // Input of white space only succeeds with an empty document rather than an empty code block.
  EXPECT_TRUE(blank->document.nodes.empty());

  // A root the feed reader knows but that holds no channel is handed back to the XML fallback.
  testing::internal::CaptureStderr();
  auto feed = convert_entry(kReadersOnly, default_convert_options(), from_bytes("f.xml", InputFormat::xml, "<rss/>"));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(feed) << display(feed.error());
  ASSERT_EQ(feed->document.nodes.size(), 1u);
  // The element is well-formed but has no feed in it, so success with one code block shows that
  // the feed reader's refusal did not become the final error.
  EXPECT_TRUE(feed->document.nodes[0].get<node::CodeBlock>());
}

TEST(ConvertErrors, DisplayTexts) {
  // The context "pdf" is put in front only when the message does not already begin with it,
  // otherwise the text would read "pdf: pdf: ...". The next two checks show the prefix added to
  // "broken xref" and left out for an empty context.
  EXPECT_EQ(display(ConvertError::with_context("pdf", InnerError{"pdf: the PDF is encrypted: a password is required"})),
            "parse error: pdf: the PDF is encrypted: a password is required");
  EXPECT_EQ(display(ConvertError::with_context("pdf", InnerError{"broken xref"})), "parse error: pdf: broken xref");
  EXPECT_EQ(display(ConvertError::with_context("", InnerError{"broken xref"})), "parse error: broken xref");
  EXPECT_EQ(display(ConvertError::io("no such file")), "i/o error: no such file");
  EXPECT_EQ(display(ConvertError::unsupported_option("x")), "unsupported option: x");
  EXPECT_EQ(display(ConvertError::timeout("y")), "document timeout: y");
  // The flag sits one level down: the outer cause has it unset and points to this one.
  // is_encryption_error therefore has to follow the whole chain of causes.
  auto chained = std::make_shared<const InnerError>(InnerError{"encrypted", true});
  EXPECT_TRUE(is_encryption_error(
      ConvertError::io("read", std::make_shared<const InnerError>(InnerError{"x", false, chained}))));
  // The word "encrypted" in a message is not enough; only the flag counts.
  EXPECT_FALSE(is_encryption_error(ConvertError::message("encrypted")));
}

TEST(ConvertHelpers, TimeoutTextAndCodeBlocks) {
  PdfRun run;
  run.timed_out = true;
  // The limit is printed in seconds with three decimals, so 900 whole seconds and a zero remainder
  // read "900.000s".
  run.limit = TimeLimit{900, 0};
  run.pages_done = 3;
  run.pages_in_run = 10;
  EXPECT_EQ(timeout_warning_text(run).value(),
            "document timeout of 900.000s exceeded after 3 of 10 pages; the output holds the pages processed");
  // The limit and page counts stay set, yet no text is produced: the flag alone decides.
  run.timed_out = false;
  EXPECT_FALSE(timeout_warning_text(run));

  // One trailing newline is dropped, not all of them: "x = 1\n\n" becomes "x = 1\n". Text of white
  // space only makes no block.
  VellithDocument d = code_block_document("m.py", "python", "x = 1\n\n");
  ASSERT_EQ(d.nodes.size(), 1u);
  EXPECT_EQ(d.nodes[0].get<node::CodeBlock>()->text, "x = 1\n");
  EXPECT_TRUE(code_block_document("e.py", "python", " \n").nodes.empty());
}

// These settings are not used by the text reader itself; the test checks that they are copied from
// the options onto the finished document, where an exporter can find them.
TEST(ConvertEntry, BasicDocumentSettingsFollowTheOptions) {
  ConvertOptions o = default_convert_options();
  o.reader_switches.markdown = true;
  o.reader_switches.metadata_in_json = 1;
  o.markdown_export_text = "exported";
  auto r = convert_entry(kReadersOnly, o, from_bytes("n.txt", InputFormat::text, "hello"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->document.markdown.enabled);
  EXPECT_TRUE(r->document.include_metadata);
  EXPECT_EQ(r->document.markdown.text, "exported");
}

TEST(ConvertFile, ReadsThePathNamesTheDocumentAndSniffsWhenNothingIsDeclared) {
  vtest::TempDir dir;
  // No format is passed along with this path, so text has to be worked out from the file.
  auto notes = dir.write("notes.txt", "first words\n");
  auto r = convert_file(kReadersOnly, file_at(notes), default_convert_options());
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(r->input_name, "notes.txt");
  EXPECT_EQ(r->document.name, "notes.txt");
  EXPECT_EQ(r->input_format, InputFormat::text);

  // A declared format decides the first attempt; XML that sniffs as nothing else stays XML.
  auto xml = dir.write("plain", "<?xml version=\"1.0\"?><settings/>\n");
  testing::internal::CaptureStderr();
  // The file has no extension, so the declared format is what sends it to the XML reader.
  auto declared = convert_file(kReadersOnly, file_at(xml, InputFormat::xml), default_convert_options());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(declared) << display(declared.error());
  EXPECT_EQ(declared->input_format, InputFormat::xml);
  ASSERT_EQ(declared->document.nodes.size(), 1u);
  EXPECT_TRUE(declared->document.nodes[0].get<node::CodeBlock>());
}

// The message joins the path with the system's error text, so the expected strings depend on the
// platform's wording.
TEST(ConvertFile, AReadFailureIsAnIoErrorNamingThePath) {
  vtest::TempDir dir;
  auto missing = dir.path() / "absent.pdf";
  auto r = convert_file(kReadersOnly, file_at(missing), default_convert_options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ConvertErrorKind::Io);
  EXPECT_EQ(display(r.error()), "i/o error: " + missing.string() + ": No such file or directory");
  // On Linux a directory can be opened for reading, and the failure comes only with the read
  // itself. It must still end as an i/o error and not as an empty document.
  auto folder = convert_file(kReadersOnly, file_at(dir.path()), default_convert_options());
  ASSERT_FALSE(folder);
  EXPECT_EQ(display(folder.error()), "i/o error: " + dir.path().string() + ": Is a directory");
}

TEST(ConvertFile, BytesKeepTheirNameAndDeclaredFormat) {
  // The converter is a temporary, which is enough because the result is looked at only through its
  // own document.
  auto r = convert_file(with_pipeline_stand_in(), file_bytes("paper.pdf", kPdf, InputFormat::pdf),
                        default_convert_options());
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(r->input_name, "paper.pdf");
  EXPECT_EQ(r->input_format, InputFormat::pdf);
  ASSERT_EQ(r->document.nodes.size(), 1u);
  // This paragraph is the one the pipeline route adds, so the declared PDF did reach that stage.
  EXPECT_EQ(r->document.nodes[0].get<node::Paragraph>()->text, "page text");
}

TEST(ConverterStagesTable, EachConverterSeesOnlyTheStagesItWasMadeWith) {
  const Converter with_pipeline = with_pipeline_stand_in();
  auto pdf = file_bytes("a.pdf", kPdf, InputFormat::pdf);
  ASSERT_TRUE(convert_file(with_pipeline, pdf, default_convert_options()));
  // The same input and options succeed with one converter and fail with the other, in the same
  // process, so stages belong to a converter and are not registered globally.
  auto without = convert_file(kReadersOnly, pdf, default_convert_options());
  ASSERT_FALSE(without);
  EXPECT_EQ(display(without.error()), "no backend implemented yet for format 'pdf'");
  // Copies share the table.
  Converter copy = with_pipeline;
  // Compares addresses, not contents: a copy must point at the very same table.
  EXPECT_EQ(&copy.stages(), &with_pipeline.stages());
  EXPECT_TRUE(convert_file(copy, pdf, default_convert_options()));
}

TEST(ConverterStagesTable, MetadataPassReadsThePdfInfoThroughTheStage) {
  // This route returns a document without pages or metadata, so whatever title and authors the
  // result has must come from document_info.
  ConverterStages st = [] {
    ConverterStages s;
    s.pipeline_route = [](const ConvertOptions&, const ConvertSource& src, ProgressReporter&,
                          InputFormat) -> std::expected<PdfRun, InnerError> {
      PdfRun run;
      run.document = new_document(src.name);
      return run;
    };
    return s;
  }();
  // Filled from inside the stage by reference. It starts empty, so the later comparison also fails
  // if the stage is never called.
  std::optional<std::string> password_seen;
  st.document_info = [&](std::string_view, const std::optional<std::string>& password) {
    password_seen = password;
    // The stage hands back raw key and value pairs; splitting "Ann; Bob" into two authors is left
    // to the metadata pass.
    return std::vector<std::pair<std::string, std::string>>{{"Title", "A Study"}, {"Author", "Ann; Bob"}};
  };
  ConvertOptions o = default_convert_options();
  o.password = "pw";
  auto r = convert_file(Converter(std::move(st)), file_bytes("s.pdf", kPdf, InputFormat::pdf), o);
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(r->document.metadata.title, "A Study");
  EXPECT_EQ(r->document.metadata.authors, (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(password_seen, "pw");
  // Without the stage the PDF has no metadata to give.
  EXPECT_TRUE(extract_metadata(from_bytes("s.pdf", InputFormat::pdf, kPdf), std::nullopt).empty());
}

TEST(ConvertFile, UndeclaredOlderWordProcessorFilesReachTheirReaders) {
  // Builds an input with a name and bytes but leaves its format unset, so each case below depends
  // on recognition from name and content.
  auto undeclared = [](std::string name, std::string bytes) {
    FileInput in;
    in.name = std::move(name);
    in.bytes = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
    return in;
  };
  // Word for Macintosh: a 128-byte header whose text ends at the big-endian offset at 14.
  const std::string body = "Dear reader\rA second paragraph\r";
  // The name "memo" has no extension, so this file can be recognised only by its content.
  std::string word_mac(128, '\0');
  word_mac[0] = '\xFE';
  word_mac[1] = '\x32';
  // The body has 31 bytes, so the text ends at 128 + 31 = 159.
  const auto end = static_cast<uint32_t>(128 + body.size());
  // The offset is a four-byte field at 14 to 17, highest byte first. Bytes 14 and 15 stay zero,
  // and 159 is stored as 0 here and 0x9F in the next byte. Changing the body needs no edit, as
  // long as the end fits in these two bytes.
  word_mac[16] = static_cast<char>(end >> 8);
  word_mac[17] = static_cast<char>(end & 0xFF);
  word_mac += body;
  // A ClarisWorks 5 spreadsheet: kind byte 2 at 268 and no text zone.
  std::string sheet(400, '\0');
  sheet[0] = 5;
  // Replaces four bytes with four, so the string keeps its length and the position 268 below stays
  // right.
  sheet.replace(4, 4, "BOBO");
  sheet[268] = 2;
  // The format is compared only when the conversion is meant to succeed; for the failing rows the
  // reader's name at the start of the error shows which reader was reached.
  struct Case {
    std::string name, bytes;
    InputFormat format;       // on success
    std::string error_start;  // empty: the conversion succeeds
  };
  const std::vector<Case> cases = {
      {"memo", word_mac, InputFormat::mac_wp, ""},
      {"sheet.cwk", sheet, InputFormat::mac_wp,
       "parse error: mac_wp: a spreadsheet in ClarisWorks with no text zone \u2014 only its text is read"},
      {"report.wpd", "\xFFWPC" + std::string(12, '\0'), InputFormat::wordperfect, "parse error: wpd: "},
      {"hello.hwp", "hello", InputFormat::hwp, "parse error: hwp: neither an HWP 5 compound file nor an HWPX package"},
      {"one.wps", "x", InputFormat::works,
       "parse error: wps: not a Microsoft Works document (no Works header or OLE container)"},
      {"letter.txt", "plain words", InputFormat::text, ""},
  };
  // The failing rows are as useful as the good ones: a damaged file must reach the reader for its
  // kind and get that reader's message, not a general complaint about an unknown format.
  for (const auto& c : cases) {
    auto r = convert_file(kReadersOnly, undeclared(c.name, c.bytes), default_convert_options());
    if (c.error_start.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << display(r.error());
      // Comparing names instead of enumerators makes a failure print readable words.
      EXPECT_EQ(input_format_name(r->input_format), input_format_name(c.format)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only the start is compared, so a row can leave open the detail after the prefix, as the
      // "wpd" row does.
      EXPECT_TRUE(display(r.error()).starts_with(c.error_start)) << c.name << ": " << display(r.error());
    }
  }
  // Converts the first case again to look at its content, which the loop does not do.
  auto memo = convert_file(kReadersOnly, undeclared("memo", word_mac), default_convert_options());
  ASSERT_TRUE(memo);
  std::string text;
  // Joins the paragraphs with a bar after each, so wrong splits show in one string. Each carriage
  // return of the body ends a paragraph, and the last one adds no empty paragraph.
  for (const auto& n : memo->document.nodes)
    if (auto* p = n.get<node::Paragraph>()) text += p->text + "|";
  EXPECT_EQ(text, "Dear reader|A second paragraph|");
}
