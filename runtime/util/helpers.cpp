/*
 * Implements the shared helpers as free functions that keep no state between calls. The scene
 * lookup reads the current engine's build list, the article chooser runs a fixed series of
 * spelling rules, and the texture functions build new objects from their input.
 */
#include "runtime/util/helpers.h"

#include <cctype>
#include <regex>

namespace Activities::Core::Helpers {

// The result is not clamped: Remap(2, 0, 1, 0, 10) gives 20. from1 and to1 must differ, since
// their difference is the divisor.
float Remap(float value, float from1, float to1, float from2, float to2) {
  return (value - from1) / (to1 - from1) * (to2 - from2) + from2;
}

int GetUniqueRandom(int last, int count) {
  // The loop below needs a second value to choose from; with count 1 and last 0 it would never
  // end.
  if (count < 2) return 0;
  int v;
  do {
    v = zv::Random::Range(0, count);
  } while (v == last);
  return v;
}

float GetListOffset(float offset, int index, int length, bool negative) {
  // Half the length from the first item to the last: three items 100 apart give 100, so they land
  // on -100, 0 and 100.
  float half = (length - 1) * offset * 0.5f;
  return negative ? half - index * offset : index * offset - half;
}

void DestroyAllChildren(zv::Transform& t) {
  // Walks a copy of the list, so destroying a child cannot disturb the loop.
  std::vector<zv::Transform*> kids = t.children();
  for (auto* k : kids) t.gameObject().engine().Destroy(&k->gameObject());
}

namespace {
std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold, hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

// Compares against the file name but returns the entry's own name, so "activityloader" finds
// scenes/ActivityLoader.json. The first match wins, and without a current engine the result is
// empty.
std::string FindSceneInBuild(const std::string& name) {
  if (name.empty()) return "";
  zv::Engine* e = zv::Engine::Current();
  if (!e) return "";
  std::string want = Lower(name);
  for (auto& b : e->scenes().buildList()) {
    // The file name without folder and extension.
    std::string file = b.file;
    auto slash = file.find_last_of('/');
    if (slash != std::string::npos) file = file.substr(slash + 1);
    auto dot = file.find_last_of('.');
    if (dot != std::string::npos) file = file.substr(0, dot);
    if (Lower(file) == want) return b.name;
  }
  return "";
}

bool DoesSceneExist(const std::string& name) { return !FindSceneInBuild(name).empty(); }

// Looks only at the first word. The rules run from special to general and the first match decides,
// so their order matters: the exceptions must come before the plain vowel test near the end.
std::string GetIndefiniteArticle(const std::string& phrase) {
  static const std::regex firstWord(R"(\w+)");
  static const std::regex abbreviation(
      R"((?!FJO|[HLMNS]Y.|RY[EO]|SQU|(F[LR]?|[HL]|MN?|N|RH?|S[CHKLMNPTVW]?|X(YL)?)[AEIOU])[FHLMNRSX][A-Z])");
  static const std::regex euw(R"(^e[uw])");
  static const std::regex uni(R"(^uni([^nmd]|mo))");
  static const std::regex ubc(R"(^u[bcfhjkqrst][aeiou])");
  static const std::regex unk(R"(^U[NK][AIEO])");
  static const std::regex y(R"(^y(b[lor]|cl[ea]|fere|gg|p[ios]|rou|tt))");
  const std::string anLetters = "aefhilmnorsx";

  std::smatch m;
  if (!std::regex_search(phrase, m, firstWord)) return "an";
  std::string word = m.str(0);
  std::string lower = Lower(word);
  auto starts = [&](const char* p) { return lower.rfind(p, 0) == 0; };
  if (starts("euler") || starts("heir") || starts("honest") || starts("hono")) return "an";
  // The h of "hour" is silent, but "houri" begins with the same letters and sounds it.
  if (starts("hour") && !starts("houri")) return "an";
  if (word.size() == 1) return anLetters.find(lower[0]) != std::string::npos ? "an" : "a";
  // Needs the original spelling, as the pattern matches capitals. "FBI" matches on FB; "NASA" does
  // not, and gets its article from the all-capitals test further down.
  if (std::regex_search(word, abbreviation)) return "an";
  // Words that start with a vowel letter but a consonant sound, such as "European", "one",
  // "unicorn" and "usual".
  if (std::regex_search(lower, euw) || lower == "one" || lower == "once" || std::regex_search(lower, uni) ||
      std::regex_search(lower, ubc))
    return "a";
  if (std::regex_search(word, unk)) return "a";
  std::string upper = word;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A word all in capitals is judged by its first letter's spoken name: N sounds like "en", so
  // "NASA" takes "an".
  if (word == upper) return anLetters.find(lower[0]) != std::string::npos ? "an" : "a";
  if (std::string("aeiou").find(lower[0]) != std::string::npos) return "an";
  // A y followed by certain consonants sounds like a vowel, as in "yttrium".
  if (std::regex_search(lower, y)) return "an";
  return "a";
}

zv::TexturePtr CloneTexture2D(const zv::TexturePtr& t) {
  if (!t) return nullptr;
  auto out = zv::Texture::Create(t->width(), t->height());
  if (!out) return nullptr;
  for (int yy = 0; yy < t->height(); ++yy)
    for (int xx = 0; xx < t->width(); ++xx) out->SetPixel32(xx, yy, t->GetPixel32(xx, yy));
  // Called once after the loop, so the pixel writes take effect together.
  out->Apply();
  return out;
}

zv::SpritePtr Texture2DToSprite(const zv::TexturePtr& t) {
  if (!t) return nullptr;
  return zv::Sprite::Create(t, zv::Rect{0, 0, static_cast<float>(t->width()), static_cast<float>(t->height())},
                            {0.5f, 0.5f});
}

}  // namespace Activities::Core::Helpers
