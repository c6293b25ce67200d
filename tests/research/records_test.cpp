// The JSON forms of the research records and the readers of the command inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "research/records.h"

namespace zelto::research {
namespace {

namespace json = base::json;

// Takes the result without a check, so it is only for texts that are valid JSON.
Value parse(std::string_view s) { return *json::parse(s); }

TEST(ResearchRecordJson, NodesEdgesViewsRuns) {
  DesktopWorkspaceGraphNodeRecord n;
  n.id = "n1";
  n.workspace_id = "w";
  n.node_kind = "file";
  n.entity_id = "f";
  // The quotes and the line break must come out escaped, while the Chinese characters are written
  // as they are.
  n.title = "say \"hi\"\n研究";
  // The keys are given out of order and one value is null: the output must sort them and keep the
  // null.
  n.metadata = parse(R"({"z":1,"a":null})");
  // A whole number in a floating point field is written with its fraction, as 1.0.
  n.weight = 1;
  n.created_at = n.updated_at = "t";
  std::string out;
  workspace_graph_node_to_json(n, out);
  EXPECT_EQ(
      out,
      R"({"id":"n1","workspaceId":"w","nodeKind":"file","entityId":"f","title":"say \"hi\"\n研究","summary":null,"metadata":{"a":null,"z":1},"weight":1.0,"createdAt":"t","updatedAt":"t"})");

  DesktopWorkspaceGraphEdgeRecord e;
  e.id = "e1";
  // JSON has no form for NaN, so the confidence is written as null and the record stays readable.
  e.confidence = std::nan("");
  e.created_by = "system";
  e.status = "confirmed";
  // The buffer is emptied before it is used again, so that what is checked holds one record only.
  out.clear();
  workspace_graph_edge_to_json(e, out);
  EXPECT_NE(out.find(R"("confidence":null)"), std::string::npos) << out;
  e.confidence = 0.75;
  // The value form sorts its keys, so "confidence" comes first, unlike the fixed field order of
  // the direct writers. Evidence that was never set is an empty object.
  EXPECT_EQ(
      json::write(graph_edge_to_value(e)),
      R"({"confidence":0.75,"createdAt":"","createdBy":"system","edgeKind":"","evidence":{},"id":"e1","sourceNodeId":"","status":"confirmed","targetNodeId":"","updatedAt":"","workspaceId":""})");

  // An empty view still has its three members: a null center and two empty lists.
  DesktopWorkspaceGraphView v;
  out.clear();
  graph_neighbourhood_to_json(v, out);
  EXPECT_EQ(out, R"({"center":null,"nodes":[],"edges":[]})");

  // Only the message is set, so the rest shows the defaults. A result counts as a dry run unless
  // told otherwise.
  DesktopWorkspaceAutomationRunResult r;
  r.message = "Dry run completed; no files were changed.";
  out.clear();
  automation_run_result_to_json(r, out);
  EXPECT_EQ(
      out,
      R"({"ok":true,"dryRun":true,"message":"Dry run completed; no files were changed.","createdTasks":0,"activityId":null})");
}

TEST(ResearchRecordJson, TasksTracksConflictsRules) {
  DesktopWorkspaceResearchTaskRecord t;
  t.id = "wtask_1";
  // The priority is signed, and a negative one is written as it stands.
  t.priority = -1;
  std::string out;
  workspace_research_task_to_json(t, out);
  // Optional fields that are not set appear as null and plain strings as "", so the set of keys is
  // the same for each task.
  EXPECT_EQ(
      out,
      R"({"id":"wtask_1","workspaceId":"","taskKind":"","status":"","priority":-1,"title":"","detail":null,"sourceType":null,"sourceId":null,"workspaceFileId":null,"blockId":null,"dossierId":null,"dueAt":null,"createdAt":"","updatedAt":""})");
  DesktopWorkspaceAudioTrackRecord a;
  out.clear();
  workspace_audio_track_to_json(a, out);
  // Searching for neighbouring fields as one piece checks their order as well as their values. The
  // duration is a whole number, written 0 and not 0.0.
  EXPECT_NE(out.find(R"("audioRelativePath":null,"durationSeconds":0,"error":null)"), std::string::npos) << out;
  DesktopWorkspaceMergeConflictRecord c;
  out.clear();
  workspace_merge_conflict_to_json(c, out);
  // Each empty field keeps its own JSON kind: a list of ids is [], a snapshot is {} and a
  // resolution not yet made is null.
  EXPECT_NE(out.find(R"("secondaryFileIds":[],"title":"","detail":"","snapshot":{},"resolution":null)"),
            std::string::npos)
      << out;
  DesktopWorkspaceAutomationRuleRecord rule;
  out.clear();
  // The same rule twice is enough to show the array form. An unset rule is enabled, with an object
  // for its conditions and a list for its actions.
  automation_rule_list_to_json({rule, rule}, out);
  EXPECT_EQ(out.front(), '[');
  EXPECT_NE(out.find(R"("conditions":{},"actions":[],"enabled":true,"lastRunAt":null)"), std::string::npos) << out;
  out.clear();
  task_list_to_json({}, out);
  EXPECT_EQ(out, "[]");
}

TEST(ResearchInputs, ReadersAndTheirMessages) {
  struct Case {
    const char* json;
    const char* error;  // empty: reads
  };
  // The reader goes through the fields in its own order and reports the first failure. With title
  // 5 the type error comes before the missing text, and with voice 1 and blockId 2 the message is
  // about blockId, though voice stands first in the input. An array is read by position and needs
  // all 9 elements.
  const Case audio[] = {
      {"{}", "missing field `sourceType`"},
      {R"({"sourceType":"a","sourceId":"b","text":"c"})", "missing field `title`"},
      {R"({"sourceType":"a","sourceId":"b","title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"sourceType":"a","sourceId":"b","title":"t","text":"x","voice":1,"blockId":2})",
       "invalid type: integer `2`, expected a string"},
      {R"({"sourceType":"a","sourceId":"b","title":"t","text":"x"})", ""},
      {"null", "invalid type: null, expected struct DesktopWorkspaceAudioInput"},
      {R"(["w","a","b"])", "invalid length 3, expected struct DesktopWorkspaceAudioInput with 9 elements"},
  };
  for (const auto& c : audio) {
    // A successful read becomes an empty string, so good and bad cases go through the same
    // comparison.
    auto r = workspace_audio_input_from_json(parse(c.json));
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.json;
  }
  auto ok = *workspace_audio_input_from_json(parse(R"({"sourceType":"a","sourceId":"b","title":"t","text":"x"})"));
  EXPECT_FALSE(ok.workspace_id || ok.file_id || ok.block_id || ok.relative_path || ok.voice);

  // Keys are matched in their camel case form only: "workspace_id" is passed over without an error
  // and the field stays unset.
  auto task = *workspace_research_task_input_from_json(parse(R"({"workspace_id":"w","taskKind":"k","title":"t"})"));
  EXPECT_FALSE(task.workspace_id);
  EXPECT_EQ(workspace_research_task_input_from_json(parse(R"({"taskKind":"k","title":"t","priority":3})"))->priority,
            3);
  // A null priority reads the same as one left out.
  EXPECT_FALSE(
      workspace_research_task_input_from_json(parse(R"({"taskKind":"k","title":"t","priority":null})"))->priority);
  // A number with a fraction part is refused even when it is whole, and so is a number in quotes
  // below. Only the start of the message is compared; what follows "expected" is left open.
  EXPECT_TRUE(workspace_research_task_input_from_json(parse(R"({"taskKind":"k","title":"t","priority":3.0})"))
                  .error()
                  .starts_with("invalid type: floating point `3.0`, expected "));
  EXPECT_TRUE(workspace_research_task_input_from_json(parse(R"({"taskKind":"k","title":"t","priority":"3"})"))
                  .error()
                  .starts_with("invalid type: string \"3\", expected "));
  // An update has no required fields, so an empty object is a valid one.
  EXPECT_TRUE(workspace_research_task_update_from_json(parse("{}")).has_value());
  EXPECT_TRUE(workspace_automation_rule_update_from_json(parse("{}")).has_value());
  // A number does not stand in for a boolean, so 0 is an error and not false. Null is accepted and
  // leaves dry_run unset.
  EXPECT_EQ(workspace_merge_resolution_from_json(parse(R"({"action":"a","dryRun":0})")).error(),
            "invalid type: integer `0`, expected a boolean");
  EXPECT_FALSE(workspace_merge_resolution_from_json(parse(R"({"action":"a","dryRun":null})"))->dry_run);
  EXPECT_EQ(workspace_automation_rule_input_from_json(parse(R"({"name":"n","triggerKind":"t","enabled":0})")).error(),
            "invalid type: integer `0`, expected a boolean");
  // Conditions may be JSON of different kinds and are kept as they came: a list, an object, a
  // string and a number are each written back unchanged.
  for (const char* c : {"[]", "{}", "\"s\"", "7"}) {
    auto rule = *workspace_automation_rule_input_from_json(
        parse(std::string(R"({"name":"n","triggerKind":"t","conditions":)") + c + "}"));
    ASSERT_TRUE(rule.conditions) << c;
    EXPECT_EQ(json::write(*rule.conditions), c);
  }
  // Null is the exception: it counts as no conditions at all.
  EXPECT_FALSE(workspace_automation_rule_input_from_json(parse(R"({"name":"n","triggerKind":"t","conditions":null})"))
                   ->conditions);
}

}  // namespace
}  // namespace zelto::research
