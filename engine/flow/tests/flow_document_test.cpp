/*
 * Loads flowcharts from JSON text and checks the objects, variables and blocks that result, the
 * error messages for bad input, and the text written back. Most tests wrap a piece of flowchart
 * JSON with FlowDoc, load it into the fixture's engine, look the objects up by name and run blocks
 * on them. Others instantiate one compiled template twice, play a sample scene from disk, or
 * create commands straight from the registry.
 */
#include <gtest/gtest.h>

#include "engine/assets/asset_database.h"
#include "engine/flow/camera_manager.h"
#include "engine/flow/tests/flow_test_util.h"
#include "engine/serial/document.h"

using namespace zv;
using namespace zv::flowtest;
using Strings = std::vector<std::string>;

namespace {

class FlowDocumentTest : public FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    RegisterTemplateAssets();
  }
  void TearDown() override {
    // The engine goes down first, while the assets are still registered. The database is a
    // process-wide instance, so clearing it keeps one test's assets from reaching the next.
    FlowFixture::TearDown();
    AssetDatabase::Instance().Clear();
  }
  // The name given here is the prefix of the error messages that the tests compare.
  DocumentResult Load(const std::string& text) { return LoadDocumentText(*engine, text, "t.json"); }
};

// Wraps the fields of one Flowchart in a full document. Door has id 1 and is objects[0]; Story has
// id 2 and is objects[1], with the Flowchart as its component 0. The fields text must be a
// complete JSON object. The extra text goes in right after Story's closing brace, so it has to
// begin with a comma.
std::string FlowDoc(const std::string& fields, const std::string& more = "") {
  return R"({"format":"zv-document/1","objects":[)"
         R"({"id":1,"name":"Door"},)"
         R"({"id":2,"name":"Story","components":[{"id":3,"type":"Flowchart","fields":)" +
         fields + "}]}" + more + "]}";
}

// A story that touches each kind of link: a variable and a command both refer to object 1, the
// Door of FlowDoc, and the last command of Open sends the message that triggers Heard. The tests
// rely on visits starting at 2 and on the order of the commands in Open.
const char* kStory = R"({
  "variables": [
    {"key": "actor", "type": "Object", "value": {"$ref": 1}},
    {"key": "visits", "type": "Integer", "value": 2},
    {"key": "mood", "type": "String", "value": "calm"}
  ],
  "blocks": [
    {"name": "Open", "commands": [
      {"type": "Test.Record", "fields": {"label": "open"}},
      {"type": "SetActive", "fields": {"target": {"$ref": 1}, "activeState": false}},
      {"type": "SetVariable", "fields": {"key": "visits", "op": "+=", "value": 1}},
      {"type": "SendMessage", "fields": {"message": "opened"}}
    ]},
    {"name": "Heard", "trigger": "message", "message": "opened", "commands": [
      {"type": "Test.Record", "fields": {"label": "heard"}}
    ]},
    {"name": "Begin", "trigger": "start", "commands": [
      {"type": "Test.Record", "fields": {"label": "begin"}}
    ]}
  ]})";

}  // namespace

TEST_F(FlowDocumentTest, ABlockOfCommandsLoadsWithItsReferencesAndRuns) {
  DocumentResult r = Load(FlowDoc(kStory));
  ASSERT_TRUE(r.ok) << r.error;
  Object* door = engine->Find("Door");
  auto* f = engine->Find("Story")->GetComponent<Flowchart>();
  ASSERT_TRUE(f && door);
  EXPECT_EQ(f->GetObjectVariable("actor"), door);
  EXPECT_EQ(f->GetStringVariable("mood"), "calm");
  EXPECT_EQ(Trace(), Strings{});  // on-start blocks wait for Start
  // The first frame runs Start, which triggers Begin; loading alone must not.
  engine->Frame(0.01);
  EXPECT_EQ(Trace(), Strings{"begin"});

  ASSERT_TRUE(f->ExecuteBlock("Open"));
  // No frame has passed since the call, so the message was delivered and Heard ran before
  // ExecuteBlock returned.
  EXPECT_EQ(Trace(), (Strings{"begin", "open", "heard"}));
  EXPECT_FALSE(door->activeSelf());
  // Loaded as 2, then raised by 1 in Open.
  EXPECT_EQ(f->GetIntegerVariable("visits"), 3);
  Block* open = f->FindBlock("Open");
  ASSERT_EQ(open->commands.size(), 4u);
  EXPECT_EQ(open->commands[1]->TypeName(), "SetActive");
  EXPECT_EQ(open->commands[1]->GetSummary(), "Door = false");
}

TEST_F(FlowDocumentTest, LoadErrorsNameTheMemberPath) {
  struct Case {
    std::string fields;
    std::string error;
  };
  // The Flowchart is component 0 of the second object in FlowDoc, so the fields paths all begin
  // this way. Changing the layout there changes this prefix.
  const std::string at = "t.json: objects[1].components[0].fields.";
  // Each case breaks one rule, and the expected path points at the exact member. Where a required
  // member is absent, the path still names it, as in blocks[0].name for a block without a name. A
  // reference can fail in two ways: id 99 does not exist, while id 1 exists but is an object where
  // a View component is wanted.
  const Case cases[] = {
      {R"({"blocks":[{"name":"A","commands":[{"type":"Wait"},{"type":"Nope"}]}]})",
       at + "blocks[0].commands[1].type: unknown command type 'Nope'"},
      {R"({"blocks":[{"name":"A","commands":[{"fields":{}}]}]})", at + "blocks[0].commands[0].type: a command needs a type name"},
      {R"({"blocks":[{"name":"A","commands":[null]}]})", at + "blocks[0].commands[0]: a command cannot be null"},
      {R"({"blocks":[{"name":"A","commands":[{"type":"Wait","fields":{"duration":"long"}}]}]})",
       at + "blocks[0].commands[0].fields.duration: expected number, got string"},
      {R"({"blocks":[{"name":"A","commands":[{"type":"SetActive","fields":{"target":{"$ref":99}}}]}]})",
       at + "blocks[0].commands[0].fields.target: dangling reference: no object or component with id 99"},
      {R"({"blocks":[{"name":"A","commands":[{"type":"MoveToView","fields":{"view":{"$ref":1}}}]}]})",
       at + "blocks[0].commands[0].fields.view: reference 1 is an object, not View"},
      {R"({"blocks":[{"name":"A","trigger":"sometimes"}]})", at + "blocks[0].trigger: unknown trigger 'sometimes' (none, start or message)"},
      {R"({"blocks":[{"name":"A","trigger":"message"}]})", at + "blocks[0].message: a block triggered by a message needs the message name"},
      {R"({"blocks":[{"commands":[]}]})", at + "blocks[0].name: a block needs a name"},
      {R"({"blocks":[{"name":"A","commands":[{"type":"SetVariable","fields":{"key":"n","op":"++"}}]}]})",
       at + "blocks[0].commands[0].fields.op: unknown option '++' (one of \"=\", \"+=\", \"-=\", \"*=\", \"/=\", \"!\")"},
      {R"({"blocks":[{"name":"A","commands":[{"type":"SendMessage","fields":{"message":"m","target":"everyone"}}]}]})",
       at + "blocks[0].commands[0].fields.target: unknown option 'everyone' (one of \"flowchart\", \"all\")"},
      {R"({"variables":[{"key":"n","type":"Integer","value":1.5}]})", at + "variables[0].value: expected integer, got a fraction"},
      {R"({"variables":[{"key":"n","type":"Number"}]})",
       at + "variables[0].type: a variable type is one of Boolean, Integer, Float, String, Object"},
      {R"({"variables":[{"type":"Boolean"}]})", at + "variables[0].key: a variable needs a key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    DocumentResult r = Load(FlowDoc(c.fields));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // The cases share one engine, so a half-built Story from a failed load would also be found by
    // the cases after it.
    EXPECT_EQ(engine->Find("Story"), nullptr) << "a failed load leaves nothing behind";
  }
}

TEST_F(FlowDocumentTest, EachInstanceOfATemplateHasItsOwnCommands) {
  std::string err;
  auto t = CompileDocument(FlowDoc(kStory), "story.json", "", &err);
  ASSERT_TRUE(t) << err;
  DocumentResult a = Instantiate(*engine, *t);
  DocumentResult b = Instantiate(*engine, *t);
  ASSERT_TRUE(a.ok && b.ok);
  // Roots come in document order: 0 is Door and 1 is Story.
  auto* fa = a.roots[1]->GetComponent<Flowchart>();
  auto* fb = b.roots[1]->GetComponent<Flowchart>();
  ASSERT_NE(fa->FindBlock("Open")->commands[0].get(), fb->FindBlock("Open")->commands[0].get());
  // Each instance's references point into that instance.
  EXPECT_EQ(fa->GetObjectVariable("actor"), a.roots[0]);
  EXPECT_EQ(fb->GetObjectVariable("actor"), b.roots[0]);
  fa->ExecuteBlock("Open");
  EXPECT_FALSE(a.roots[0]->activeSelf());
  EXPECT_TRUE(b.roots[0]->activeSelf());
  // Running Open raised the count in the first instance only; the second keeps the 2 from the
  // document.
  EXPECT_EQ(fb->GetIntegerVariable("visits"), 2);
}

TEST_F(FlowDocumentTest, FieldsWriteBackInTheFormTheyAreReadIn) {
  DocumentResult r = Load(FlowDoc(kStory));
  ASSERT_TRUE(r.ok) << r.error;
  auto* f = engine->Find("Story")->GetComponent<Flowchart>();
  std::string text = WriteRecord(*f);
  // The pattern stops after the value, so it pins the order of the members up to there and leaves
  // open what follows.
  EXPECT_NE(text.find(R"({"type":"SetVariable","fields":{"key":"visits","op":"+=","value":1)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"key":"visits","type":"Integer","value":2})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("trigger":"message","message":"opened")"), std::string::npos) << text;
}

TEST_F(FlowDocumentTest, TheSampleMovesItsCameraBetweenViewsAndTradesMessages) {
  DocumentResult r = LoadDocument(*engine, std::string(ZV_SOURCE_DATA_DIR) + "/scenes/FlowSample.json");
  ASSERT_TRUE(r.ok) << r.error;
  auto* cam = engine->Find("Main Camera")->GetComponent<Camera>();
  Object* ponger = engine->Find("Ponger");
  ASSERT_TRUE(cam && ponger);
  // Thirty frames, which should leave the first pan still under way.
  Run(0.5, 1.0 / 60);
  float x = cam->transform().position().x;
  EXPECT_GT(x, 0.5f);  // on its way to the right view
  EXPECT_LT(x, 7.5f);
  Run(6, 1.0 / 60);
  const std::string expected[] = {"Pinger: ping", "Ponger: pong", "Pinger: ping", "Ponger: pong",
                                  "Pinger: done after two rounds"};
  std::string all = log->Joined();
  size_t at = 0;
  for (const std::string& line : expected) {
    // The search restarts at the previous match, not behind it. That works because neighbouring
    // lines in the list differ; two equal lines in a row would both match the same text.
    at = all.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << all;
  }
  // The ordered search would accept further rounds, so the count makes sure that there are exactly
  // two.
  EXPECT_EQ(log->Count("Pinger: ping"), 2u);
  EXPECT_NEAR(cam->transform().position().x, -8, 1e-4);  // the left view, where the last pan ends
  EXPECT_FLOAT_EQ(cam->orthographicSize, 4);
  EXPECT_FALSE(ponger->activeSelf());
}

TEST_F(FlowDocumentTest, SummariesFlagEmptyRequiredFields) {
  // Each command with its required field left empty.
  const char* types[] = {"SendMessage", "Call", "StopBlock", "SetVariable", "If", "SetActive", "MoveToView", "DebugLog"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    // The command belongs to no block here, so GetSummary has to work without one.
    std::unique_ptr<Command> c = CommandRegistry::Global().Create(type);
    ASSERT_TRUE(c);
    // A result of 0 from rfind with start position 0 means that the text begins with the prefix.
    EXPECT_EQ(c->GetSummary().rfind("Error:", 0), 0u) << c->GetSummary();
  }
  auto stop = CommandRegistry::Global().Create("StopFlowchart");
  // With its own flowchart ruled out and no other one named, the command has nothing to stop, and
  // its summary must say so.
  static_cast<flow::StopFlowchart&>(*stop).stopParentFlowchart = false;
  EXPECT_EQ(stop->GetSummary().rfind("Error:", 0), 0u);
}
