#include "shell_words.h"

namespace qbh::setup {

namespace {

bool needsNoQuotes(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == '@';
}

}  // namespace

std::string shellQuote(const std::string& t) {
  bool plain = !t.empty();
  for (char c : t) plain = plain && needsNoQuotes(c);
  if (plain) return t;
  std::string out = "'";
  for (char c : t) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::vector<std::string> shellWords(std::string_view c) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  for (size_t i = 0; i < c.size(); ++i) {
    char ch = c[i];
    if (ch == ' ' || ch == '\t' || ch == '\n') {
      if (inWord) words.push_back(std::move(cur));
      cur.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (ch == '\'') {
      size_t end = c.find('\'', i + 1);
      if (end == std::string_view::npos) end = c.size();
      cur.append(c.substr(i + 1, end - i - 1));
      i = end;
    } else if (ch == '"') {
      // Inside double quotes a backslash escapes only these characters.
      for (++i; i < c.size() && c[i] != '"'; ++i) {
        if (c[i] == '\\' && i + 1 < c.size() &&
            std::string_view("\"\\$`\n").find(c[i + 1]) != std::string_view::npos)
          ++i;
        cur += c[i];
      }
    } else if (ch == '\\') {
      if (i + 1 < c.size()) cur += c[++i];
    } else {
      cur += ch;
    }
  }
  if (inWord) words.push_back(std::move(cur));
  return words;
}

}  // namespace qbh::setup
