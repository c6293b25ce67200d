// Redaction detectors and the rewriting of texts, runs and nodes, on small texts.
#include <gtest/gtest.h>

#include "vellith/redact/detectors.h"
#include "vellith/redact/nodes.h"
#include "vellith/redact/pass.h"
#include "vellith/redact/texts.h"

using namespace vellith;
using namespace vellith::redact;

namespace {
PatternDetector detector(DetectorOptions o = {}) {
  auto d = compile_redact_patterns(o);
  EXPECT_TRUE(d) << (d ? "" : d.error());
  return std::move(*d);
}

// "LABEL:covered" for each span the detector reports, in its order.
std::vector<std::string> found(const PatternDetector& d, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& s : builtin_pii_detectors(d, text))
    out.push_back((s.label ? *s.label : std::string(entity_label(s.entity))) + ":" +
                  std::string(text.substr(s.start, s.end - s.start)));
  return out;
}

std::string redacted(RedactionContext& c, std::string text) {
  redact_text(c, text);
  return text;
}
}  // namespace

TEST(RedactionDetectors, EachBuiltInDetector) {
  const PatternDetector d = detector();
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V want;
  } cases[] = {
      {"see https://bob:s3cret@example.com/x", V{"CREDENTIALS:bob:s3cret"}},
      {"mail jane.doe@example.org.", V{"EMAIL:jane.doe@example.org"}},
      {"mail \\_x\\_y@example.org", V{"EMAIL:_x\\_y@example.org"}},
      {"card 4111 1111 1111 1111 ok", V{"CREDIT_CARD:4111 1111 1111 1111"}},
      // Not a card (grouped 3, 4, 4, 5); its first eleven digits read as a phone number.
      {"card 411 1111 1111 11111 no", V{"PHONE:411 1111 1111"}},
      {"card 4111 1111 1111 1111 2222 no", V{}},
      {"card 4111 1111 1111 1112 bad luhn", V{}},
      {"pay DE89 3704 0044 0532 0130 00 now", V{"IBAN:DE89 3704 0044 0532 0130 00"}},
      {"pay de89 3704 0044 0532 0130 00 now", V{}},
      {"pay DE88 3704 0044 0532 0130 00 now", V{}},
      {"pay QQ89 3704 0044 0532 0130 00 now", V{}},
      {"host 192.168.1.20 up", V{"IP:192.168.1.20"}},
      {"version v1.2.3.4 and 1.2.3.4. and .1.2.3.4", V{}},
      {"ipv6 2001:db8::1 here", V{"IP:2001:db8::1"}},
      {"ssn 123-45-6789 here", V{"NATIONAL_ID:123-45-6789"}},
      {"section 123-45-6789 applies", V{}},
      {"\xC2\xA7 123-45-6789 applies", V{}},
      {"ssn 666-45-6789 and 123-00-6789", V{}},
      {"nino AB123456C here", V{"NATIONAL_ID:AB123456C"}},
      {"nino GB123456C here", V{}},
      {"id 2345 6789 0124 here", V{"NATIONAL_ID:2345 6789 0124"}},  // Verhoeff-valid
      {"id 2345 6789 0125 here", V{}},
      {"id 2345 6789-0124 here", V{}},  // mixed separators
      {"call +14155552671 now", V{"PHONE:+14155552671"}},
      {"dated 2024-01-15 and 15.01.2024", V{}},
      {"number 555 1234 alone", V{}},
      {"phone: 555 1234", V{"PHONE:555 1234"}},
      {"office (415) 555-2671", V{"PHONE:(415) 555-2671"}},
      {"", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(d, c.text), c.want) << c.text;
}

TEST(RedactionDetectors, CredentialsDisabledTurnIntoAnAddress) {
  DetectorOptions o;
  o.entities = {RedactionEntity::Email};
  auto d = detector(o);
  EXPECT_EQ(found(d, "see https://bob:s3cret@example.com/x"), (std::vector<std::string>{"EMAIL:s3cret@example.com"}));
  // Only the e-mail detector runs; custom patterns and terms still do.
  o.terms = {"Acme Corp"};
  o.patterns = {{" case-id ", "CASE-(\\d+)"}};
  d = detector(o);
  EXPECT_EQ(found(d, "acme corp filed CASE-42 from 192.168.1.1"),
            (std::vector<std::string>{"CASE_ID:42", "REDACTED:acme corp"}));
}

TEST(RedactionDetectors, AllowListAndCompileErrors) {
  DetectorOptions o;
  o.allow_terms = {"  INFO@Example.org "};
  o.allow_patterns = {"[a-z]+@test\\.org"};
  auto d = detector(o);
  EXPECT_EQ(found(d, "info@example.org x@test.org y@other.org"), (std::vector<std::string>{"EMAIL:y@other.org"}));
  EXPECT_TRUE(redact_allows(d.allow, "Info@Example.ORG"));
  EXPECT_FALSE(redact_allows(d.allow, "ax@test.orgz"));

  DetectorOptions bad;
  bad.patterns = {{"my \"label\"", "(unclosed"}};
  auto e = compile_redact_patterns(bad);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("redact pattern \"my \\\"label\\\"\": ")) << e.error();
  DetectorOptions bad_allow;
  bad_allow.allow_patterns = {" [z "};
  auto a = compile_allow_patterns(bad_allow);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().starts_with("redact allow pattern \"[z\": ")) << a.error();
}

TEST(RedactionDetectors, ChecksumsAndTextTests) {
  EXPECT_TRUE(iban_is_valid("GB82WEST12345698765432"));
  EXPECT_FALSE(iban_is_valid("GB82WEST1234569876543"));
  EXPECT_FALSE(iban_is_valid("gb82WEST12345698765432"));
  EXPECT_TRUE(verhoeff_is_valid("2363"));
  EXPECT_FALSE(verhoeff_is_valid("2364"));
  EXPECT_FALSE(verhoeff_is_valid(""));
  EXPECT_TRUE(luhn_is_valid("79927398713"));
  EXPECT_FALSE(luhn_is_valid("0"));
  EXPECT_EQ(remove_spaces("a b\tc"), "ab\tc");
  EXPECT_EQ(digits_only("+1 (415) 555"), "1415555");
  EXPECT_EQ(digit_run_lengths("12-345 x6"), (std::vector<size_t>{2, 3, 1}));
  EXPECT_TRUE(digit_run_lengths("none").empty());
  EXPECT_TRUE(is_standalone_match("a 123 b", 2, 5));
  EXPECT_FALSE(is_standalone_match("a123 b", 1, 4));
  EXPECT_FALSE(
      is_standalone_match("\xC3\xA9"
                          "123",
                          2, 5));  // a letter beyond ASCII counts
  EXPECT_FALSE(is_standalone_match("7(415)", 1, 6));
  EXPECT_TRUE(is_standalone_match("a(415)", 1, 6));
  EXPECT_TRUE(is_standalone_match("**123**", 2, 5));  // inline markers are neither letter nor digit
}

TEST(RedactionDetectors, HostilePatternsEndAsNoMatch) {
  DetectorOptions o;
  o.patterns = {{"x", "(a|aa)+$"}};
  auto d = detector(o);
  std::string text(1 << 20, 'a');
  text += '!';
  testing::internal::CaptureStderr();
  EXPECT_TRUE(builtin_pii_detectors(d, text).empty());
  EXPECT_TRUE(builtin_pii_detectors(d, text).empty());
  const std::string err = testing::internal::GetCapturedStderr();
  // No match, and one warning for the pass however often the limit is met.
  EXPECT_EQ(err, "vellith: redact pattern \"X\" reached the match limit; the rest of the text counts as no match\n");
  // A pattern that merely fails to match says nothing.
  o.patterns = {{"y", "b+"}};
  auto quiet = detector(o);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(builtin_pii_detectors(quiet, text).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RedactionTexts, SpansAreOrderedAndTheLongerWins) {
  PatternDetector d =
      detector(DetectorOptions{{}, {{"A", "abc"}, {"B", "abcdef"}, {"C", "cdefghi"}, {"D", "hijklm"}}, {}, {}, {}});
  RedactionContext c;
  c.detector = &d;
  // "abcdef" beats "abc" (same start, longer); "cdefghi" starts inside it and is strictly
  // longer, so it replaces it; "hijklm" starts inside that one and is no longer: it goes.
  auto spans = find_redaction_spans(c, "xx abcdefghijklm yy");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(*spans[0].label, "C");
  c.entities = {RedactionEntity::Email};
  EXPECT_TRUE(find_redaction_spans(c, "xx abcdefghijklm yy").empty());  // entity 11 not listed
}

TEST(RedactionTexts, ReplacementsCountsAndMapping) {
  PatternDetector d = detector();
  RedactionContext c;
  c.detector = &d;
  c.replacement.kind = RedactionReplacement::Kind::Numbered;
  c.mapping.emplace();
  std::string t =
      redacted(c, "call +1 415 555 2671, again +1-415-555-2671, or +44 20 7946 0958; a@b.org a@b.org a@b.org");
  EXPECT_EQ(t, "call [PHONE_1], again [PHONE_1], or [PHONE_2]; [EMAIL_1] [EMAIL_1] [EMAIL_1]");
  EXPECT_EQ(c.counts["PHONE"], 3u);
  EXPECT_EQ(c.counts["EMAIL"], 3u);
  EXPECT_EQ(c.total, 6u);
  ASSERT_TRUE(c.mapping);
  EXPECT_EQ(c.mapping->size(), 4u);  // each distinct covered text once

  RedactionContext f;
  f.detector = &d;
  f.replacement = {RedactionReplacement::Kind::Fixed, "***"};
  EXPECT_EQ(redacted(f, "a@b.org and 192.168.0.1"), "*** and ***");
  RedactionContext l;
  l.detector = &d;
  std::string clean = "nothing to see";
  const char* before = clean.data();
  redact_text(l, clean);
  EXPECT_EQ(clean.data(), before);  // untouched, not reallocated
  EXPECT_TRUE(text_has_redaction(l, "write to a@b.org"));
  EXPECT_FALSE(text_has_redaction(l, "write to me"));
}

TEST(RedactionTexts, RunsKeepTheirFormattingAroundASpanThatCrossesThem) {
  PatternDetector d = detector();
  RedactionContext c;
  c.detector = &d;
  std::vector<StyledSpan> runs{{"Mail "}, {"jane.doe"}, {"@example.org"}, {" today"}};
  runs[1].bold = true;
  redact_runs(c, runs);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].text, "Mail ");
  EXPECT_EQ(runs[1].text, "[EMAIL]");
  EXPECT_TRUE(runs[1].bold);
  EXPECT_EQ(runs[2].text, "");
  EXPECT_EQ(runs[3].text, " today");
  EXPECT_EQ(c.total, 1u);
}

TEST(RedactionNodes, TextsOfEveryKindAndPicturesLoseTheirImages) {
  PatternDetector d = detector();
  RedactionContext c;
  c.detector = &d;
  const std::string mail = "a@b.org";
  TableRecord table;
  table.rows = {{"x", mail}};
  table.explicit_cells = std::vector<ExplicitCell>{{mail}};
  table.rich_cells = std::vector<std::vector<std::vector<DocNode>>>{{{}, {node::Paragraph{mail}}}};
  table.caption = mail;
  node::Picture pic;
  pic.caption = mail;
  pic.image = PictureImage{};
  node::StyledParagraph styled{{StyledSpan{mail}}, mail, false};
  node::Group group{"inline", mail, 255, {}};
  group.children.push_back(node::Heading{mail, 2});
  std::vector<DocNode> nodes{node::Heading{mail, 1},        node::Table{table}, DocNode(pic), styled, group,
                             node::Formula{mail, mail, {}}, node::Anchor{mail}};
  for (auto& n : nodes) redact_doc_node(c, n, false);
  EXPECT_EQ(nodes[0].get<node::Heading>()->text, "[EMAIL]");
  const auto& t = nodes[1].get<node::Table>()->table;
  EXPECT_EQ(t.rows[0][1], "[EMAIL]");
  EXPECT_EQ((*t.explicit_cells)[0].text, "[EMAIL]");
  EXPECT_EQ((*t.rich_cells)[0][1][0].get<node::Paragraph>()->text, "[EMAIL]");
  EXPECT_EQ(*t.caption, "[EMAIL]");
  EXPECT_EQ(*nodes[2].get<node::Picture>()->caption, "[EMAIL]");
  EXPECT_FALSE(nodes[2].get<node::Picture>()->image);
  EXPECT_EQ(nodes[3].get<node::StyledParagraph>()->pieces[0].text, "[EMAIL]");
  EXPECT_EQ(nodes[3].get<node::StyledParagraph>()->text, "[EMAIL]");
  EXPECT_EQ(*nodes[4].get<node::Group>()->name, "[EMAIL]");
  EXPECT_EQ(nodes[4].get<node::Group>()->children[0].get<node::Heading>()->text, "[EMAIL]");
  EXPECT_EQ(nodes[5].get<node::Formula>()->text, mail);  // the formula itself stays
  EXPECT_EQ(nodes[5].get<node::Formula>()->orig, "[EMAIL]");
  EXPECT_EQ(nodes[6].get<node::Anchor>()->name, mail);
  // The formatted node's runs and its text are the same content: counted once.
  EXPECT_EQ(c.counts["EMAIL"], 10u);

  DocNode kept = pic;
  redact_doc_node(c, kept, true);
  EXPECT_TRUE(kept.get<node::Picture>()->image);
}

TEST(RedactionNodes, AListItemsLinkTargetIsRedactedWithItsText) {
  PatternDetector d = detector();
  RedactionContext c;
  c.detector = &d;
  node::ListItem mailed;
  mailed.text = "write to a@b.org";
  mailed.hyperlink = "mailto:a@b.org";
  node::ListItem plain;
  plain.text = "the site";
  plain.hyperlink = "https://example.org/";
  std::vector<DocNode> nodes{mailed, plain};
  for (auto& n : nodes) redact_doc_node(c, n, false);
  EXPECT_EQ(nodes[0].get<node::ListItem>()->text, "write to [EMAIL]");
  EXPECT_EQ(nodes[0].get<node::ListItem>()->hyperlink, "mailto:[EMAIL]");
  EXPECT_EQ(nodes[1].get<node::ListItem>()->hyperlink, "https://example.org/");
}

TEST(RedactionNodes, DeepNestingIsWalkedWithoutRecursion) {
  PatternDetector d = detector();
  RedactionContext c;
  c.detector = &d;
  DocNode root = node::Paragraph{"a@b.org"};
  for (int i = 0; i < 100000; ++i) {
    node::NotesNode w;
    w.inner = std::move(root);
    root = std::move(w);
  }
  redact_doc_node(c, root, false);
  const DocNode* n = &root;
  while (const auto* w = n->get<node::NotesNode>()) n = &*w->inner;
  EXPECT_EQ(n->get<node::Paragraph>()->text, "[EMAIL]");
}

TEST(RedactionPass, SectionTextAndTheWholeDocument) {
  auto o = vellith::parse_redact_options(
      R"({"entities": ["EMAIL", "PHONE"], "replacement": "numbered", "return_mapping": true,
          "allow_terms": ["keep@me.org"], "redact_images": "drop"})");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->detectors.entities.size(), 2u);
  for (const char* bad : {R"({"entities": ["NOPE"]})", R"({"replacement": "stars"})", R"({"colour": 1})", "[1]", "{"})
    EXPECT_FALSE(vellith::parse_redact_options(bad)) << bad;
  EXPECT_EQ(
      vellith::parse_redact_options(R"({"patterns": [{"label": "x", "pattern": "("}]})")->detectors.patterns.size(),
      1u);

  VellithDocument doc = new_document("d");
  push_node(doc, node::Paragraph{"write a@b.org or keep@me.org"});
  push_node(doc, node::Paragraph{"again A@B.org"});
  doc.tree.emplace();
  add_tree_node(*doc.tree, std::nullopt, ContentLayer::Body, item::Text{"paragraph", "write a@b.org or keep@me.org"});
  doc.metadata.authors = {"Jane Roe"};
  doc.metadata.description = "from a@b.org";
  doc.text_pairs = {{"mail", "mailto:a@b.org"}};
  doc.page_images[1] = PictureImage{};

  ConvertOptions opts = default_convert_options();
  opts.redaction = std::make_shared<const vellith::RedactOptions>(std::move(*o));
  auto r = vellith::redact_document(opts, doc);
  ASSERT_TRUE(r && *r);
  const auto& report = **r;
  EXPECT_EQ(doc.nodes[0].get<node::Paragraph>()->text, "write [EMAIL_1] or keep@me.org");
  EXPECT_EQ(doc.nodes[1].get<node::Paragraph>()->text, "again [EMAIL_1]");
  EXPECT_EQ(std::get<item::Text>(doc.tree->nodes[0].item).text, "write [EMAIL_1] or keep@me.org");
  EXPECT_EQ(doc.metadata.authors[0], "[PERSON_1]");
  EXPECT_EQ(*doc.metadata.description, "from [EMAIL_1]");
  EXPECT_EQ(doc.text_pairs[0].second, "mailto:[EMAIL_1]");
  EXPECT_TRUE(doc.page_images.empty());
  // The tree repeats the node list's texts: they are not counted twice.
  EXPECT_EQ(report.counts.at("EMAIL"), 4u);
  EXPECT_EQ(report.counts.at("PERSON"), 1u);
  EXPECT_EQ(report.total, 5u);
  ASSERT_TRUE(report.mapping);
  EXPECT_EQ(report.mapping->size(), 3u);  // a@b.org, A@B.org and Jane Roe, each once

  ConvertOptions none = default_convert_options();
  auto nothing = vellith::redact_document(none, doc);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}
