/*
 * Drives document loading end to end: the tests build JSON texts, load them into a real Engine and
 * check the resulting objects, references, bindings, templates, scenes and exact error messages.
 * Two small component types, Tile and Button, give the documents something to create and record
 * what is called on them. The component registry, the asset database, the log and the wake counter
 * are shared by the whole process, so the fixture registers types before a test runs and resets or
 * detaches the rest around it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/core/log.h"
#include "engine/serial/document.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// Counts Awake calls of both test components. SetUp zeroes it, and the error test requires it to
// stay 0, which shows that a refused document woke nothing.
int g_awake = 0;

// A component with one field for each kind of value the tests load: number, text, references to a
// component and to an object, a reference list and two asset handles. The members after ZV_FIELDS
// are not described to the reader, so a document cannot set them; they record what happened at run
// time.
struct Tile : Component {
  // The non-zero default lets a test tell a field the document left out (still 1) from one that
  // was overwritten.
  float speed = 1;
  std::string label;
  Ref<Tile> next;
  Ref<Object> home;
  // Typed as the component base, so the list takes a Tile or a Button alike, while a reference to
  // an object is refused.
  std::vector<Ref<Component>> links;
  AssetHandle<TextAsset> text;
  AssetHandle<DocumentTemplate> spawn;
  ZV_FIELDS(speed, label, next, home, links, text, spawn)

  int hits = 0;
  bool awake = false;
  // Only Hit and SetLabel append here, so the size tells how many of those two have run and the
  // contents show their order.
  std::vector<std::string> calls;
  void Awake() override {
    awake = true;
    ++g_awake;
  }
  void Hit() { calls.push_back("Hit"); }
  void SetLabel(const std::string& s) { calls.push_back("SetLabel:" + s); }
  void AddScore(int n) { hits += n; }
  void SetSpeed(float f) { speed = f; }
  // Throws so that the binding test can check that one failing call does not stop the calls after
  // it.
  void Explode() { throw std::runtime_error("boom"); }
  // Const on purpose of the registration below, which has to accept const member functions too;
  // that is why reports is mutable.
  void Report(int n) const { reports.push_back(n); }
  mutable std::vector<int> reports;
};

// The source of bindings. onClick passes nothing, so a bound method that takes an argument needs a
// constant; onValue passes a float, which a binding without a constant hands on to its method.
struct Button : Component {
  PersistentEvent<> onClick;
  PersistentEvent<float> onValue;
  void Awake() override { ++g_awake; }
};

void RegisterTestTypes() {
  // The registry is global while SetUp runs before each test, so the flag keeps the types from
  // being registered a second time.
  static bool done = false;
  if (done) return;
  done = true;
  // The text names are what documents write, and they need not match the C++ names: Disable maps
  // to SetEnabled, a method of the base type that takes a bool.
  ComponentRegistry::Global()
      .Register<Tile>("Test.Tile")
      .Bindable("Hit", &Tile::Hit)
      .Bindable("SetLabel", &Tile::SetLabel)
      .Bindable("AddScore", &Tile::AddScore)
      .Bindable("SetSpeed", &Tile::SetSpeed)
      .Bindable("Explode", &Tile::Explode)
      .Bindable("Report", &Tile::Report)
      .Bindable("Disable", &Component::SetEnabled);
  ComponentRegistry::Global().Register<Button>("Test.Button").Event("onClick", &Button::onClick).Event("onValue", &Button::onValue);
}

// Gives each test its own engine, scratch folder and log capture. The engine is a member, so it is
// still alive during TearDown and is destroyed after it.
class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestTypes();
    RegisterTemplateAssets();
    g_awake = 0;
    // Process id plus test name keeps the folders of different tests, and of test runs going on at
    // the same time, apart.
    dir_ = fs::temp_directory_path() / ("zv_doc_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    log_ = std::make_shared<CaptureSink>();
    Log::AddSink(log_);
  }
  void TearDown() override {
    // Needs the same pointer that was added, which is why the sink is kept in log_.
    Log::RemoveSink(log_);
    // The database is a process-wide instance, so it is emptied here rather than left filled for
    // the next test.
    AssetDatabase::Instance().Clear();
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. Binary mode keeps the bytes as given. Folders are not created: a name
    // such as scenes/Main.json needs its folder to exist.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  // The name t.json is what the expected error messages start with, and dir_ is the folder in
  // which the document's asset files are looked up.
  DocumentResult Load(const std::string& text) { return LoadDocumentText(engine_, text, "t.json", dir_.string()); }

  Engine engine_;
  fs::path dir_;
  std::shared_ptr<CaptureSink> log_;
};

// Objects, components and a binding wrapped into a document.
std::string Doc(const std::string& objects, const std::string& extra = "") {
  // The extra text is pasted right behind the objects array, so it must start with a comma and
  // hold whole members, such as bindings or assets.
  return R"({"format":"zv-document/1","objects":[)" + objects + "]" + extra + "}";
}

// Object 1 (A) holds Tile 2 and Button 3; its child, object 4 (B), holds Tile 5. The text has to
// go on ending in }]} because one error case cuts off those three characters to add fields to Tile
// 5.
const std::string kTwoTiles =
    R"({"id":1,"name":"A","components":[{"id":2,"type":"Test.Tile"},{"id":3,"type":"Test.Button"}]},)"
    R"({"id":4,"name":"B","parent":1,"components":[{"id":5,"type":"Test.Tile"}]})";

// Builds one line of descent: object 0 is the root and object i has parent i - 1. Chain(3) gives
// 0, then 1 under 0, then 2 under 1, so object i has exactly i ancestors.
std::string Chain(size_t n) {
  std::string objects = R"({"id":0})";
  for (size_t i = 1; i < n; ++i) objects += R"(,{"id":)" + std::to_string(i) + R"(,"parent":)" + std::to_string(i - 1) + "}";
  return objects;
}

TEST_F(DocumentTest, LoadErrorsNameTheMemberPathAndLoadNothing) {
  // The file exists so that the case with the unknown asset type fails on its type and not on a
  // missing file.
  Write("note.txt", "n");
  struct Case {
    std::string doc;
    std::string error;
  };
  // Each case pairs a document with its complete message. Several put valid objects ahead of the
  // bad one, so that a loader creating objects as it goes would leave some behind. In the chain
  // case objects[1000] is the first with 1000 ancestors. In the last case the text before the
  // stray brace is 37 characters long, which gives offset 37.
  const Case cases[] = {
      {Doc(R"({"id":1},{"id":2,"components":[{"type":"NS.Nope"}]})"),
       "t.json: objects[1].components[0].type: unknown component type 'NS.Nope'"},
      {Doc(R"({"id":1,"components":[{"type":"Test.Tile"}]},{"id":2},)"
           R"({"id":3,"components":[{"type":"Test.Tile","fields":{"speed":2}},{"type":"Test.Tile","fields":{"speed":"fast"}}]})"),
       "t.json: objects[2].components[1].fields.speed: expected number, got string"},
      {Doc(R"({"id":1,"components":[{"type":"Test.Tile","fields":{"next":{"$ref":99}}}]})"),
       "t.json: objects[0].components[0].fields.next: dangling reference: no object or component with id 99"},
      {Doc(kTwoTiles.substr(0, kTwoTiles.size() - 3) + R"(,"fields":{"next":{"$ref":3}}}]})"),
       "t.json: objects[1].components[0].fields.next: reference 3 is a Test.Button, not Test.Tile"},
      {Doc(R"({"id":1,"components":[{"id":2,"type":"Test.Tile","fields":{"links":[{"$ref":1},{"$ref":7}]}}]})"),
       "t.json: objects[0].components[0].fields.links[0]: reference 1 is an object, not zv::Component"},
      {Doc(kTwoTiles, R"(,"bindings":[{"source":{"$ref":3},"event":"onClick","target":{"$ref":2},"method":"Nope"}])"),
       "t.json: bindings[0].method: Test.Tile has no bindable method 'Nope'"},
      {Doc(kTwoTiles, R"(,"bindings":[{"source":{"$ref":3},"event":"onHover","target":{"$ref":2},"method":"Hit"}])"),
       "t.json: bindings[0].event: Test.Button has no event 'onHover'"},
      {Doc(kTwoTiles, R"(,"bindings":[{"source":{"$ref":2},"event":"onClick","target":{"$ref":2},"method":"Hit"}])"),
       "t.json: bindings[0].event: Test.Tile has no event 'onClick'"},
      {Doc(kTwoTiles, R"(,"bindings":[{"source":{"$ref":42},"event":"onClick","target":{"$ref":2},"method":"Hit"}])"),
       "t.json: bindings[0].source: dangling reference: no object or component with id 42"},
      {Doc(kTwoTiles, R"(,"bindings":[{"source":{"$ref":3},"event":"onClick","target":{"$ref":2},"method":"SetLabel","argument":5}])"),
       "t.json: bindings[0].argument: expected string, got number"},
      {Doc(kTwoTiles, R"(,"bindings":[{"source":{"$ref":3},"event":"onClick","target":{"$ref":2},"method":"SetLabel"}])"),
       "t.json: bindings[0].argument: SetLabel takes a string argument"},
      {Doc(kTwoTiles, R"(,"bindings":[{"source":{"$ref":3},"event":"onClick","target":{"$ref":2},"method":"Hit","argument":true}])"),
       "t.json: bindings[0].argument: Hit takes no argument"},
      {Doc(kTwoTiles, R"(,"bindings":[{"source":{"$ref":3},"event":"onClick","target":{"$ref":4},"method":"Hide"}])"),
       "t.json: bindings[0].method: an object has no bindable method 'Hide'"},
      {Doc(R"({"id":1},{"id":1})"), "t.json: objects[1].id: duplicate id 1"},
      {Doc(R"({"id":1,"components":[{"id":1,"type":"Test.Tile"}]})"), "t.json: objects[0].components[0].id: duplicate id 1"},
      {Doc(R"({"id":1},{"id":2,"parent":7})"), "t.json: objects[1].parent: dangling reference: no object with id 7"},
      {Doc(R"({"id":1,"parent":2},{"id":2,"parent":1})"), "t.json: objects[0].parent: the parent chain has a loop"},
      {Doc(R"({"id":1,"parent":3},{"id":2,"parent":1},{"id":3,"parent":2},{"id":4})"),
       "t.json: objects[0].parent: the parent chain has a loop"},
      {Doc(Chain(100000)), "t.json: objects[1000]: nested deeper than 1000 levels"},
      {Doc(R"({"id":1,"layer":32})"), "t.json: objects[0].layer: layer 32 is not in 0..31"},
      {Doc(R"({"id":1,"transform":{"position":[1,"x",3]}})"), "t.json: objects[0].transform.position[1]: expected number, got string"},
      {Doc(R"({"id":1,"components":[{"type":"Test.Tile","fields":[]}]})"),
       "t.json: objects[0].components[0].fields: expected object, got array"},
      {Doc("", R"(,"assets":{"bg":{"type":"Sprockets","file":"note.txt"}})"), "t.json: assets.bg: unknown asset type 'Sprockets'"},
      {Doc("", R"(,"assets":{"bg":{"type":"Text","file":"../outside.txt"}})"),
       "t.json: assets.bg.file: file must stay inside the document's folder"},
      {Doc(R"({"id":1,"components":[{"type":"Test.Tile","fields":{"text":"nope"}}]})"),
       "t.json: objects[0].components[0].fields.text: no asset 'nope' in the document's assets"},
      {R"({"format":"zv-document/2","objects":[]})", "t.json: format: expected \"zv-document/1\""},
      {R"({"format":"zv-document/1","objects":{}})", "t.json: objects: expected array, got object"},
      {R"({"format":"zv-document/1","objects":[})", "t.json: JSON parse error at offset 37: unexpected '}', expected a value"},
  };
  // One engine serves all the cases, so an object left over by one of them would also show in the
  // count of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    DocumentResult r = Load(c.doc);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // A refused document must leave no trace: no roots handed out, no objects in the engine and no
    // component woken.
    EXPECT_TRUE(r.roots.empty());
    EXPECT_EQ(engine_.ObjectCount(), 0u);
    EXPECT_EQ(g_awake, 0);
  }
}

// Replaces the n-th value (preorder) of the tree; false when there are fewer.
bool ReplaceNth(json::Value& v, size_t& n, const json::Value& with) {
  // n is shared by reference through the recursion and drops by one for each value visited. For
  // [a, [b]] the root is 0, a is 1, the inner list is 2 and b is 3; starting with n = 2, it
  // reaches 0 at the inner list, which is replaced whole. After a hit n has wrapped around, but
  // the true result unwinds before it is read again. Callers must set n afresh for each search.
  if (n-- == 0) {
    v = with;
    return true;
  }
  for (auto& item : v.MutableItems())
    if (ReplaceNth(item, n, with)) return true;
  for (auto& m : v.MutableMembers())
    if (ReplaceNth(m.value, n, with)) return true;
  return false;
}

// Replaces each value of a rich, valid document in turn by values of seven kinds. A load may
// succeed or fail, but a failure has to name the document and leave the object count unchanged.
TEST_F(DocumentTest, AnyValueOfTheWrongKindFailsCleanly) {
  const std::string text = Doc(
      R"({"id":1,"name":"Root","transform":{"position":[1,2,3],"euler":[0,0,9]},"components":[)"
      R"({"id":2,"type":"Test.Tile","fields":{"speed":2,"next":{"$ref":5},"home":{"$ref":4},"links":[{"$ref":3}],"text":"note"}},)"
      R"({"id":3,"type":"Test.Button"}]},)"
      R"({"id":4,"name":"Child","parent":1,"active":false,"components":[{"id":5,"type":"Test.Tile","enabled":false}]})",
      R"(,"assets":{"note":{"type":"Text","text":"t"}},)"
      R"("bindings":[{"source":{"$ref":3},"event":"onValue","target":{"$ref":2},"method":"SetSpeed"},)"
      R"({"source":{"$ref":3},"event":"onClick","target":{"$ref":4},"method":"SetActive","argument":true}])");
  json::Value doc = json::Parse(text).value;
  // The unmodified text must load first; otherwise the refusals below could come from a mistake in
  // the text itself.
  DocumentResult original = Load(text);
  ASSERT_TRUE(original.ok) << original.error;
  for (Object* root : original.roots) engine_.DestroyImmediate(root);
  // Null, a bool, a negative integer, a number too large for a float or an integer, a string, an
  // empty array and an empty object.
  const json::Value replacements[] = {json::Value(), json::Value(true), json::Value(-7), json::Value(1e300),
                                      json::Value("s"), json::Value::MakeArray(), json::Value::MakeObject()};
  size_t loaded = 0, refused = 0;
  for (size_t at = 0;; ++at) {
    json::Value mutated = doc;
    size_t n = at;
    // A trial replacement that finds the end: once at is past the last value, ReplaceNth returns
    // false. Position 0 is the document as a whole.
    if (!ReplaceNth(mutated, n, replacements[0])) break;
    for (const json::Value& with : replacements) {
      // The trial changed the copy and used up n, so both are restored before each replacement.
      mutated = doc;
      n = at;
      ReplaceNth(mutated, n, with);
      size_t before = engine_.ObjectCount();
      // Serialising sends the mutated tree through the text parser as well, the way a real
      // document arrives.
      DocumentResult r = Load(json::Serialize(mutated));
      // Success is legitimate for some mixes, for example null where a field then keeps its
      // default, or a string put in place of another string.
      if (r.ok) {
        ++loaded;
        for (Object* root : r.roots) engine_.DestroyImmediate(root);
      } else {
        ++refused;
        // rfind with start 0 can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(r.error.rfind("t.json: ", 0), 0u) << r.error;
        EXPECT_EQ(engine_.ObjectCount(), before) << r.error;
      }
    }
  }
  // Both outcomes must occur, or the loop would pass without having exercised one of the two
  // branches.
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(refused, 0u);
}

TEST_F(DocumentTest, LoadsObjectsAndResolvesReferences) {
  // References point forwards as well as back: Tile 2 names object 5 and Tile 6 before either
  // appears in the text. A parent may be written as a plain id or as a $ref, and unknownField
  // checks that an unknown member is ignored.
  std::string text = Doc(
      R"({"id":1,"name":"Root","tag":"Activity","layer":5,"transform":{"position":[1,2,3],"euler":[0,0,90],"scale":[2,2,2]},)"
      R"( "components":[{"id":2,"type":"Test.Tile","fields":{"speed":4.5,"label":"root","next":{"$ref":6},"home":{"$ref":5},)"
      R"(   "links":[{"$ref":6},{"$ref":7}],"text":"note","unknownField":1}},{"id":7,"type":"Test.Button"}]},)"
      R"({"id":5,"name":"Child","parent":{"$ref":1},"components":[{"id":6,"type":"Test.Tile","fields":{"next":{"$ref":2}}}]},)"
      R"({"id":8,"name":"Hidden","parent":1,"active":false,"components":[{"id":9,"type":"Test.Tile"}]},)"
      R"({"id":10,"name":"Off","parent":5,"components":[{"id":11,"type":"Test.Tile","enabled":false}]},)"
      R"({"id":12,"name":"Second root"})",
      R"(,"assets":{"note":{"type":"Text","text":"inline note"}})");
  DocumentResult r = Load(text);
  ASSERT_TRUE(r.ok) << r.error;
  // Objects 1 and 12 have no parent, so they are the roots, in document order.
  ASSERT_EQ(r.roots.size(), 2u);
  EXPECT_EQ(r.roots[1]->name(), "Second root");
  Object* root = r.root();
  EXPECT_EQ(root->name(), "Root");
  EXPECT_EQ(root->tag(), "Activity");
  EXPECT_EQ(root->layer(), 5);
  EXPECT_EQ(root->transform().localPosition(), (Vec3{1, 2, 3}));
  EXPECT_NEAR(root->transform().localEulerAngles().z, 90, 1e-3);
  EXPECT_EQ(root->transform().localScale(), (Vec3{2, 2, 2}));

  Tile* a = root->GetComponent<Tile>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->TypeName(), "Test.Tile");
  // Objects 5 and 8 are direct children; object 10 hangs below 5 and is not counted here.
  ASSERT_EQ(root->transform().childCount(), 2u);
  Object* child = &root->transform().GetChild(0)->gameObject();
  EXPECT_EQ(child->name(), "Child");
  EXPECT_EQ(root->transform().GetChild(1)->gameObject().name(), "Hidden");
  Tile* b = child->GetComponent<Tile>();
  EXPECT_FLOAT_EQ(a->speed, 4.5f);
  EXPECT_EQ(a->label, "root");
  // The two tiles refer to each other, so neither order of creation alone could fill both fields;
  // the references have to be resolved once both exist.
  EXPECT_EQ(a->next.get(), b);
  EXPECT_EQ(b->next.get(), a);
  EXPECT_EQ(a->home.get(), child);
  ASSERT_EQ(a->links.size(), 2u);
  EXPECT_EQ(a->links[0].get(), b);
  // Id 7 is the Button, which the list takes because its elements refer to the component base.
  EXPECT_EQ(a->links[1].get(), root->GetComponent<Button>());
  ASSERT_TRUE(a->text);
  EXPECT_EQ(a->text->text, "inline note");
  EXPECT_FLOAT_EQ(b->speed, 1);  // the type's default

  // Woken at once, except under an inactive object; a disabled component wakes but is not enabled.
  EXPECT_TRUE(a->awake);
  EXPECT_TRUE(b->awake);
  Object* hidden = &root->transform().GetChild(1)->gameObject();
  EXPECT_FALSE(hidden->activeSelf());
  EXPECT_FALSE(hidden->GetComponent<Tile>()->awake);
  Tile* off = child->transform().GetChild(0)->gameObject().GetComponent<Tile>();
  EXPECT_TRUE(off->awake);
  EXPECT_FALSE(off->enabled());
  EXPECT_FALSE(off->isActiveAndEnabled());
  // Waking was put off, not skipped: activating the object wakes its tile at once.
  hidden->SetActive(true);
  EXPECT_TRUE(hidden->GetComponent<Tile>()->awake);
}

TEST_F(DocumentTest, TemplatesInstantiateWithReferencesInsideEachCopy) {
  std::string file = Write("tile.json", Doc(
      R"({"id":1,"name":"Tile","transform":{"position":[1,0,0]},"components":[{"id":2,"type":"Test.Tile","fields":{"next":{"$ref":4},"home":{"$ref":3},"text":"shared"}}]},)"
      R"({"id":3,"name":"Inner","parent":1,"components":[{"id":4,"type":"Test.Tile","fields":{"next":{"$ref":2}}},{"id":5,"type":"Test.Button"}]})",
      R"(,"assets":{"shared":{"type":"Text","file":"note.txt"}},)"
      R"("bindings":[{"source":{"$ref":5},"event":"onClick","target":{"$ref":2},"method":"Hit"}])"));
  // May be written after tile.json, since neither file is read until LoadTemplate.
  Write("note.txt", "shared text");
  std::string error;
  AssetHandle<DocumentTemplate> t = LoadTemplate(file, &error);
  ASSERT_TRUE(t) << error;
  EXPECT_EQ(LoadTemplate(file, &error), t);  // compiled once
  // Counts objects 1 and 3; ids 2, 4 and 5 belong to components.
  EXPECT_EQ(t->objectCount(), 2u);

  Object* left = engine_.CreateObject("Left");
  Object* right = engine_.CreateObject("Right");
  right->transform().SetPosition({10, 0, 0});
  InstantiateOptions underLeft;
  underLeft.parent = &left->transform();
  InstantiateOptions underRight;
  underRight.parent = &right->transform();
  DocumentResult one = Instantiate(engine_, *t, underLeft);
  DocumentResult two = Instantiate(engine_, *t, underRight);
  ASSERT_TRUE(one.ok) << one.error;
  ASSERT_TRUE(two.ok) << two.error;
  ASSERT_NE(one.root(), two.root());
  EXPECT_EQ(one.root()->transform().parent(), &left->transform());
  // The template's own x of 1 is relative to the new parent at x 10, which gives 11.
  EXPECT_EQ(two.root()->transform().position(), (Vec3{11, 0, 0}));  // local placement kept

  // Within each copy the references must lead to that copy's own parts, and clicking its button
  // must hit its own tile exactly once. A binding still tied to the other copy would leave calls
  // empty here or with an entry too many.
  for (DocumentResult* r : {&one, &two}) {
    Tile* outer = r->root()->GetComponent<Tile>();
    Object* inner = &r->root()->transform().GetChild(0)->gameObject();
    Tile* innerTile = inner->GetComponent<Tile>();
    EXPECT_EQ(outer->next.get(), innerTile);
    EXPECT_EQ(innerTile->next.get(), outer);
    EXPECT_EQ(outer->home.get(), inner);
    EXPECT_TRUE(outer->awake);
    inner->GetComponent<Button>()->onClick.Invoke();
    EXPECT_EQ(outer->calls, std::vector<std::string>{"Hit"});
  }
  // Assets are shared, not copied.
  EXPECT_EQ(one.root()->GetComponent<Tile>()->text, two.root()->GetComponent<Tile>()->text);
  EXPECT_EQ(one.root()->GetComponent<Tile>()->text->text, "shared text");

  // Copies are independent: one destroyed, the other's references still read.
  engine_.DestroyImmediate(one.root());
  // Following next twice goes to the inner tile and back, so both references of the surviving copy
  // are read after the other copy is gone.
  Tile* outer2 = two.root()->GetComponent<Tile>();
  ASSERT_TRUE(outer2->next);
  EXPECT_EQ(outer2->next->next.get(), outer2);

  InstantiateOptions placed;
  // A given position replaces the template's {1, 0, 0} instead of adding to it; without a parent
  // it is also the world position.
  placed.position = Vec3{0, 5, 0};
  placed.rotation = Quat::Euler(0, 0, 45);
  DocumentResult three = Instantiate(engine_, *t, placed);
  ASSERT_TRUE(three.ok);
  EXPECT_EQ(three.root()->transform().position(), (Vec3{0, 5, 0}));
  EXPECT_NEAR(three.root()->transform().eulerAngles().z, 45, 1e-3);
}

TEST_F(DocumentTest, TemplatesReferToOtherTemplatesButNotToThemselves) {
  Write("leaf.json", Doc(R"({"id":1,"name":"Leaf"})"));
  std::string spawner = Write("spawner.json", Doc(R"({"id":1,"components":[{"type":"Test.Tile","fields":{"spawn":"leaf"}}]})",
                                                  R"(,"assets":{"leaf":{"type":"Template","file":"leaf.json"}})"));
  // Loading the spawner creates no Leaf object; its spawn field receives a handle to the leaf
  // template, which is instantiated separately below.
  DocumentResult r = LoadDocument(engine_, spawner);
  ASSERT_TRUE(r.ok) << r.error;
  AssetHandle<DocumentTemplate> leaf = r.root()->GetComponent<Tile>()->spawn;
  ASSERT_TRUE(leaf);
  DocumentResult spawned = Instantiate(engine_, *leaf);
  ASSERT_TRUE(spawned.ok);
  EXPECT_EQ(spawned.root()->name(), "Leaf");

  // The objects list is empty, so the failure can come only from the asset entry that names the
  // file itself.
  std::string self = Write("self.json", Doc("", R"(,"assets":{"me":{"type":"Template","file":"self.json"}})"));
  std::string error;
  EXPECT_FALSE(LoadTemplate(self, &error));
  // The file name appears twice because the inner refusal, raised when self.json is reached again,
  // is wrapped in the path of the asset entry that led there.
  EXPECT_EQ(error, "self.json: assets.me: self.json: the document includes itself as a template");
}

TEST_F(DocumentTest, BindingsCallRegisteredMethodsWithTheirArguments) {
  std::string text = Doc(
      R"({"id":1,"name":"Panel","components":[{"id":2,"type":"Test.Tile"},{"id":3,"type":"Test.Button"}]},)"
      R"({"id":4,"name":"Lamp","parent":1})",
      R"(,"bindings":[)"
      R"({"source":{"$ref":3},"event":"onClick","target":{"$ref":2},"method":"Hit"},)"
      R"({"source":{"$ref":3},"event":"onClick","target":{"$ref":2},"method":"SetLabel","argument":"hello"},)"
      R"({"source":{"$ref":3},"event":"onClick","target":{"$ref":2},"method":"Explode"},)"
      R"({"source":{"$ref":3},"event":"onClick","target":{"$ref":2},"method":"AddScore","argument":3},)"
      R"({"source":{"$ref":3},"event":"onClick","target":{"$ref":4},"method":"SetActive","argument":false},)"
      R"({"source":{"$ref":3},"event":"onValue","target":{"$ref":2},"method":"SetSpeed"},)"
      R"({"source":{"$ref":3},"event":"onValue","target":{"$ref":2},"method":"AddScore","argument":10},)"
      R"({"source":{"$ref":3},"event":"onValue","target":{"$ref":2},"method":"Report","argument":4.0},)"
      R"({"source":{"$ref":3},"event":"onValue","target":{"$ref":2},"method":"Disable","argument":false}])");
  DocumentResult r = Load(text);
  ASSERT_TRUE(r.ok) << r.error;
  Tile* tile = r.root()->GetComponent<Tile>();
  Button* button = r.root()->GetComponent<Button>();
  Object* lamp = &r.root()->transform().GetChild(0)->gameObject();
  // Five of the nine bindings belong to onClick; the other four are on onValue.
  EXPECT_EQ(button->onClick.PersistentCallCount(), 5u);

  std::vector<std::string> order;
  // The listener notes how many calls the tile had recorded when it ran. It sees 2 only if the
  // authored Hit and SetLabel came first.
  button->onClick.AddListener([&] { order.push_back("listener saw " + std::to_string(tile->calls.size())); });
  button->onClick.Invoke();
  EXPECT_EQ(tile->calls, (std::vector<std::string>{"Hit", "SetLabel:hello"}));
  // AddScore stands after Explode in the document, so a score of 3 shows that the calls went on
  // past the exception.
  EXPECT_EQ(tile->hits, 3);  // the throwing call is logged and the rest still run
  EXPECT_TRUE(log_->Contains("Exception in Panel (Test.Tile).Explode: boom")) << log_->Joined();
  EXPECT_FALSE(lamp->activeSelf());
  EXPECT_EQ(order, std::vector<std::string>{"listener saw 2"});  // authored calls first

  button->onValue.Invoke(2.5f);  // no constant: the event's value goes through
  EXPECT_FLOAT_EQ(tile->speed, 2.5f);
  // The constant 10 is used and not the event's 2.5, so 3 from the click becomes 13.
  EXPECT_EQ(tile->hits, 13);
  EXPECT_EQ(tile->reports, std::vector<int>{4});  // a const method; 4.0 is an integer
  EXPECT_FALSE(tile->enabled());                  // a method of the base type

  // Run-time listeners can be removed; authored calls stay. A destroyed target is skipped.
  button->onClick.RemoveAllListeners();
  engine_.Destroy(tile);
  // The frame runs between Destroy and the click, so the tile is gone by the time the authored
  // calls look for their target.
  engine_.Frame(1.0 / 60);
  button->onClick.Invoke();
  // Still the one entry from the first click, so the removed listener did not run.
  EXPECT_EQ(order.size(), 1u);
}

TEST_F(DocumentTest, ScenesLoadThroughTheSceneManager) {
  // Connects document loading to this engine's scene manager, so it has to come before the scenes
  // are loaded.
  InstallDocuments(engine_);
  // Write does not create folders, so this one is made first.
  fs::create_directories(dir_ / "scenes");
  Write("scenes/Main.json", Doc(R"({"id":1,"name":"MainRoot","components":[{"type":"Test.Tile","fields":{"label":"main"}}]})"));
  Write("scenes/Broken.json", Doc(R"({"id":1,"name":"Half"},{"id":2,"components":[{"type":"NS.Missing"}]})"));
  ASSERT_TRUE(engine_.scenes().ReadBuildList((dir_ / "scenes").string()));

  ASSERT_TRUE(engine_.scenes().LoadScene("Main"));
  // The loaded objects are looked up after a frame has run, not straight after LoadScene.
  engine_.Frame(1.0 / 60);
  Object* root = engine_.Find("MainRoot");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetComponent<Tile>()->label, "main");
  EXPECT_EQ(root->scene(), engine_.scenes().activeScene());

  // The request itself succeeds although the document is bad; the failure shows up in the log once
  // the frame has run.
  ASSERT_TRUE(engine_.scenes().LoadScene("Broken"));
  engine_.Frame(1.0 / 60);
  EXPECT_EQ(engine_.Find("Half"), nullptr);
  // Zero covers two things: MainRoot went away with the previous scene, and the valid first object
  // of the broken one was not left behind.
  EXPECT_EQ(engine_.ObjectCount(), 0u);
  EXPECT_TRUE(log_->Contains("Broken.json: objects[1].components[0].type: unknown component type 'NS.Missing'"))
      << log_->Joined();
}

TEST_F(DocumentTest, RegistryCreatesComponentsByName) {
  Object* o = engine_.CreateObject("Holder");
  Component* c = ComponentRegistry::Global().Add(*o, "Test.Tile");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->TypeName(), "Test.Tile");
  // Add has already woken the component when it returns. The cast relies on the name Test.Tile
  // being registered for Tile.
  EXPECT_TRUE(static_cast<Tile*>(c)->awake);
  // An unknown name gives null, not an exception, so callers must check the result.
  EXPECT_EQ(ComponentRegistry::Global().Add(*o, "Test.Unknown"), nullptr);
  // The registry also works from type to name, which error messages need when they say what a
  // reference points at. Object has a name there although these tests never register it.
  EXPECT_EQ(ComponentRegistry::Global().Find<Button>()->name, "Test.Button");
  EXPECT_EQ(ComponentRegistry::Global().NameOf(typeid(Object)), "zv::Object");
}

}  // namespace
}  // namespace zv
