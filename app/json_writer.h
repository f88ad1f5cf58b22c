// A JSON object of fixed shape written as text: enough for the result file,
// with strings escaped so that any bytes give a document that parses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class JsonWriter {
 public:
  JsonWriter();

  // Every value is a member of the open object, named by key; the outermost
  // object alone has a null key.
  void BeginObject(const char* key);
  void EndObject();
  // An array's values are written with a null key.
  void BeginArray(const char* key);
  void EndArray();
  void String(const char* key, std::string_view utf8);
  void Integer(const char* key, std::int64_t value);
  void Unsigned(const char* key, std::uint64_t value);
  // Not finite (an endless duration): null, which JSON has instead.
  void Number(const char* key, double value);
  void Bool(const char* key, bool value);
  void Null(const char* key);

  // The whole document once the outermost object is ended.
  const std::string& Text() const { return text_; }

 private:
  void Key(const char* key);
  void Open(const char* key, char bracket);
  void Close(char bracket);

  std::string text_;
  int depth_ = 0;
  bool first_ = true;
};

// text as a JSON string literal, quotes included, appended to out. Ill-formed
// UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
