// Text comparison the runners share (the transcripts' and the Wine cases'):
// a line diff that shows where an expected text and an actual one part.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace systest {

// The lines of text, without their newlines; a last line without one says so.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "  (no newline at end)");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line diff by longest common subsequence: "-" expected only, "+" actual
// only, with up to two lines of context around each change.
inline std::string Diff(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> a = Lines(expected);
  const std::vector<std::string> b = Lines(actual);
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  if ((n + 1) * (m + 1) > 4'000'000) {
    // Too long for the table: show where the texts part.
    std::size_t first = 0;
    while (first < n && first < m && a[first] == b[first]) ++first;
    std::string out = "--- expected (" + std::to_string(n) + " lines)\n+++ actual (" +
                      std::to_string(m) + " lines)\nfirst difference at line " +
                      std::to_string(first + 1) + "\n";
    for (std::size_t k = first; k < n && k < first + 5; ++k) out += "-" + a[k] + "\n";
    for (std::size_t k = first; k < m && k < first + 5; ++k) out += "+" + b[k] + "\n";
    return out;
  }
  std::vector<std::vector<std::size_t>> lcs(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  struct Op {
    char tag;
    std::string line;
  };
  std::vector<Op> ops;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      ops.push_back({' ', a[i++]});
      ++j;
    } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
      ops.push_back({'-', a[i++]});
    } else {
      ops.push_back({'+', b[j++]});
    }
  }
  std::string out = "--- expected\n+++ actual\n";
  constexpr std::size_t kContext = 2;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    bool near = false;
    for (std::size_t d = (k >= kContext ? k - kContext : 0); d <= k + kContext && d < ops.size();
         ++d) {
      near = near || ops[d].tag != ' ';
    }
    if (near) {
      out += ops[k].tag;
      out += ops[k].line + "\n";
    } else if (k > 0 && out.size() >= 4 && out.compare(out.size() - 4, 4, "...\n") != 0) {
      out += "...\n";
    }
  }
  return out;
}

}  // namespace systest
