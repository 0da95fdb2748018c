/*
 * Checks term lookup, language switching, both table formats and folder loading against small
 * tables written in the tests. Most cases use a Localization of their own without an engine, while
 * background loading and LocalizedString's lookup need the engine's service. The refusal tests put
 * many bad inputs through one object and then check that no language was left behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/localization/localization.h"

using namespace zv;

namespace {

// Mixes flat keys with a nested category, so both forms pass through one load.
const char* kEnglish = R"({"language": "en", "terms": {
  "Shared/Continue": "Continue", "PageSelect/Select": "Select",
  "CreateAssets": {"Redo": "Redo", "Undo": "Undo"}}})";
// The upper-case code must come out as "fr". Holding a single term leaves the others to test the
// missing case.
const char* kFrench = R"({"language": "FR", "terms": {"Shared/Continue": "Continuer"}})";

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
  }
  void TearDown() override {
    // The log is shared by the whole process, so the sink has to be taken out again or it would go
    // on receiving messages from later tests.
    Log::RemoveSink(capture);
    Log::SetStderr(true);
  }
  std::shared_ptr<CaptureSink> capture;
  Localization loc;
};

}  // namespace

TEST_F(LocalizationTest, LookupSwitchAndMissingTerms) {
  std::string err;
  ASSERT_TRUE(loc.LoadJson(kEnglish, &err)) << err;
  ASSERT_TRUE(loc.LoadJson(kFrench, &err)) << err;
  EXPECT_EQ(loc.language(), "en");  // the first table loaded
  EXPECT_EQ(loc.Get("Shared/Continue"), "Continue");
  EXPECT_EQ(loc.Get("CreateAssets/Redo"), "Redo");  // nested categories flatten
  EXPECT_EQ(loc.Get("Shared/Nope"), "Shared/Nope");
  EXPECT_EQ(loc.Find("Shared/Nope"), nullptr);

  int changes = 0;
  loc.onLanguageChanged.Add([&] { ++changes; });
  EXPECT_TRUE(loc.SetLanguage("fr"));
  EXPECT_EQ(loc.Get("Shared/Continue"), "Continuer");
  EXPECT_EQ(loc.Get("PageSelect/Select"), "PageSelect/Select");  // missing in French: the key
  EXPECT_EQ(loc.Get("PageSelect/Select", "EN"), "Select");
  EXPECT_TRUE(loc.SetLanguage("FR"));  // same language: no change
  // Two calls but one event: "FR" is lowered to "fr" before it is compared with the current
  // language.
  EXPECT_EQ(changes, 1);

  // A language no table has yet is kept, so tables that come later apply.
  EXPECT_FALSE(loc.SetLanguage("de"));
  // There is no fallback to a language that has the term: English is loaded, yet the key comes
  // back.
  EXPECT_EQ(loc.Get("Shared/Continue"), "Shared/Continue");
  ASSERT_TRUE(loc.LoadJson(R"({"language":"de","terms":{"Shared/Continue":"Weiter"}})"));
  EXPECT_EQ(loc.Get("Shared/Continue"), "Weiter");
  // Sorted by code, not by load order, where "de" came last.
  EXPECT_EQ(loc.languages(), (std::vector<std::string>{"de", "en", "fr"}));

  // A later table replaces the terms it repeats and keeps the rest.
  ASSERT_TRUE(loc.LoadJson(R"({"language":"en","terms":{"Shared/Continue":"Go on"}})"));
  EXPECT_EQ(loc.Get("Shared/Continue", "en"), "Go on");
  EXPECT_EQ(loc.Get("CreateAssets/Undo", "en"), "Undo");
}

TEST_F(LocalizationTest, BadJsonTablesAreRefusedWhole) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each text trips a different check, from broken syntax to a bad term. In the "A/Bad" row a good
  // term comes first, which shows whether earlier terms of a refused table leak in.
  const Case cases[] = {
      {R"({"language": "en", "terms": {)", "JSON parse error"},
      {R"([1, 2])", "not an object"},
      {R"({"terms": {}})", "\"language\""},
      {R"({"language": "e n", "terms": {}})", "\"language\""},
      {R"({"language": "en", "terms": []})", "\"terms\""},
      {R"({"language": "en", "terms": {"A/Ok": "ok", "A/Bad": 3}})", "terms.\"A/Bad\" is number"},
      {R"({"language": "en", "terms": {"A": {"": "x"}}})", "empty term name"},
      {"", "JSON parse error"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(loc.LoadJson(c.text, &err, "en.json")) << c.text;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.text << " -> " << err;
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the source name.
    EXPECT_EQ(err.rfind("en.json: ", 0), 0u) << err;
  }
  EXPECT_TRUE(loc.languages().empty());  // not even "A/Ok" of the bad table
}

TEST_F(LocalizationTest, CsvQuotingAndLayout) {
  // Puts the layout rules into one table: byte order mark, mixed line endings, a column without a
  // name, doubled quotes, blanks around quotes, a break inside a field, a blank line, a row
  // without a key and a short row.
  const std::string csv =
      "\xEF\xBB\xBFKey,en,FR,\r\n"
      "Shared/Continue,Continue,Continuer,note\r\n"
      "Shared/Quote,\"Say \"\"hi\"\"\",\"Dis \"\"salut\"\"\"\r\n"
      "Shared/Comma, \"One, two\" ,\"Un, deux\"\n"
      "Shared/Lines,\"First\r\nSecond\",\n"
      "\n"
      ",orphan,orphelin\n"
      "Shared/Short,Only English\n"
      "Shared/Last,Last,Dernier";  // no line break at the end
  std::string err;
  ASSERT_TRUE(loc.LoadCsv(csv, &err)) << err;
  struct Case {
    const char* key;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {"Shared/Continue", "en", "Continue"},   {"Shared/Continue", "fr", "Continuer"},
      {"Shared/Quote", "en", "Say \"hi\""},    {"Shared/Quote", "fr", "Dis \"salut\""},
      {"Shared/Comma", "en", "One, two"},      {"Shared/Comma", "fr", "Un, deux"},
      {"Shared/Lines", "en", "First\nSecond"}, {"Shared/Lines", "fr", "Shared/Lines"},  // empty cell
      {"Shared/Short", "fr", "Shared/Short"},  {"Shared/Last", "fr", "Dernier"},
  };
  for (const auto& c : cases) EXPECT_EQ(loc.Get(c.key, c.lang), c.expected) << c.key << " " << c.lang;
  EXPECT_EQ(loc.languages(), (std::vector<std::string>{"en", "fr"}));  // the unnamed column is notes
  // Continue, Quote, Comma, Lines, Short and Last make six; "orphan" would be the seventh.
  EXPECT_EQ(loc.TermCount("en"), 6u);  // the row without a key is skipped
}

TEST_F(LocalizationTest, BadCsvTablesAreRefusedWhole) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"Key,en\nA/B,\"open\n", "line 2: a quoted field is not closed"},
      {"Key,en\nA/B,\"x\"y\n", "line 2: text after a closing quote"},
      {"Key,en\nA/B,x\"y\"\n", "line 2: a quote inside an unquoted field"},
      {"Key,en\nA/B,x,y\n", "line 2: 3 fields, the header has 2"},
      {"Key,en,EN\n", "appears twice"},
      {"Key,en fr\n", "not a language code"},
      {"Key\nA/B\n", "names no language"},
      {"", "empty"},
      {"\n\n", "empty"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(loc.LoadCsv(c.text, &err)) << c.text;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.text << " -> " << err;
  }
  EXPECT_TRUE(loc.languages().empty());
}

TEST_F(LocalizationTest, LoadsTablesFromAFolder) {
  // mkdtemp overwrites the X characters in place, so this must be a writable array, not a pointer
  // to a literal.
  char tmpl[] = "/tmp/zv_loc_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_TRUE(files::WriteText(dir + "/en.json", kEnglish));
  ASSERT_TRUE(files::WriteText(dir + "/more.CSV", "Key,en,fr\nShared/Back,Back,Retour\n"));
  ASSERT_TRUE(files::WriteText(dir + "/broken.json", "{\"language\":"));
  ASSERT_TRUE(files::WriteText(dir + "/readme.txt", "not a table"));

  // en.json and more.CSV count, the latter because extensions are compared in lower case.
  // broken.json is logged and skipped, and readme.txt is left out by its extension before any
  // parsing.
  EXPECT_EQ(loc.LoadFolder(dir), 2);
  EXPECT_TRUE(capture->Contains("broken.json"));
  EXPECT_EQ(loc.Get("Shared/Back", "fr"), "Retour");
  EXPECT_EQ(loc.Get("Shared/Continue"), "Continue");
  std::string err;
  EXPECT_FALSE(loc.LoadFile(dir + "/readme.txt", &err));
  EXPECT_NE(err.find("not a .json or .csv"), std::string::npos);
  EXPECT_FALSE(loc.LoadFile(dir + "/absent.json", &err));
  EXPECT_NE(err.find("cannot be read"), std::string::npos);
  EXPECT_EQ(loc.LoadFolder(dir + "/absent"), 0);

  // In the background, through the engine's workers and main-thread queue.
  {
    // The fixture's loc has no engine, and without one LoadFolderAsync would only log an error and
    // report 0.
    Engine engine;
    auto& service = engine.Service<Localization>();
    int loaded = -1;
    service.LoadFolderAsync(dir, [&](int n) { loaded = n; });
    // Waiting for the workers makes the next checks mean something: parsing has finished, so
    // loaded is still -1 because the result waits in the main-thread queue, not because a worker
    // was slow.
    engine.workers().WaitIdle();
    EXPECT_EQ(loaded, -1);  // never inside the call
    EXPECT_EQ(service.Get("Shared/Back", "en"), "Shared/Back");
    // The frame runs the posted call, which merges the tables and then reports the count. It must
    // run before loaded, captured by reference, goes out of scope.
    engine.Frame(0.016);
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(service.Get("Shared/Back", "en"), "Back");
    EXPECT_EQ(&Localization::Current(), &service);
  }
  files::Delete(dir);
}

namespace {
struct ButtonConfig {
  LocalizedString label;
  LocalizedString other;
  ZV_FIELDS(label, other)
};
}  // namespace

TEST(LocalizedString, ReadsFromRecordsAndResolvesInTheCurrentLanguage) {
  Log::SetStderr(false);
  ButtonConfig cfg;
  std::string err;
  // Covers both written forms, a plain string and an object with a "term" member.
  ASSERT_TRUE(ReadRecord(R"({"label": "Shared/Continue", "other": {"term": "Shared/Missing"}})", cfg, &err)) << err;
  EXPECT_EQ(cfg.label.term, "Shared/Continue");
  EXPECT_EQ(cfg.label.ToString(), "Shared/Continue");  // no engine: the key
  {
    Engine engine;
    auto& loc = engine.Service<Localization>();
    ASSERT_TRUE(loc.LoadJson(kEnglish));
    ASSERT_TRUE(loc.LoadJson(kFrench));
    EXPECT_EQ(cfg.label.ToString(), "Continue");
    loc.SetLanguage("fr");
    // The same record reads differently after the switch because it holds only the key, not the
    // text.
    EXPECT_EQ(cfg.label.ToString(), "Continuer");
    EXPECT_EQ(cfg.other.ToString(), "Shared/Missing");
    // An empty term returns before any lookup.
    EXPECT_EQ(LocalizedString().ToString(), "");
  }
  // A number is neither accepted form, and the error must name the field that held it.
  EXPECT_FALSE(ReadRecord(R"({"label": 5})", cfg, &err));
  EXPECT_NE(err.find("label"), std::string::npos) << err;
  Log::SetStderr(true);
}
