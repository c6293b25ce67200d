/*
 * Checks how media is found, kept and reported after a document has been built. A track exists
 * twice, with its reference in the item tree and as a bare node in the flat list, and attach_media
 * has to fill both. Bytes come from the package or from a local file beside the document. Problems
 * go one of two ways: into the errors list, or as a warning line on stderr, so the tests capture
 * stderr before the call and inspect both.
 */
#include <gtest/gtest.h>

#include "test_util.h"
#include "vellith/converter.h"
#include "vellith/media.h"

using namespace vellith;

TEST(MediaHelpers, NamesAndTypes) {
  // The query and fragment are cut before the last path segment is taken, and the case of the name
  // survives. The type lookup below ignores case.
  EXPECT_EQ(media_file_name("https://host/a/song.MP3?x=1#t"), "song.MP3");
  EXPECT_EQ(mime_type_for_extension("song.MP3"), "audio/mpeg");
  EXPECT_EQ(media_file_name("a\\b\\c.mkv"), "c.mkv");
  EXPECT_EQ(media_file_name("https://host"), "");
  EXPECT_EQ(media_file_name("dir/"), "");
  EXPECT_FALSE(mime_type_for_extension("name."));
  EXPECT_FALSE(mime_type_for_extension("noext"));
  // The first argument selects audio: the same .mp4 becomes audio/mp4 when it is true, while .mkv
  // is refused there and .mp3 is refused as video.
  EXPECT_EQ(media_item_for_path(true, "talk.mp4")->mimetype, "audio/mp4");
  EXPECT_FALSE(media_item_for_path(true, "talk.mkv"));
  EXPECT_FALSE(media_item_for_path(false, "talk.mp3"));
  EXPECT_EQ(media_item_for_path(false, "v/talk.webm")->uri, "v/talk.webm");

  ConvertSource s = from_bytes("report", InputFormat::pdf, "x");
  s.extension = "pdf";
  // The extension is joined on because the name has none; "Talk.MP3" below stays as it is.
  EXPECT_EQ(media_source_name(s), "report.pdf");
  EXPECT_EQ(media_source_name(from_bytes("Talk.MP3", InputFormat::audio, "x")), "Talk.MP3");
}

namespace {
// A document with one video track in the tree and its media node in the flat list.
VellithDocument with_tracks(const std::vector<std::string>& uris, size_t media_nodes) {
  // The tree gets one track per URI, while the flat list gets the requested number of slides, each
  // holding one empty track. The two are matched by position, so tests pass equal counts to give
  // each track its node.
  VellithDocument d = new_document("deck.pptx");
  ItemTree t;
  for (const auto& u : uris) {
    item::Track tr;
    auto ref = media_item_for_path(false, u);
    // media_item_for_path gives nothing for an unsupported container such as .flv, so a reference
    // is made by hand to let the track reach attach_media.
    tr.video = ref ? *ref : MediaRef{"video/x-flv", u, nullptr};
    add_tree_node(t, std::nullopt, ContentLayer::Body, tr);
  }
  d.tree = std::move(t);
  for (size_t i = 0; i < media_nodes; ++i) {
    node::Group g;
    g.label = "slide";
    g.children.push_back(node::Track{});
    push_node(d, std::move(g));
  }
  return d;
}

MediaSettings settings(bool convert, bool keep, uint8_t sources = 0) {
  MediaSettings m;
  m.convert_media = convert;
  m.keep_media = keep;
  m.image_sources = sources;
  return m;
}

// Follows the shape built by with_tracks, a group whose first child is the track, without checking
// it. Using it on another document would dereference null.
const node::Track* media_node(const VellithDocument& d, size_t i) {
  return d.nodes[i].get<node::Group>()->children[0].get<node::Track>();
}
}  // namespace

TEST(MediaPass, KeepsPackageMembersInTrackAndNode) {
  std::string pkg = vtest::make_zip({{"ppt/media/media1.mp4", "MP4DATA"}});
  ConvertSource s = from_bytes("deck.pptx", InputFormat::pptx, pkg);
  VellithDocument d = with_tracks({"ppt/media/media1.mp4"}, 1);
  std::vector<ConversionWarning> errors;
  testing::internal::CaptureStderr();
  attach_media(d, s, settings(false, true), errors);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(errors.empty());
  const auto& track = std::get<item::Track>(d.tree->nodes[0].item);
  ASSERT_TRUE(track.video->data);
  EXPECT_EQ(std::string(track.video->data->begin(), track.video->data->end()), "MP4DATA");
  ASSERT_TRUE(media_node(d, 0)->video);
  EXPECT_EQ(media_node(d, 0)->video->data, track.video->data);  // shared, not copied
}

TEST(MediaPass, ConversionIsReportedOncePerFile) {
  std::string pkg = vtest::make_zip({{"m.mp4", "V"}});
  // m.mp4 appears twice but yields one error, and clip.flv yields none because its container is
  // refused with a warning line instead.
  VellithDocument d = with_tracks({"m.mp4", "m.mp4", "clip.flv"}, 3);
  std::vector<ConversionWarning> errors;
  testing::internal::CaptureStderr();
  attach_media(d, from_bytes("deck.pptx", InputFormat::pptx, pkg), settings(true, false), errors);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].component, "pipeline");
  EXPECT_EQ(errors[0].module, "SimplePipeline");
  // rfind with position 0 tests for a prefix, leaving the rest of the message free to change.
  EXPECT_EQ(errors[0].message.rfind("Media file m.mp4 cannot be converted", 0), 0u);
  EXPECT_NE(err.find("warning: media file clip.flv is not converted: unsupported video container .flv; expected one "
                     "of [\"mp4\", \"mov\", \"mkv\", \"webm\", \"avi\"]\n"),
            std::string::npos)
      << err;
}

TEST(MediaPass, LocalFilesStayInsideTheDocumentFolder) {
  vtest::TempDir dir;
  dir.write("docs/a b.mp4", "LOCAL");
  // This file exists, so the refusal of ../other.mp4 comes from its place outside docs and not
  // from a missing file.
  dir.write("other.mp4", "OUTSIDE");
  auto doc_path = dir.write("docs/deck.pptx", "not a zip");
  // The bytes are no archive, so the tracks have to come from the file system, relative to the
  // folder of s.path.
  ConvertSource s = from_bytes("deck.pptx", InputFormat::pptx, "not a zip");
  s.path = doc_path;
  VellithDocument d = with_tracks({"a%20b.mp4", "../other.mp4", "/etc/hostname", "https://x/y.mp4"}, 4);
  std::vector<ConversionWarning> errors;
  testing::internal::CaptureStderr();
  attach_media(d, s, settings(false, true, kImageSourcesLocal), errors);
  std::string err = testing::internal::GetCapturedStderr();
  // The reference "a%20b.mp4" is percent-decoded to match the file "a b.mp4".
  ASSERT_TRUE(media_node(d, 0)->video);
  EXPECT_EQ(std::string(media_node(d, 0)->video->data->begin(), media_node(d, 0)->video->data->end()), "LOCAL");
  EXPECT_FALSE(media_node(d, 1)->video);
  // The two paths that leave the folder become errors; the remote address causes a warning line
  // and no entry here.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].message, "Media file ../other.mp4 cannot be loaded: it is outside the folder of the document");
  EXPECT_EQ(errors[1].message,
            "Media file /etc/hostname cannot be loaded: an absolute path is outside the folder of the document");
  EXPECT_NE(err.find("warning: media file https://x/y.mp4 is not loaded: fetching remote resources needs "
                     "image_sources=remote\n"),
            std::string::npos);
}

TEST(MediaPass, KeepingTheSource) {
  ConvertSource s = from_bytes("report", InputFormat::pdf, "%PDF-");
  s.extension = "pdf";
  VellithDocument d = new_document("report");
  std::vector<ConversionWarning> errors;
  MediaSettings m;
  // Neither conversion nor media keeping is requested, so the source file is attached on its own
  // account, with its type taken from the format.
  m.keep_source = true;
  attach_media(d, s, m, errors);
  ASSERT_TRUE(d.source_file);
  EXPECT_EQ(d.source_file->name, "report.pdf");
  EXPECT_EQ(d.source_file->mimetype, "application/pdf");
  EXPECT_EQ(d.source_file->data, s.bytes);
}

TEST(MediaPass, FindsMediaNodesInsideTableCells) {
  std::string pkg = vtest::make_zip({{"m/a.mp3", "AUDIO"}});
  VellithDocument d = new_document("deck.pptx");
  ItemTree t;
  item::Track tr;
  tr.audio = MediaRef{"audio/mpeg", "m/a.mp3", nullptr};
  add_tree_node(t, std::nullopt, ContentLayer::Body, tr);
  d.tree = std::move(t);
  node::Table table;
  table.table.rich_cells.emplace();
  // Adds one row with one empty cell, which must exist before the next line indexes it.
  table.table.rich_cells->push_back({{}});
  table.table.rich_cells->back()[0].push_back(node::Track{});
  push_node(d, std::move(table));
  std::vector<ConversionWarning> errors;
  attach_media(d, from_bytes("deck.pptx", InputFormat::pptx, pkg), settings(false, true), errors);
  // The indexes are row, cell and node within the cell, so the pass must descend into rich cells
  // to fill this track.
  const auto* cell_track = (*d.nodes[0].get<node::Table>()->table.rich_cells)[0][0][0].get<node::Track>();
  ASSERT_TRUE(cell_track->audio);
  EXPECT_EQ(std::string(cell_track->audio->data->begin(), cell_track->audio->data->end()), "AUDIO");
}
