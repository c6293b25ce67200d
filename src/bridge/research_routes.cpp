// The research routes under /api/workspaces/{id}/: page contexts, graph edges, research tasks,
// audio tracks, research sessions with their export to a dossier, and dossier evidence. Each
// decodes its body, calls the research operation on the store's default database with the
// workspace of its path and answers {entityId, ok, <record>} with every object's keys sorted.
#include <span>

#include "base/json.h"
#include "base/unicode_space.h"
#include "bridge/routes.h"
#include "research/audio.h"
#include "research/extension.h"
#include "research/records.h"
#include "research/tasks.h"
#include "workspace/dossiers.h"

namespace zelto::bridge {
namespace {

namespace json = base::json;
using json::Reader;
using OptText = std::optional<std::string>;
using Read = std::expected<void, json::Error>;

// Copies the optional string into out only once the read has succeeded; on an error out keeps what
// it had and the reader's error goes back unchanged. string_list and any_value follow the same
// pattern, so a field callback can return any of them directly.
Read opt_text(Reader& r, OptText& out) {
  auto v = r.read_optional_string();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

// Fills a plain string member in place. The field tables flag such members true, while the members
// read through opt_text are flagged false.
Read text(Reader& r, std::string& out) { return r.read_string_into(out); }

// Takes whatever JSON value stands at the reader, null included, so a caller that treats null
// specially has to test for it afterwards, as decode_session does for the metadata.
Read any_value(Reader& r, json::Value& out) {
  auto v = r.read_value();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

Read string_list(Reader& r, std::vector<std::string>& out) {
  auto v = r.read_string_list();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

// One record from the reader's position with the record forms' messages and positions.
Read read_fields(Reader& r, std::string_view type, std::span<const json::FieldSpec> fields,
                 const std::function<Read(Reader&, std::size_t)>& field) {
  // Used for a record nested inside another one: it works on the caller's reader and leaves it
  // after the record, so the outer decode can go on from there.
  return json::read_record(r, {type, fields, {}}, field);
}

// The whole body as one record: only white space may follow it.
std::expected<void, std::string> decode_body(std::string_view body, std::string_view type,
                                             std::span<const json::FieldSpec> fields,
                                             const std::function<Read(Reader&, std::size_t)>& field) {
  // Starts from the body's text instead of a reader, which is why errors come back here as
  // finished strings that the handlers can put straight into a 400 reply.
  return decode_record(body, {type, fields, {}}, field);
}

// --- page context

constexpr json::FieldSpec kSnapshotFields[] = {
    {"url", true, false},           {"canonicalUrl", false, false}, {"title", true, false},
    {"siteName", false, false},     {"author", false, false},       {"description", false, false},
    {"selectedText", false, false}, {"contentText", false, false},  {"markdown", false, false},
    {"imageUrls", false, false},    {"pageKind", true, false},      {"extractor", true, false},
    {"extractedAt", true, false}};
// The order of a table is a contract with the switch that decodes it: the callback gets an entry's
// index, so here 0 is the snapshot, 1 the destination and 2 the session id. Moving an entry
// without moving its case would store values in the wrong member.
constexpr json::FieldSpec kPageContextFields[] = {
    {"snapshot", true, false}, {"destination", true, false}, {"sessionId", false, false}};

// Fills the snapshot through the index of each name in kSnapshotFields, so "title" arrives as 2
// and "markdown" as 8. Because s is captured by reference and filled step by step, a failure may
// leave it half filled; decode_page_context then drops the whole request.
Read read_snapshot(Reader& r, research::ExtensionPageContextSnapshot& s) {
  return read_fields(r, "struct ExtensionPageContextSnapshot", kSnapshotFields, [&](Reader& rd, std::size_t i) {
    switch (i) {
      case 0: return text(rd, s.url);
      case 1: return opt_text(rd, s.canonical_url);
      case 2: return text(rd, s.title);
      case 3: return opt_text(rd, s.site_name);
      case 4: return opt_text(rd, s.author);
      case 5: return opt_text(rd, s.description);
      case 6: return opt_text(rd, s.selected_text);
      case 7: return opt_text(rd, s.content_text);
      case 8: return opt_text(rd, s.markdown);
      case 9: return string_list(rd, s.image_urls);
      case 10: return text(rd, s.page_kind);
      case 11: return text(rd, s.extractor);
      // The last entry, index 12, has no case of its own. A field added to the table needs a case
      // of its own above, or its value would land in extracted_at as well.
      default: return text(rd, s.extracted_at);
    }
  });
}

// Decodes in two levels: the outer callback hands its own reader to read_snapshot for index 0, so
// an error deep inside the snapshot travels out through both records and becomes the one message
// returned here.
std::expected<research::ExtensionPageContextRequest, std::string> decode_page_context(std::string_view body) {
  research::ExtensionPageContextRequest req;
  auto ok = decode_body(body, "struct ExtensionPageContextRequest", kPageContextFields, [&](Reader& rd, std::size_t i) {
    switch (i) {
      case 0: return read_snapshot(rd, req.snapshot);
      case 1: return text(rd, req.destination);
      default: return opt_text(rd, req.session_id);
    }
  });
  // The partly filled request is discarded on an error; a caller gets either a complete request or
  // the message.
  if (!ok) return std::unexpected(ok.error());
  return req;
}

// --- graph edge

constexpr json::FieldSpec kGraphEdgeFields[] = {{"targetNodeId", true, false},
                                                {"url", true, false},
                                                {"title", true, false},
                                                {"edgeKind", false, false},
                                                {"selectedText", false, false}};

// Gets the two optional members, edgeKind and selectedText, as absent optionals when the body
// leaves them out; no default is chosen at this point, so that is left to the operation that
// receives the request.
std::expected<research::ExtensionGraphEdgeRequest, std::string> decode_graph_edge(std::string_view body) {
  research::ExtensionGraphEdgeRequest req;
  auto ok = decode_body(body, "struct ExtensionGraphEdgeRequest", kGraphEdgeFields, [&](Reader& rd, std::size_t i) {
    switch (i) {
      case 0: return text(rd, req.target_node_id);
      case 1: return text(rd, req.url);
      case 2: return text(rd, req.title);
      case 3: return opt_text(rd, req.edge_kind);
      default: return opt_text(rd, req.selected_text);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return req;
}

// --- dossier evidence

constexpr json::FieldSpec kEvidenceFields[] = {
    {"dossierId", true, false}, {"url", true, false},       {"title", true, false}, {"selectedText", false, false},
    {"markdown", false, false}, {"selector", false, false}, {"note", false, false}};

// The dossier is named in the body while the workspace comes from the path, so the request built
// here is not complete until handle_dossier_evidence passes both on together.
std::expected<research::ExtensionDossierEvidenceRequest, std::string> decode_evidence(std::string_view body) {
  research::ExtensionDossierEvidenceRequest req;
  auto ok =
      decode_body(body, "struct ExtensionDossierEvidenceRequest", kEvidenceFields, [&](Reader& rd, std::size_t i) {
        switch (i) {
          case 0: return text(rd, req.dossier_id);
          case 1: return text(rd, req.url);
          case 2: return text(rd, req.title);
          case 3: return opt_text(rd, req.selected_text);
          case 4: return opt_text(rd, req.markdown);
          case 5: return opt_text(rd, req.selector);
          default: return opt_text(rd, req.note);
        }
      });
  if (!ok) return std::unexpected(ok.error());
  return req;
}

// --- research session

constexpr json::FieldSpec kSessionFields[] = {{"id", false, false},       {"title", true, false},
                                              {"status", false, false},   {"summary", false, false},
                                              {"metadata", false, false}, {"items", false, true}};
// The payload is flagged true like the strings, yet it is read with any_value, so its shape is not
// checked here and may be an object, a list or a plain scalar.
constexpr json::FieldSpec kSessionItemFields[] = {
    {"pageContextId", false, false}, {"itemKind", true, false}, {"title", true, false}, {"payload", true, false}};

// Reads one element of the session's "items" list. The caller passes a fresh item each time, so an
// optional page context id can't carry over from the element before.
Read read_session_item(Reader& r, research::ExtensionResearchSessionItemInput& item) {
  return read_fields(r, "struct ExtensionResearchSessionItemInput", kSessionItemFields, [&](Reader& rd, std::size_t i) {
    switch (i) {
      case 0: return opt_text(rd, item.page_context_id);
      case 1: return text(rd, item.item_kind);
      case 2: return text(rd, item.title);
      default: return any_value(rd, item.payload);
    }
  });
}

// Builds the session with its items in body order. Metadata goes through a temporary value so that
// null can be told from a real value before anything is stored.
std::expected<research::ExtensionResearchSessionInput, std::string> decode_session(std::string_view body) {
  research::ExtensionResearchSessionInput in;
  auto ok = decode_body(body, "struct ExtensionResearchSessionInput", kSessionFields, [&](Reader& rd, std::size_t i) {
    switch (i) {
      case 0: return opt_text(rd, in.id);
      case 1: return text(rd, in.title);
      case 2: return opt_text(rd, in.status);
      case 3: return opt_text(rd, in.summary);
      case 4: {
        json::Value v;
        if (auto got = any_value(rd, v); !got) return got;
        // Null is no metadata: the operation stores the empty object.
        if (!v.is_null()) in.metadata = std::move(v);
        return Read{};
      }
      default:
        return json::read_list(rd, [&](Reader& er) -> Read {
          // An item joins the list only after it was read whole; the first bad one ends the list
          // and, through the returned error, the whole decode.
          research::ExtensionResearchSessionItemInput item;
          if (auto got = read_session_item(er, item); !got) return got;
          in.items.push_back(std::move(item));
          return {};
        });
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return in;
}

// --- audio track

struct ExtensionAudioTrackRequest {
  // The optional members record whether the body gave a value, and audio_input depends on that
  // difference when it picks the source type and id.
  OptText source_id;
  std::string title, text;
  OptText selected_text, url, voice;
};

constexpr json::FieldSpec kAudioFields[] = {{"sourceId", false, false}, {"title", true, false},
                                            {"text", true, false},      {"selectedText", false, false},
                                            {"url", false, false},      {"voice", false, false}};

// Only decodes; the choice between selection and full text and the fallback for a missing source
// id are left to audio_input.
std::expected<ExtensionAudioTrackRequest, std::string> decode_audio(std::string_view body) {
  ExtensionAudioTrackRequest req;
  auto ok = decode_body(body, "struct ExtensionAudioTrackRequest", kAudioFields, [&](Reader& rd, std::size_t i) {
    switch (i) {
      case 0: return opt_text(rd, req.source_id);
      case 1: return text(rd, req.title);
      case 2: return text(rd, req.text);
      case 3: return opt_text(rd, req.selected_text);
      case 4: return opt_text(rd, req.url);
      default: return opt_text(rd, req.voice);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return req;
}

// The queue input of a request: the source follows the page address alone, the text is the
// selection when it holds more than white space.
research::DesktopWorkspaceAudioInput audio_input(const std::string& workspace_id, ExtensionAudioTrackRequest req) {
  research::DesktopWorkspaceAudioInput in;
  in.workspace_id = workspace_id;
  // Presence of the address decides, not the source id: a request with sourceId "a1" and no url is
  // an EXTENSION_SELECTION whose id is "a1".
  in.source_type = req.url ? "EXTENSION_PAGE_CONTEXT" : "EXTENSION_SELECTION";
  // The first one present wins: sourceId, then url, then the fixed "extension-page". Requests with
  // neither therefore all share that one id.
  in.source_id = req.source_id ? *req.source_id : req.url ? *req.url : "extension-page";
  in.relative_path = req.url;
  in.title = std::move(req.title);
  // Must be worked out before the next line moves one of the two texts away. A selection of "  "
  // counts as none, and the required text is used.
  bool selection = req.selected_text && base::has_non_space(*req.selected_text);
  in.text = selection ? std::move(*req.selected_text) : std::move(req.text);
  in.voice = std::move(req.voice);
  return in;
}

// --- replies

// A record's own JSON form as a value, so the reply writes it with its keys sorted like every
// other object of these replies.
json::Value record_value(const std::string& record_json) {
  auto v = json::parse(record_json);
  // Text that doesn't parse gives an empty object, so the reply keeps its shape and its 200
  // status.
  return v ? std::move(*v) : json::Value::object();
}

// The order of the appends doesn't show in the reply, since keys are sorted on writing: "track" is
// appended first but comes out after "entityId" and "ok".
BridgeReply entity_reply(const Origin& origin, std::string_view key, json::Value record, const std::string& id) {
  json::Object o;
  o.append(std::string(key), std::move(record));
  o.append("entityId", id);
  o.append("ok", true);
  return send_bridge_json(200, origin, json::Value(std::move(o)));
}

// Turns an operation's result into the reply. Record is deduced from both the result and to_value,
// so a converter for another record type fails to compile. The record type needs an id member,
// which becomes the entityId.
template <class Record>
BridgeReply answer(const BridgeRequest& r, const research::Result<Record>& result, std::string_view key,
                   json::Value (*to_value)(const Record&)) {
  // Each failure of the operation becomes a 500 with its own text; 400 is kept for bodies that did
  // not decode.
  if (!result) return respond_bridge_error(500, r.origin, result.error());
  return entity_reply(r.origin, key, to_value(*result), result->id);
}

// Goes through text and back because the record's writer appends JSON to a string, while answer
// needs a function that returns a value. audio_value and dossier_value exist for the same reason.
json::Value task_value(const research::DesktopWorkspaceResearchTaskRecord& t) {
  std::string out;
  research::workspace_research_task_to_json(t, out);
  return record_value(out);
}

json::Value audio_value(const research::DesktopWorkspaceAudioTrackRecord& t) {
  std::string out;
  research::workspace_audio_track_to_json(t, out);
  return record_value(out);
}

json::Value dossier_value(const workspace::DesktopResearchDossierRecord& d) {
  std::string out;
  workspace::research_dossier_to_json(d, out);
  return record_value(out);
}

}  // namespace

// Sets the order the other handlers keep: open the route, decode the body, run the operation,
// answer. A failed step returns at once, so nothing is saved for a body that doesn't decode.
BridgeReply handle_page_context(const BridgeRequest& r, const std::string& workspace_id) {
  auto head = open_route(r, true);
  // The error is already a complete reply and goes back as it is.
  if (!head) return head.error();
  auto req = decode_page_context(head->body);
  if (!req) return respond_bridge_error(400, r.origin, req.error());
  return answer(r, research::save_extension_page_context(std::nullopt, workspace_id, *req), "context",
                research::page_context_to_value);
}

BridgeReply handle_graph_edge(const BridgeRequest& r, const std::string& workspace_id) {
  auto head = open_route(r, true);
  if (!head) return head.error();
  auto req = decode_graph_edge(head->body);
  if (!req) return respond_bridge_error(400, r.origin, req.error());
  return answer(r, research::confirm_extension_graph_edge(std::nullopt, workspace_id, *req), "edge",
                research::graph_edge_to_value);
}

BridgeReply handle_research_task(const BridgeRequest& r, const std::string& workspace_id) {
  auto head = open_route(r, true);
  if (!head) return head.error();
  // Unlike its neighbours this route parses the body to a value first and converts that, so there
  // are two ways to a 400: text that isn't JSON, and JSON that doesn't make a task input.
  auto value = parse_body_value(head->body);
  if (!value) return respond_bridge_error(400, r.origin, value.error());
  auto input = research::workspace_research_task_input_from_json(*value);
  if (!input) return respond_bridge_error(400, r.origin, at_value_end(head->body, input.error()));
  // The path names the workspace; what the body says is not asked.
  input->workspace_id = workspace_id;
  return answer(r, research::desktop_create_workspace_research_task(std::nullopt, *input, "extension"), "task",
                task_value);
}

// The decoded request is moved into audio_input, so req must not be read after that call.
BridgeReply handle_audio_track(const BridgeRequest& r, const std::string& workspace_id) {
  auto head = open_route(r, true);
  if (!head) return head.error();
  auto req = decode_audio(head->body);
  if (!req) return respond_bridge_error(400, r.origin, req.error());
  return answer(
      r,
      research::desktop_enqueue_workspace_audio(std::nullopt, audio_input(workspace_id, std::move(*req)), "extension"),
      "track", audio_value);
}

BridgeReply handle_research_session(const BridgeRequest& r, const std::string& workspace_id) {
  auto head = open_route(r, true);
  if (!head) return head.error();
  auto in = decode_session(head->body);
  if (!in) return respond_bridge_error(400, r.origin, in.error());
  return answer(r, research::create_research_session(std::nullopt, workspace_id, *in), "session",
                research::research_session_to_value);
}

BridgeReply handle_export_research_dossier(const BridgeRequest& r, const std::string& workspace_id,
                                           const std::string& session_id) {
  // False here because this route takes everything from its path and never looks at head->body;
  // the handlers that decode a body pass true.
  auto head = open_route(r, false);
  if (!head) return head.error();
  // The record that comes back is a dossier, so the entityId of the reply is the dossier's id and
  // not the session id from the path.
  return answer(r, research::dossier_from_research_session(std::nullopt, workspace_id, session_id), "dossier",
                dossier_value);
}

BridgeReply handle_dossier_evidence(const BridgeRequest& r, const std::string& workspace_id) {
  auto head = open_route(r, true);
  if (!head) return head.error();
  auto req = decode_evidence(head->body);
  if (!req) return respond_bridge_error(400, r.origin, req.error());
  // Answers with the dossier itself, not with the single piece of evidence, so entityId names the
  // dossier.
  return answer(r, research::append_dossier_evidence(std::nullopt, workspace_id, *req), "dossier", dossier_value);
}

}  // namespace zelto::bridge
