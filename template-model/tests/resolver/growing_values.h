// Templates of a few hundred bytes whose intrinsic values grow with their
// nesting: an Fn::Sub that names its variable twice doubles at each level,
// an Fn::Base64 grows by 4/3, an Fn::ToJsonString of a text holding a quote
// about doubles as its escapes are escaped again. Shared by the tests of
// every stage that meets such values.
#pragma once

#include <string>

namespace stackvet::template_model::growing_values {

enum class Growth { SubTwice, Base64, ToJsonString };

// The value, nested `depth` levels deep, as JSON text.
inline std::string nested_value(Growth growth, int depth) {
  std::string v = growth == Growth::ToJsonString ? R"({"k": "\""})" : R"("x")";
  for (int i = 0; i < depth; ++i) {
    switch (growth) {
      case Growth::SubTwice: v = R"({"Fn::Sub": ["${a}${a}", {"a": )" + v + "}]}"; break;
      case Growth::Base64: v = R"({"Fn::Base64": )" + v + "}"; break;
      case Growth::ToJsonString: v = R"({"Fn::ToJsonString": [)" + v + "]}"; break;
    }
  }
  return v;
}

// A template whose topic Topic has its DisplayName set to the value.
inline std::string nested_template(Growth growth, int depth) {
  return std::string(R"({"AWSTemplateFormatVersion": "2010-09-09", )") +
         (growth == Growth::ToJsonString ? R"("Transform": "AWS::LanguageExtensions", )" : "") +
         R"("Resources": {"Topic": {"Type": "AWS::SNS::Topic", "Properties": {"DisplayName": )" +
         nested_value(growth, depth) + "}}}}";
}

}  // namespace stackvet::template_model::growing_values
