// What the Windows console glue needs to know of the bytes the program
// writes: where a UTF-8 character ends, and whether a piece is UTF-8 at all.
// Plain C++, so that both targets build and test it.
#pragma once

#include <cstddef>
#include <string_view>

// The length of text's longest prefix that does not end inside a UTF-8
// sequence: a lead byte at the end whose sequence is not complete yet is left
// out, with its continuation bytes (up to 3 bytes). Bytes that are no lead
// byte of a sequence longer than what follows stay in.
std::size_t Utf8CompleteLength(std::string_view text);

// Whether text is well-formed UTF-8 (plain ASCII is).
bool IsUtf8(std::string_view text);
