/*
 * Parses the embedded contract schema text and checks its header, its definition list, its
 * formatting and its inner references. Each test parses the text anew through schemaDocument, so
 * no state passes between them. The first two tests pin names and their order, the third pins the
 * exact bytes, and the last walks the whole tree with eachObject to find breaks between parts that
 * look right on their own. A deliberate change to the schema has to be matched in the expected
 * lists and, where it adds or removes a closed record, in the final count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "vardle_domain/contract_schema_text.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"

using namespace vardle;

namespace {

Json schemaDocument() {
  json_reader::ReaderOptions options;
  options.depthLimit = 64;
  return json_reader::parse(contract_schema::embeddedSchemaText(), options);
}

// Calls `visit` on every object nested anywhere in the value.
void eachObject(const Json& value, const std::function<void(const JsonObject&)>& visit) {
  // An object is visited before its members, so a parent is seen ahead of the objects inside it.
  // Scalars match neither branch and end the recursion.
  if (value.isObject()) {
    visit(value.asObject());
    for (const auto& [key, member] : value.asObject())
      eachObject(member, visit);
  } else if (value.isArray()) {
    for (const Json& element : value.asArray())
      eachObject(element, visit);
  }
}

}  // namespace

TEST(ContractSchemaText, HeaderMembersInOrder) {
  const Json schema = schemaDocument();
  std::vector<std::string> keys;
  // Iteration yields the members in their stored order, so collecting the keys into a vector makes
  // the comparison depend on position as well as on names.
  for (const auto& [key, value] : schema.asObject())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "$id", "$comment", "$defs", "oneOf"}));
  EXPECT_EQ(schema["$schema"].asString(), "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(schema["$id"].asString(), "urn:vardle:contracts:v1");
  EXPECT_EQ(
      schema["$comment"].asString(),
      "Contract examples. Semantic checks and unknown-feature handling are mandatory in addition to schema "
      "validation.");
  std::vector<std::string> choices;
  for (const Json& alternative : schema["oneOf"].asArray())
    choices.push_back(alternative["$ref"].asString());
  EXPECT_EQ(choices, (std::vector<std::string>{"#/$defs/aggregate", "#/$defs/revision", "#/$defs/transaction",
                                               "#/$defs/materialized", "#/$defs/vault", "#/$defs/pack"}));
}

TEST(ContractSchemaText, ThirtyNineDefinitionsInOrder) {
  const Json schema = schemaDocument();
  std::vector<std::string> names;
  for (const auto& [name, definition] : schema["$defs"].asObject())
    names.push_back(name);
  // Compared as a sequence: adding, dropping, renaming or moving a definition fails the test until
  // this list follows.
  const std::vector<std::string> expected = {"marks",
                                             "textRun",
                                             "referenceRun",
                                             "externalRun",
                                             "run",
                                             "due",
                                             "meetingWhen",
                                             "meeting",
                                             "reminder",
                                             "recurrence",
                                             "task",
                                             "block",
                                             "blockMap",
                                             "relation",
                                             "documentData",
                                             "scope",
                                             "expansion",
                                             "alias",
                                             "termData",
                                             "personData",
                                             "projectData",
                                             "topicData",
                                             "workspaceSettingsData",
                                             "redirectData",
                                             "documentTypeData",
                                             "templateData",
                                             "queryNode",
                                             "savedViewData",
                                             "aggregate",
                                             "snapshotPayload",
                                             "deltaPayload",
                                             "author",
                                             "revision",
                                             "operation",
                                             "transaction",
                                             "materialized",
                                             "vault",
                                             "packEntry",
                                             "pack"};
  // Counts the list above by itself, so a slip in the expectation is told apart from a slip in the
  // schema.
  EXPECT_EQ(expected.size(), 39u);
  EXPECT_EQ(names, expected);
}

TEST(ContractSchemaText, IsItsOwnPrettyPrint) {
  const std::string_view text = contract_schema::embeddedSchemaText();
  // Stops the test on empty text, because back() on an empty string_view is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The pretty printer's result carries no final newline, so one is added before the byte-for-byte
  // comparison. This also requires that parsing and printing keep the member order.
  EXPECT_EQ(json_text::pretty(schemaDocument()) + "\n", text);
}

// Faults that a transcription slip would make and that no single data case
// would reveal: a reference to a missing definition, a required member that
// is not listed, a misspelt pattern or an open record meant to be closed.
TEST(ContractSchemaText, DefinitionsAreConsistent) {
  const Json schema = schemaDocument();
  const JsonObject& definitions = schema["$defs"].asObject();
  const std::string uuidPattern = "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";
  // A schema pattern outside this set fails below, so a new pattern has to be entered here as
  // well.
  const std::set<std::string> patterns = {uuidPattern, "^[a-f0-9]{64}$", "Z$"};
  int closedRecords = 0;
  // The walk also reaches maps such as `$defs` and `properties`, whose keys are names and not
  // schema keywords.
  eachObject(schema, [&](const JsonObject& node) {
    if (const Json* ref = node.find("$ref")) {
      const std::string& target = ref->asString();
      // ASSERT_EQ returns from this lambda call alone: a bad prefix skips the remaining checks for
      // this node, while the walk goes on to the others.
      ASSERT_EQ(target.rfind("#/$defs/", 0), 0u) << target;
      // The prefix "#/$defs/" is eight characters long, so "#/$defs/run" leaves "run" to look up.
      EXPECT_TRUE(definitions.contains(target.substr(8))) << target;
    }
    if (const Json* pattern = node.find("pattern")) {
      EXPECT_EQ(patterns.count(pattern->asString()), 1u) << pattern->asString();
    }
    if (const Json* format = node.find("format")) {
      const std::string& name = format->asString();
      EXPECT_TRUE(name == "uuid" || name == "date" || name == "date-time") << name;
      if (name == "uuid") {
        // The format name must come with its pattern on the same node, so that an id is held to
        // lower-case hex form by the pattern too.
        EXPECT_EQ(node.get("pattern").asString(), uuidPattern);
      }
      if (name == "date-time") {
        EXPECT_EQ(node.get("pattern").asString(), "Z$");
      }
    }
    if (const Json* required = node.find("required")) {
      // Required names are looked up in the same node's properties, which catches a name misspelt
      // on either side.
      const Json& properties = node.get("properties");
      for (const Json& name : required->asArray()) {
        EXPECT_NE(properties.find(name.asString()), nullptr) << name.asString();
      }
    }
    // The isString test must precede asString, since `type` may hold something other than a
    // string, such as the subschema of a property with that name.
    if (const Json* type = node.find("type");
        type != nullptr && type->isString() && type->asString() == "object" && node.contains("required")) {
      const Json& additional = node.get("additionalProperties");
      // Records are closed; only the attrs rules of block inside "then" are open.
      if (additional.isBool() && !additional.asBool()) ++closedRecords;
    }
  });
  // Every record of the contract: 33 record definitions, the 9 alternatives
  // of `due`, `meetingWhen`, `queryNode` and `author`, the sort key and the
  // envelope header record of a delta.
  EXPECT_EQ(closedRecords, 44);
}
