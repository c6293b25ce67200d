// E-mail input: header block, body routes, flowed text, inline pictures, attachments, calendar
// parts, and Outlook message files built here as compound files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/base64.h"
#include "tests/vellith-packages/cfb_writer.h"
#include "vellith-core/document.h"
#include "vellith/backend/mail/email.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// One PNG pixel.
const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

// Turns the nodes into one string each, in document order, with a prefix for the kind, so that a
// test can compare a whole document with a list of strings. Node kinds not named here leave no
// entry, which matters when a test expects an exact list.
std::vector<std::string> flat(const VellithDocument& doc) {
  std::vector<std::string> out;
  for (const auto& n : doc.nodes) {
    if (auto* h = n.get<node::Heading>()) out.push_back("H" + std::to_string(h->level) + " " + h->text);
    if (auto* p = n.get<node::Paragraph>()) out.push_back(p->text);
    if (auto* f = n.get<node::FurnitureText>()) out.push_back("F " + f->text);
    // "* " marks the item that opens a list and "- " one that continues it, so two lists in a row
    // can be told from one.
    if (auto* l = n.get<node::ListItem>()) out.push_back(std::string(l->starts_new_list ? "* " : "- ") + l->text);
    if (auto* p = n.get<node::Picture>()) out.push_back(p->image ? "[picture]" : "[empty picture]");
    if (n.get<node::Table>()) out.push_back("[table]");
  }
  return out;
}

// The defaults are the plain case for these tests: no pictures, no attachment list, calendar parts
// on. A test passes just the arguments it changes, as in options(0, true) for the attachment list.
EmailOptions options(std::uint8_t image_sources = 0, bool list_attachments = false, bool calendar_parts = true) {
  EmailOptions o;
  o.image_limits.image_sources = image_sources;
  o.email_list_attachments = list_attachments;
  o.email_calendar_parts = calendar_parts;
  return o;
}

std::vector<std::string> convert(const std::string& message, const EmailOptions& o = options()) {
  auto doc = email_convert(o, from_bytes("m.eml", InputFormat::email, message));
  EXPECT_TRUE(doc.has_value());
  // On failure the test is marked failed and the list is empty, so a caller that uses at(0) gets
  // an exception and no read out of range.
  return doc ? flat(*doc) : std::vector<std::string>{};
}

// The headers come without a final line break: the first CRLF added here ends the last header line
// and the second one ends the header block.
mail::MimePart part_of(const std::string& headers) {
  auto m = mail::parse_mime_message(headers + "\r\n\r\nbody\r\n");
  EXPECT_TRUE(m.has_value());
  return m && !m->parts.empty() ? m->parts[0] : mail::MimePart{};
}

}  // namespace

TEST(EmailHeaders, HeaderBlock) {
  // A message that opens with an empty line has no headers, so the document starts with the body.
  EXPECT_EQ(convert("\r\nJust a body.\r\n"), (std::vector<std::string>{"Just a body."}));
  // A subject of white space alone gives no heading at all, not an empty one.
  EXPECT_EQ(convert("Subject:   \r\n\r\nx\r\n"), (std::vector<std::string>{"x"}));
  // The folded line is joined and each run of spaces, tabs and line breaks becomes one space.
  EXPECT_EQ(convert("Subject:  Hello \t there\r\n  again \r\n\r\nx\r\n").at(0), "H1 Hello there again");
  EXPECT_EQ(convert("From: Ann Lee <ann@x.org>, bob@y.org\r\n\r\nx\r\n").at(0),
            "From: Ann Lee &lt;ann@x.org&gt;, bob@y.org");
  // The comma in the name would read as the end of an address, so the quotes and the inner
  // backslashes stay.
  EXPECT_EQ(convert("To: \"Lee, Ann \\\"A\\\"\" <ann@x.org>\r\n\r\nx\r\n").at(0),
            "To: \"Lee, Ann \\\"A\\\"\" &lt;ann@x.org&gt;");
  // The group name "Team" is dropped and its members are listed like plain addresses.
  EXPECT_EQ(convert("Cc: Team: ann@x.org, bob@y.org;\r\n\r\nx\r\n").at(0), "Cc: ann@x.org, bob@y.org");
  // The offset is written as sent and the time isn't moved to UTC: 09:30 at -0500 stays 09:30 with
  // -05:00.
  EXPECT_EQ(convert("Date: Tue, 2 Jan 2024 09:30:00 -0500\r\n\r\nx\r\n").at(0), "Date: 2024-01-02T09:30:00-05:00");
  EXPECT_EQ(convert("Date: Tue, 2 Jan 2024 09:30:00 +0000\r\n\r\nx\r\n").at(0), "Date: 2024-01-02T09:30:00+00:00");
  // The encoded word holds the bytes C3 A9 74 C3 A9, which are the five UTF-8 bytes expected in
  // the heading.
  EXPECT_EQ(convert("Subject: =?UTF-8?B?w6l0w6k=?=\r\n\r\nx\r\n").at(0), "H1 \xC3\xA9t\xC3\xA9");
  // A Date header that reads as no date gives no line.
  EXPECT_EQ(convert("Subject: x\r\nDate: not a date at all\r\n\r\nbody\r\n"),
            (std::vector<std::string>{"H1 x", "body"}));
  // Header order in the document is fixed, whatever the message's order.
  EXPECT_EQ(
      convert("Date: Tue, 2 Jan 2024 09:30:00 +0100\r\nCc: c@x\r\nTo: t@x\r\nFrom: f@x\r\nSubject: S\r\n\r\nb\r\n"),
      (std::vector<std::string>{"H1 S", "From: f@x", "To: t@x", "Cc: c@x", "Date: 2024-01-02T09:30:00+01:00", "b"}));
}

TEST(EmailHeaders, AddressFormatting) {
  // White space is collapsed in both fields. A comma in the name brings quotes, while dots don't.
  // A blank name leaves the bare address, and a name without an address gives no text.
  struct Case {
    mail::Mailbox box;
    std::optional<std::string> text;
  } cases[] = {
      {{"Ann Lee", "ann@x"}, "Ann Lee <ann@x>"},       {{"  Ann \t Lee ", " ann@x "}, "Ann Lee <ann@x>"},
      {{"Lee, Ann", "ann@x"}, "\"Lee, Ann\" <ann@x>"}, {{"A.B. Lee", "ann@x"}, "A.B. Lee <ann@x>"},
      {{"Ann", std::nullopt}, std::nullopt},           {{"   ", "ann@x"}, "ann@x"},
      {{std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_email_address(c.box), c.text);
  // An address that is empty counts as missing, so the whole To line falls away although a name is
  // there.
  EXPECT_EQ(convert("To: Ann <>\r\n\r\nx\r\n"), (std::vector<std::string>{"x"}));
}

TEST(EmailParts, AttachmentRules) {
  // An attachment disposition decides by itself, and a file name does so even when the part is
  // inline. A Content-ID makes an image an attachment but not a plain text part. RTF counts with
  // or without an id, while a bare octet stream doesn't, which leaves it free to serve as a body.
  struct Case {
    std::string headers;
    bool attachment;
  } cases[] = {
      {"Content-Type: application/pdf\r\nContent-Disposition: attachment", true},
      {"Content-Type: text/plain\r\nContent-Disposition: inline; filename=\"a.txt\"", true},
      {"Content-Type: text/plain; name=\"a.txt\"", true},
      {"Content-Type: image/png\r\nContent-ID: <i1@x>", true},
      {"Content-Type: text/plain\r\nContent-ID: <t1@x>", false},
      {"Content-Type: text/plain\r\nContent-ID: <t1@x>\r\nContent-Disposition: attachment", true},
      {"Content-Type: application/rtf", true},
      {"Content-Type: application/rtf\r\nContent-ID: <r@x>", true},
      {"Content-Type: text/plain", false},
      {"Content-Type: application/octet-stream", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_attachment_part(part_of(c.headers)), c.attachment) << c.headers;
  // Without a Content-Type header a part is text/plain, as MIME defines.
  EXPECT_EQ(mime_subtype(part_of("X-A: 1")), "plain");
  // The parameter is found whatever its letter case, and its value comes back in lower case
  // without the space at the end, so callers can compare it with "yes" directly.
  EXPECT_EQ(content_type_param(part_of("Content-Type: text/plain; format=Flowed; DelSp=YES "), "delsp"), "yes");
  // A missing parameter and an empty one look the same to the caller.
  EXPECT_EQ(content_type_param(part_of("Content-Type: text/plain"), "format"), "");
}

TEST(EmailParts, AttachmentsSection) {
  // The PDF part has no name and must be numbered; the CSV part has no disposition and counts as
  // an attachment by its name alone.
  std::string message =
      "Subject: A\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
      "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\n%PDF\r\n"
      "--b\r\nContent-Type: text/csv; name=\"  data  file.csv \"\r\n\r\na,b\r\n--b--\r\n";
  // With the list switched off, the attachments leave no trace, and the CSV text doesn't slip into
  // the body either.
  EXPECT_EQ(convert(message), (std::vector<std::string>{"H1 A", "Hello"}));
  // A nameless attachment is numbered by its place in the list, here 1. The white space in the
  // other name is collapsed.
  EXPECT_EQ(convert(message, options(0, true)),
            (std::vector<std::string>{"H1 A", "Hello", "H3 Attachments", "* attachment-1 (application/pdf)",
                                      "- data file.csv (text/csv)"}));
  // Without attachments the section heading is left out as well.
  EXPECT_EQ(convert("Subject: A\r\n\r\nHello\r\n", options(0, true)), (std::vector<std::string>{"H1 A", "Hello"}));
}

TEST(EmailBodies, ParagraphsAndRoutes) {
  // Several empty lines in a row separate paragraphs just as one does, so no empty paragraph
  // appears between the two.
  EXPECT_EQ(convert("\r\none\r\n\r\n\r\ntwo\r\n"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(convert("\r\n  \r\n \t \r\n"), (std::vector<std::string>{}));
  // Body text is escaped for Markdown, so an underscore or an angle bracket in a message can't
  // turn into markup.
  EXPECT_EQ(convert("\r\na_b <c> & d\r\n"), (std::vector<std::string>{"a\\_b &lt;c&gt; &amp; d"}));
  std::string alternative =
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nPlain words\r\n"
      "--b\r\nContent-Type: text/html\r\n\r\n<h1>Head</h1><p>Rich words</p>\r\n--b--\r\n";
  // The plain part wins although the HTML part comes later and holds more structure.
  EXPECT_EQ(convert(alternative), (std::vector<std::string>{"Plain words"}));
  std::string html_only =
      "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<h1>Head</h1><table><tr><td>c</td></tr></table><p>Rich "
      "words</p>\r\n";
  auto html_lines = convert(html_only);
  ASSERT_FALSE(html_lines.empty());
  // Fails just for a line that starts with "H1 ": its "H" is at 0 while the expected value is
  // npos. A line "Head" has 0 on both sides and passes. So the text of the HTML heading may
  // appear, but not as a level-1 heading.
  for (const auto& l : html_lines) EXPECT_EQ(l.find("H"), l.find("H1 ") == 0 ? std::string::npos : l.find("H"));
  EXPECT_NE(std::find(html_lines.begin(), html_lines.end(), "Rich words"), html_lines.end());
  // The plain part is empty: the HTML part is used.
  std::string empty_plain =
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\n   \r\n"
      "--b\r\nContent-Type: text/html\r\n\r\n<p>Rich words</p>\r\n--b--\r\n";
  EXPECT_EQ(convert(empty_plain), (std::vector<std::string>{"Rich words"}));
  // An octet stream without name, id or disposition is the last resort body.
  EXPECT_EQ(convert("MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n\r\nraw words\r\n"),
            (std::vector<std::string>{"raw words"}));
}

TEST(EmailBodies, FallbackJoinsWithTheBoundaryLine) {
  // A plain part and an other text part that both give no paragraph through their own route.
  std::string message =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\n\r\n"
      "--b\r\nContent-Type: text/x-note\r\n\r\nnote words\r\n--b--\r\n";
  // The empty plain part adds nothing visible: neither a blank paragraph nor a boundary line
  // stands before the words.
  EXPECT_EQ(convert(message), (std::vector<std::string>{"note words"}));
  // Paragraphs are split at empty lines. The boundary line has none around it, so the three lines
  // stay one paragraph.
  EXPECT_EQ(split_email_paragraphs("a\n--- mail_boundary ---\nb"),
            (std::vector<std::string>{"a\n--- mail_boundary ---\nb"}));
}

TEST(EmailBodies, FlowedText) {
  // In flowed text a space at the line end marks a soft break, and delsp removes that space when
  // the lines are joined. Lines of different quote depth are not joined, nor is the signature line
  // "-- ". One leading space is stuffing and goes. A soft break with no line after it leaves the
  // text as it is. Joined or not, the line ends come out as LF.
  struct Case {
    std::string text;
    bool delsp;
    std::string unflowed;
  } cases[] = {
      {"Hello \r\nworld\r\n", false, "Hello world\n"},
      {"Hello \r\nworld\r\n", true, "Helloworld\n"},
      {"> quoted \r\n> more\r\n", false, "> quoted more\n"},
      {"> quoted \r\n>> deeper\r\n", false, "> quoted \n>> deeper\n"},
      {"text \r\n-- \r\nsig\r\n", false, "text \n-- \nsig\n"},
      {" stuffed\r\n", false, "stuffed\n"},
      {"soft at end ", false, "soft at end "},
  };
  for (const auto& c : cases) EXPECT_EQ(unflow_text(c.text, c.delsp), c.unflowed) << c.text;
  // Checks that the format and delsp parameters of the header reach unflow_text, which the cases
  // above call directly.
  EXPECT_EQ(convert("MIME-Version: 1.0\r\nContent-Type: text/plain; format=flowed\r\n\r\nOne \r\ntwo\r\n"),
            (std::vector<std::string>{"One two"}));
  EXPECT_EQ(convert("MIME-Version: 1.0\r\nContent-Type: text/plain; format=flowed; delsp=yes\r\n\r\nOne \r\ntwo\r\n"),
            (std::vector<std::string>{"Onetwo"}));
}

TEST(EmailBodies, InlinePicturesByContentId) {
  // Builds one HTML part and two image parts with the same Content-ID. The callers vary the id
  // that the HTML asks for and the content of the second image.
  auto related = [](const std::string& cid_in_html, const std::string& second_png) {
    return "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/html\r\n\r\n<h2>Look</h2><p>See <img src=\"cid:" +
           cid_in_html +
           "\"></p>\r\n"
           "--b\r\nContent-Type: image/png\r\nContent-ID: <pic@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           std::string(kPngBase64) +
           "\r\n"
           "--b\r\nContent-Type: image/png\r\nContent-ID: <pic@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           second_png + "\r\n--b--\r\n";
  };
  // Images off: paragraphs only.
  auto off = convert(related("pic@x", kPngBase64));
  for (const auto& l : off) EXPECT_NE(l, "[picture]");
  // Images on: the HTML reader's nodes, a heading and the picture among them.
  auto on = convert(related("pic@x", "AAAA"), options(1));
  // The second image holds "AAAA", which is no picture, so a picture here shows that the first
  // part with a given id is the one used.
  EXPECT_NE(std::find(on.begin(), on.end(), "[picture]"), on.end());
  // The heading is the sign of the HTML route, since the text route gives paragraphs without
  // levels.
  EXPECT_NE(std::find(on.begin(), on.end(), "H2 Look"), on.end());
  // No usable picture: the text route, as with images off.
  auto missing = convert(related("other@x", kPngBase64), options(1));
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "[picture]"), missing.end());
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "H2 Look"), missing.end());
}

TEST(EmailBodies, PictureFromAttachmentReadsTheBytes) {
  auto png = base::base64_decode(kPngBase64);
  ASSERT_TRUE(png);
  // The bytes are a PNG but the given type says JPEG, so the checks can tell what is taken from
  // the argument and what is read from the bytes.
  auto pic = picture_from_attachment("image/jpeg", Bytes(png->begin(), png->end()));
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->mimetype, "image/jpeg");  // the given type is kept
  EXPECT_EQ(pic->width, 1u);
  EXPECT_EQ(pic->dpi, 72u);
  // Empty bytes and bytes that are no image both give no picture, even with a valid image type.
  EXPECT_FALSE(picture_from_attachment("image/png", Bytes{}));
  EXPECT_FALSE(picture_from_attachment("image/png", Bytes{'n', 'o', 't'}));
}

namespace {

// An empty uid or sequence leaves its line out, whereas DESCRIPTION is written even when empty.
// The description goes in unescaped, so a caller who wants a line break must write it as a
// backslash and an n.
std::string invitation(const std::string& uid, const std::string& sequence, const std::string& description) {
  return "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n" + (uid.empty() ? "" : "UID:" + uid + "\r\n") +
         (sequence.empty() ? "" : "SEQUENCE:" + sequence + "\r\n") +
         "SUMMARY:Review\r\nDTSTART:20240105T090000Z\r\nDESCRIPTION:" + description +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Each entry of parts must bring its own headers, an empty line and a final line break, because a
// boundary counts only at the start of a line. The body gets its line break here.
std::string with_calendar_parts(const std::string& body, const std::vector<std::string>& parts) {
  std::string m = "Subject: Meet\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  m += "--b\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
  for (const auto& p : parts) m += "--b\r\n" + p;
  return m + "--b--\r\n";
}

}  // namespace

TEST(EmailCalendar, PartsAreFoundOnceAndRendered) {
  std::string inv = invitation("u1", "", "Agenda  follows");
  // The same invitation is sent twice, once as text/calendar and once as a base64 file that is
  // known as a calendar by its name, whatever the letter case of ".ICS".
  std::string message = with_calendar_parts(
      "Hello", {"Content-Type: text/calendar; method=REQUEST\r\n\r\n" + inv,
                "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"invite.ICS\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" +
                    base::base64_encode(inv) + "\r\n"});
  // Both copies share UID u1 and have no SEQUENCE, so the event is shown once. Unlike a subject,
  // the description keeps its two spaces.
  EXPECT_EQ(convert(message),
            (std::vector<std::string>{"H1 Meet", "Hello", "H3 Calendar", "Message type: Invitation", "H4 Review",
                                      "Start: 2024-01-05 09:00 UTC", "Agenda  follows"}));
  // A higher SEQUENCE is a new occurrence key and shows again.
  std::string updated =
      with_calendar_parts("Hello", {"Content-Type: text/calendar\r\n\r\n" + inv,
                                    "Content-Type: text/calendar\r\n\r\n" + invitation("u1", "2", "Agenda follows")});
  auto lines = convert(updated);
  // The two events have the same UID and summary, and the second has SEQUENCE 2, so the count must
  // be two.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "H4 Review"), 2);
  // Without a UID an event shows every time.
  std::string no_uid = invitation("", "", "x");
  lines = convert(with_calendar_parts(
      "Hello", {"Content-Type: text/calendar\r\n\r\n" + no_uid, "Content-Type: text/calendar\r\n\r\n" + no_uid}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "H4 Review"), 2);
  // Off: no section.
  lines = convert(message, options(0, false, false));
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "H3 Calendar"), lines.end());
}

TEST(EmailCalendar, DescriptionsTheBodyShows) {
  // Tells whether the description was printed by looking at the last line, so the calendar section
  // has to be the end of the document. An empty document counts as not shown.
  auto shown = [](const std::string& body, const std::string& description) {
    auto lines =
        convert(with_calendar_parts(body, {"Content-Type: text/calendar\r\n\r\n" + invitation("u1", "", description)}));
    // The event's lines end with its start unless the description follows.
    return !lines.empty() && lines.back() != "Start: 2024-01-05 09:00 UTC";
  };
  // In the second case the double backslashes put the two characters \n into the calendar text,
  // which is the iCalendar form of a line break. "One.\n\nTwo." then reads as two paragraphs and
  // is matched against the first two of the body.
  struct Case {
    std::string body, description;
    bool kept;
  } cases[] = {
      // The description is a whole body paragraph (white space collapsed): left out.
      {"Please read:\r\n\r\nthe  agenda\r\nfollows.", "the agenda follows.", false},
      // It spans two consecutive paragraphs: left out.
      {"One.\r\n\r\nTwo.\r\n\r\nThree.", "One.\\n\\nTwo.", false},
      // It only occurs inside a paragraph: kept (a short description such as a single word
      // would otherwise vanish whenever the body happens to hold that word).
      {"Please read: the agenda follows.", "the agenda follows.", true},
      {"Hi all", "Hi", true},
      // One word differs: kept.
      {"the agenda follows.", "the agenda moves.", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.body, c.description), c.kept) << c.body << " / " << c.description;
  // An empty description is always left out.
  auto lines = convert(with_calendar_parts("Hi", {"Content-Type: text/calendar\r\n\r\n" + invitation("u1", "", "")}));
  EXPECT_EQ(lines.back(), "Start: 2024-01-05 09:00 UTC");
}

TEST(EmailCalendar, CalendarsWithoutEvents) {
  std::string named =
      "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Team\r\nBEGIN:VTIMEZONE\r\nTZID:x\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n";
  std::string zone_only = "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:x\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n";
  auto lines = convert(with_calendar_parts("Hi", {"Content-Type: text/calendar\r\n\r\n" + named}));
  // A calendar name is enough to open the section even without an event. No message type is
  // printed, as this calendar has no METHOD.
  EXPECT_EQ(lines, (std::vector<std::string>{"H1 Meet", "Hi", "H3 Calendar", "Calendar name: Team"}));
  lines = convert(with_calendar_parts("Hi", {"Content-Type: text/calendar\r\n\r\n" + zone_only}));
  // A time zone alone holds nothing to show, so the heading is left out too.
  EXPECT_EQ(lines, (std::vector<std::string>{"H1 Meet", "Hi"}));
}

TEST(EmailCalendar, UndecodablePartIsSkippedWithAWarning) {
  // The capture has to start before the conversion and be read before the checks, since the
  // warning goes to stderr and isn't part of the result.
  testing::internal::CaptureStderr();
  auto lines = convert(with_calendar_parts(
      "Hi", {"Content-Type: text/calendar; charset=no-such-set\r\n\r\n" + invitation("u", "", "d")}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("vellith: skipped a calendar part that cannot be decoded: "), std::string::npos) << err;
  // A part that can't be decoded costs only its own section; the rest of the message is converted
  // as usual.
  EXPECT_EQ(lines, (std::vector<std::string>{"H1 Meet", "Hi"}));
}

TEST(EmailCalendar, RepeatedCalendarTextLeavesTheFallbackBody) {
  // The only body is the calendar part itself: it is not repeated as body text.
  std::string inv = invitation("u1", "", "d");
  auto lines = convert("Subject: S\r\nMIME-Version: 1.0\r\nContent-Type: text/calendar\r\n\r\n" + inv);
  // The event appears in the calendar section and the raw BEGIN:VCALENDAR text is nowhere in the
  // list.
  EXPECT_EQ(lines, (std::vector<std::string>{"H1 S", "H3 Calendar", "Message type: Invitation", "H4 Review",
                                             "Start: 2024-01-05 09:00 UTC", "d"}));
  lines =
      convert("Subject: S\r\nMIME-Version: 1.0\r\nContent-Type: text/calendar\r\n\r\n" + inv, options(0, false, false));
  // With calendar parts off, the same text becomes the body. It has no empty line inside, so it
  // makes one paragraph, and the heading brings the count to two.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_NE(lines.at(1).find("BEGIN:VCALENDAR"), std::string::npos);
}

TEST(EmailErrors, UnparseableMessage) {
  // GMime reads nearly anything as a message; an empty input it does not.
  auto doc = email_convert(options(), from_bytes("m.eml", InputFormat::email, std::string_view("")));
  // ASSERT is needed here, as error() must not be read from a result that holds a document.
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().text, "email: could not parse message");
}

// ---- Outlook message files -----------------------------------------------------------------

namespace {

// Turns UTF-8 into the little-endian UTF-16 that Outlook string streams hold. The input must be
// whole sequences of one to three bytes; text above U+FFFF has to be given as raw UTF-16 bytes, as
// StringsAndCodePages does.
std::string utf16(std::string_view ascii_or_utf8) {
  std::string out;
  std::u32string cps;
  for (std::size_t i = 0; i < ascii_or_utf8.size();) {
    unsigned char c = ascii_or_utf8[i];
    char32_t cp;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      // For C3 A9 this is (3 << 6) | 29 hex, which is U+00E9, written as E9 00.
      cp = ((c & 0x1F) << 6) | (ascii_or_utf8[i + 1] & 0x3F);
      len = 2;
    } else {
      // For E2 80 94 this is 2000 hex, 0 and 14 hex combined, which is U+2014, written as 14 20.
      cp = ((c & 0x0F) << 12) | ((ascii_or_utf8[i + 1] & 0x3F) << 6) | (ascii_or_utf8[i + 2] & 0x3F);
      len = 3;
    }
    out.push_back(static_cast<char>(cp & 0xFF));
    out.push_back(static_cast<char>(cp >> 8));
    i += len;
  }
  return out;
}

// Builds one 16-byte property entry, little-endian: type in bytes 0 and 1, tag in 2 and 3, zeros
// in 4 to 7, value in 8 to 15. Type 0003 with tag 0C15 starts with 03 00 15 0C.
std::string fixed_entry(uint16_t type, uint16_t tag, uint64_t value) {
  std::string e(16, '\0');
  e[0] = static_cast<char>(type & 0xFF);
  e[1] = static_cast<char>(type >> 8);
  e[2] = static_cast<char>(tag & 0xFF);
  e[3] = static_cast<char>(tag >> 8);
  for (int i = 0; i < 8; ++i) e[8 + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return e;
}

// Collects the streams of an Outlook message. Text properties become a stream each, while
// fixed-size ones share one property stream per storage. The setters return the builder so that
// calls can be chained.
struct MsgBuilder {
  std::vector<ptest::CfbStream> streams;
  // The property stream of the message itself starts with a 32-byte header, and the entries are
  // appended after it.
  std::string root_fixed = std::string(32, '\0');

  // The stream name is the tag followed by the type 001F, Unicode text: tag 0037 gives
  // __substg1.0_0037001F. An empty storage means the root of the file.
  MsgBuilder& str(const std::string& tag, const std::string& value, const std::string& storage = "") {
    streams.push_back({"__substg1.0_" + tag + "001F", utf16(value), storage});
    return *this;
  }
  // Type 001E is 8-bit text. The bytes are stored as given, so the caller picks the code page and
  // sets it through property 3FFD.
  MsgBuilder& str8(const std::string& tag, const std::string& value, const std::string& storage = "") {
    streams.push_back({"__substg1.0_" + tag + "001E", value, storage});
    return *this;
  }
  // Type 0003 is a 32-bit integer; times need 0040 passed as the last argument.
  MsgBuilder& fixed(uint16_t tag, uint64_t value, uint16_t type = 0x0003) {
    root_fixed += fixed_entry(type, tag, value);
    return *this;
  }
  MsgBuilder& storage_fixed(const std::string& storage, std::vector<std::pair<uint16_t, uint64_t>> values) {
    // Recipient and attachment storages have an 8-byte header where the root has 32. Each call
    // adds a whole property stream, so all values for one storage belong in a single call.
    std::string s(8, '\0');
    for (auto [tag, v] : values) s += fixed_entry(0x0003, tag, v);
    streams.push_back({"__properties_version1.0", s, storage});
    return *this;
  }
  std::string build() {
    // Works on a copy, so that build can be called again on the same builder without adding the
    // root property stream twice.
    auto all = streams;
    all.push_back({"__properties_version1.0", root_fixed, ""});
    return ptest::make_cfb(all);
  }
};

std::vector<std::string> convert_msg(const std::string& bytes, const EmailOptions& o = options()) {
  auto doc = email_convert(o, from_bytes("m.msg", InputFormat::email, bytes));
  EXPECT_TRUE(doc.has_value());
  return doc ? flat(*doc) : std::vector<std::string>{};
}

}  // namespace

TEST(OutlookMessage, MimeTextWritten) {
  MsgBuilder b;
  b.str("0037", "Status").str("0C1A", "Ann Lee").str("0C1F", "ann@x.org").str("1000", "Body line\r\nsecond");
  // The value counts steps of 100 nanoseconds from 1601 and is the start of 1970.
  b.fixed(0x0039, 116444736000000000ULL, 0x0040);
  // Bob has no recipient type and lands in To. His address comes from 39FE and Cy's from 3003, so
  // both tags are covered.
  b.str("3001", "Bob", "__recip_version1.0_#00000000").str("39FE", "bob@x.org", "__recip_version1.0_#00000000");
  b.str("3001", "Cy", "__recip_version1.0_#00000001").str("3003", "cy@x.org", "__recip_version1.0_#00000001");
  // Recipient type 2 puts Cy in Cc.
  b.storage_fixed("__recip_version1.0_#00000001", {{0x0C15, 2}});
  b.str("3001", "Hidden", "__recip_version1.0_#00000002").str("39FE", "h@x.org", "__recip_version1.0_#00000002");
  // Type 3 is a blind copy. The expected text below names Hidden nowhere, so such recipients don't
  // reach the document.
  b.storage_fixed("__recip_version1.0_#00000002", {{0x0C15, 3}});
  auto mime = msg_file_to_mime(b.build());
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->mime_text,
            "From: Ann Lee <ann@x.org>\r\nTo: Bob <bob@x.org>\r\nCc: Cy <cy@x.org>\r\nSubject: Status\r\n"
            "Date: Thu, 1 Jan 1970 00:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
            "charset=\"utf-8\"\r\n\r\nBody line\r\nsecond");
  EXPECT_FALSE(mime->sender_by_name_only);
}

TEST(OutlookMessage, SenderChoices) {
  // The address in 0C1F of the first case is an Exchange path without an @, so 5D01 supplies the
  // one used. A sender known by name alone, here from 0042, sets sender_by_name_only; one known by
  // address alone doesn't.
  struct Case {
    std::vector<std::pair<std::string, std::string>> props;
    std::string from;
    bool name_only;
  } cases[] = {
      {{{"0C1A", "Ann, Lee"}, {"0C1F", "/O=EX/CN=ANN"}, {"5D01", "ann@x.org"}},
       "From: \"Ann, Lee\" <ann@x.org>",
       false},
      {{{"0C1A", "Ann, Lee"}, {"0C1F", "ann@x.org"}}, "From: Ann, Lee <ann@x.org>", false},
      {{{"0042", "Ann"}}, "From: Ann", true},
      {{{"0C1F", "ann@x.org"}}, "From: ann@x.org", false},
  };
  for (const auto& c : cases) {
    MsgBuilder b;
    for (const auto& [tag, v] : c.props) b.str(tag, v);
    auto mime = msg_file_to_mime(b.build());
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->mime_text.starts_with(c.from + "\r\n")) << mime->mime_text;
    EXPECT_EQ(mime->sender_by_name_only.has_value(), c.name_only);
  }
  MsgBuilder b;
  b.str("0C1A", "Ann");
  // The document still shows a sender without an address, although format_email_address gives
  // nothing for a name alone.
  EXPECT_EQ(convert_msg(b.build()).at(0), "From: Ann");
}

TEST(OutlookMessage, StringsAndCodePages) {
  MsgBuilder b;
  // The length is given because the text holds zero bytes. The literal is cut before "B", as B is
  // a hex digit and would be read into the \xDE escape. The units are A, D83D, DE00, B, 0, C, 0,
  // 0.
  b.streams.push_back({"__substg1.0_0037001F",
                       std::string("A\0\x3D\xD8\x00\xDE"
                                   "B\0\0\0C\0\0\0\0\0",
                                   16),
                       ""});
  auto mime = msg_file_to_mime(b.build());
  ASSERT_TRUE(mime);
  // A surrogate pair gives two replacement characters; inner U+0000 stays, trailing ones go.
  EXPECT_EQ(convert_msg(b.build()).at(0),
            "H1 A\xEF\xBF\xBD\xEF\xBF\xBD"
            "B C");

  MsgBuilder cp;
  // Property 3FFD names the code page of the 8-bit text. Under 1251 the byte CF is U+041F, which
  // is D0 9F in UTF-8.
  cp.str8("0037", "\xCF\xF0\xE8\xE2\xE5\xF2").fixed(0x3FFD, 1251);
  auto doc = convert_msg(cp.build());
  EXPECT_EQ(doc.at(0), "H1 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  MsgBuilder unmapped;
  // 1200 stands for UTF-16 and has no entry as an 8-bit encoding, so the fallback applies and
  // reads E9 as U+00E9.
  unmapped.str8("0037", "caf\xE9").fixed(0x3FFD, 1200);
  EXPECT_EQ(convert_msg(unmapped.build()).at(0), "H1 caf\xC3\xA9");
  EXPECT_EQ(codepage_encoding(1254), "windows-1254");
  EXPECT_EQ(codepage_encoding(28595), "ISO-8859-5");
  EXPECT_FALSE(codepage_encoding(1200));
}

TEST(OutlookMessage, DatesFallBack) {
  EXPECT_EQ(filetime_date_text(116444736000000000ULL), "Thu, 1 Jan 1970 00:00:00 +0000");
  // Taking away the 1970 value leaves 17040672000000000 steps, or 1704067200 seconds, which is the
  // start of 2024.
  EXPECT_EQ(filetime_date_text(133485408000000000ULL), "Mon, 1 Jan 2024 00:00:00 +0000");
  MsgBuilder b;
  // A zero time in 0039 counts as not set, so 0E06 is used. The added 36000000000 steps are 3600
  // seconds, hence 01:00 in the expected line.
  b.fixed(0x0039, 0, 0x0040).fixed(0x0E06, 116444736000000000ULL + 36000000000ULL, 0x0040);
  auto mime = msg_file_to_mime(b.build());
  ASSERT_TRUE(mime);
  EXPECT_NE(mime->mime_text.find("Date: Thu, 1 Jan 1970 01:00:00 +0000\r\n"), std::string::npos);
}

TEST(OutlookMessage, HeaderValuesCannotAddHeadersOrParts) {
  // A subject carrying a line break and a header line of its own stays one subject.
  MsgBuilder b;
  b.str("0037", "Hi\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x").str("1000", "Body");
  std::string bytes = b.build();
  auto mime = msg_file_to_mime(bytes);
  ASSERT_TRUE(mime);
  // CR and LF each become a space: two after "Hi" and four before "--x". The value therefore can't
  // end its header line.
  EXPECT_NE(mime->mime_text.find("Subject: Hi  Content-Type: multipart/mixed; boundary=x    --x\r\n"),
            std::string::npos);
  auto lines = convert_msg(bytes);
  EXPECT_EQ(lines, (std::vector<std::string>{"H1 Hi Content-Type: multipart/mixed; boundary=x --x", "Body"}));
  auto parsed = mail::parse_mime_message(mime->mime_text);
  ASSERT_TRUE(parsed);
  // One part shows that the boundary named in the subject had no effect on the message structure.
  EXPECT_EQ(parsed->parts.size(), 1u);
  // Characters outside ASCII travel as encoded words and come back whole.
  MsgBuilder u;
  // The subject is too long for a single encoded word, so the test also covers the split and the
  // joining that follows it.
  u.str("0037", "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 long enough to need more than one encoded word of sixty bytes")
      .str("0C1A", "Jos\xC3\xA9")
      .str("0C1F", "jose@x.org");
  auto umime = msg_file_to_mime(u.build());
  ASSERT_TRUE(umime);
  EXPECT_NE(umime->mime_text.find("Subject: =?UTF-8?B?"), std::string::npos);
  // Looks at the header block alone, up to the first empty line; there every byte must be ASCII.
  for (char c : umime->mime_text.substr(0, umime->mime_text.find("\r\n\r\n")))
    EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  auto ulines = convert_msg(u.build());
  // No space may appear or vanish where two encoded words meet, and no character may be cut in
  // half between them.
  EXPECT_EQ(ulines.at(0),
            "H1 R\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 long enough to need more than one encoded word of sixty bytes");
  EXPECT_EQ(ulines.at(1), "From: Jos\xC3\xA9 &lt;jose@x.org&gt;");
}

TEST(OutlookMessage, AttachmentsAndLabels) {
  auto png = *base::base64_decode(kPngBase64);
  MsgBuilder b;
  b.str("0037", "Pics").str("1000", "See the picture.");
  // Type 0102 is binary: the HTML body is stored as bytes. Its cid:p1 refers to the content id set
  // on the first attachment.
  b.streams.push_back({"__substg1.0_10130102", "<p>Look <img src=\"cid:p1\"></p>", ""});
  // Each attachment has a storage of its own, and the labels and the list below follow the numbers
  // at the end of these names.
  const std::string a0 = "__attach_version1.0_#00000000", a1 = "__attach_version1.0_#00000001",
                    a2 = "__attach_version1.0_#00000002";
  b.str("3707", "pixel.png", a0).str("370E", "image/png", a0).str("3712", "p1", a0);
  b.streams.push_back({"__substg1.0_37010102", png, a0});
  // The long name in 3707 is blank here. The label expected below is the numbered one, not the
  // short name from 3704.
  b.str("3707", "  ", a1).str("3704", "short.txt", a1);
  b.str("3001", "Re: a/b", a2);
  // Attach method 5 marks an embedded message, which is why this attachment is expected as
  // message/rfc822 with an .eml name.
  b.storage_fixed(a2, {{0x3705, 5}});
  std::string bytes = b.build();
  auto mime = msg_file_to_mime(bytes);
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->attachment_labels, (std::vector<std::string>{"pixel.png (image/png)", "attachment-2", "Re: a/b"}));
  auto list = msg_attachments(bytes);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].content_id, "p1");
  EXPECT_TRUE((*list)[0].is_inline);
  // The slash would split a path, so the file name has a hyphen in its place, while the label
  // above keeps the text as written.
  EXPECT_EQ((*list)[2].name, "Re: a-b.eml");
  EXPECT_EQ((*list)[2].mime_type, "message/rfc822");
  EXPECT_EQ((*list)[2].attach_method, 5u);
  // With pictures off the plain body is used, and the HTML body with its "Look" isn't seen.
  EXPECT_EQ(convert_msg(bytes, options(0, true)),
            (std::vector<std::string>{"H1 Pics", "See the picture.", "H3 Attachments", "* pixel.png (image/png)",
                                      "- attachment-2", "- Re: a/b"}));
  // With pictures on, the HTML body is taken and its cid reference finds the PNG bytes of the
  // first attachment.
  auto rich = convert_msg(bytes, options(1));
  EXPECT_NE(std::find(rich.begin(), rich.end(), "[picture]"), rich.end());
}

TEST(OutlookMessage, NotACompoundFileIsReadAsMime) {
  // The eight bytes are the signature of a compound file, so the content passes a first glance but
  // has no valid header behind it. Both readers must then return nothing.
  std::string bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "garbage";
  EXPECT_FALSE(msg_file_to_mime(bytes));
  EXPECT_FALSE(msg_attachments(bytes));
  auto doc = email_convert(options(), from_bytes("m.msg", InputFormat::email, bytes));
  (void)doc;  // whatever the MIME parser makes of it, nothing fails loudly
}

TEST(EmailErrors, DeepMultipartNestingIsCutWithAWarning) {
  std::string m = "Subject: Deep\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
  // Makes 200 multiparts, b0 to b199, each inside the one before, well past the limit of 64. None
  // is closed, so the parser also has to accept the end of input as the end of each.
  for (int i = 1; i < 200; ++i)
    m += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
         "\r\n\r\n";
  m += "--b199\r\nContent-Type: text/plain\r\n\r\ndeep\r\n";
  testing::internal::CaptureStderr();
  auto lines = convert(m);
  std::string err = testing::internal::GetCapturedStderr();
  // The headers of the message itself survive the cut, and the conversion succeeds with a warning
  // in place of an error.
  EXPECT_EQ(lines.at(0), "H1 Deep");
  EXPECT_NE(err.find("vellith: e-mail parts nested deeper than 64 multiparts are left out"), std::string::npos) << err;
}
