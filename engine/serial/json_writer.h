#pragma once
// A streaming JSON writer: values go straight into one string buffer, commas and (optionally)
// indentation are placed by the writer. Strings are escaped per RFC 8259 and any ill-formed
// UTF-8 in them becomes U+FFFD, so the output is always text our own parser accepts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/serial/json.h"

namespace zv::json {

class Writer {
 public:
  // indent 0 writes compact text; a positive indent writes one member or element per line.
  explicit Writer(int indent = 0) : indent_(indent) {}

  void Null();
  void Bool(bool b);
  void Int(int64_t i);
  void Uint(uint64_t u);
  void Double(double d);  // shortest text that reads back to the same double; NaN/inf as null
  void Float(float f);    // shortest text that reads back to the same float
  void String(std::string_view s);
  void Raw(std::string_view json);  // an already serialised value, copied as is
  void Write(const json::Value& v);

  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  void Clear();

 private:
  void BeforeValue();
  void Newline();
  struct Frame {
    bool object;
    bool empty;
  };
  std::string out_;
  std::vector<Frame> stack_;
  int indent_ = 0;
  bool afterKey_ = false;
};

// Appends `s` as a quoted JSON string.
void AppendQuoted(std::string& out, std::string_view s);

std::string Serialize(const json::Value& v, int indent = 0);

}  // namespace zv::json
