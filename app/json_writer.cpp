/*
 * Builds indented JSON text in one string as values are added. Key writes the comma, line break
 * and two spaces per level of depth_ that go before each member, then its quoted name. Open and
 * Close raise and lower depth_ and reset first_. Begin and End calls must pair up, with the
 * outermost object given a null key.
 */
#include "app/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/utf8.h"

// A byte at 0x80 or above is copied with its whole sequence when Utf8SequenceLength accepts it. A
// rejected byte becomes one U+FFFD and only that byte is skipped, so reading picks up again at the
// next byte.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text.substr(i));
      if (length == 0) {
        out += kUtf8Replacement;
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

JsonWriter::JsonWriter() = default;

// At depth 0 nothing goes before the value. first_ leaves out the comma before an object's or
// array's first member.
void JsonWriter::Key(const char* key) {
  if (depth_ > 0) {
    if (!first_) text_ += ',';
    text_ += '\n';
    text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  first_ = false;
  if (key != nullptr) {
    AppendJsonString(text_, key);
    text_ += ": ";
  }
}

void JsonWriter::Open(const char* key, char bracket) {
  Key(key);
  text_ += bracket;
  ++depth_;
  first_ = true;
}

void JsonWriter::Close(char bracket) {
  --depth_;
  // A container with no members stays "{}" or "[]" on one line, because first_ is still set.
  if (!first_) {
    text_ += '\n';
    text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  text_ += bracket;
  first_ = false;
  if (depth_ == 0) text_ += '\n';
}

void JsonWriter::BeginObject(const char* key) { Open(key, '{'); }

void JsonWriter::EndObject() { Close('}'); }

void JsonWriter::BeginArray(const char* key) { Open(key, '['); }

void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::String(const char* key, std::string_view utf8) {
  Key(key);
  AppendJsonString(text_, utf8);
}

void JsonWriter::Integer(const char* key, std::int64_t value) {
  Key(key);
  text_ += std::to_string(value);
}

void JsonWriter::Unsigned(const char* key, std::uint64_t value) {
  Key(key);
  text_ += std::to_string(value);
}

void JsonWriter::Number(const char* key, double value) {
  // Both NaN and the infinities are written as null.
  if (!std::isfinite(value)) {
    Null(key);
    return;
  }
  Key(key);
  // The shortest text that reads back as the same double.
  char digits[32];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, end.ptr);
}

void JsonWriter::Bool(const char* key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
}

void JsonWriter::Null(const char* key) {
  Key(key);
  text_ += "null";
}
