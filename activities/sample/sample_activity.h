#pragma once
// The sample content's own activity: the template's lifecycle plus what every content activity does
// at its start, handing content over by page select or directly and showing it with the close bar.
// It exists so the sample session exercises the page select and the bars.
#include "activities/template/template.h"

namespace NS_Sample {

class SampleActivity : public NS_Template::Template {
 public:
  std::string selectHeader = "Pick a day";
  ZV_FIELDS_WITH_BASE(NS_Template::Template, selectHeader)
  void StartActivity() override;
  void AddressableAssetInstantiated(zv::Object* content) override;
};

}  // namespace NS_Sample
