// Checking UTF-8 as the result files need it: text from the driver, a file
// name or a console may hold any bytes, and the files must stay readable.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the well-formed UTF-8 sequence at the start of text, 0 when
// it is not one (overlong forms, surrogates and values past U+10FFFF are not).
std::size_t Utf8SequenceLength(std::string_view text);

// What stands in for a byte that is no character: U+FFFD, in UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";
