#include "shell_words.h"

#include <gtest/gtest.h>

namespace qbh::setup {
namespace {

TEST(ShellWords, QuotingKeepsAWordOneWord) {
  EXPECT_EQ(shellQuote("/opt/q/bin/x"), "/opt/q/bin/x");
  EXPECT_EQ(shellQuote("/a b"), "'/a b'");
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(shellQuote("$(x)"), "'$(x)'");
  EXPECT_EQ(shellQuote(""), "''");
  // What is quoted splits back into the same word.
  for (const char* word : {"/a b/c", "it's", "$(x) `y`", "\\\"", "", "tab\there", "a\nb"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(shellWords(shellQuote(word) + " hook"), (std::vector<std::string>{word, "hook"}));
  }
}

}  // namespace
}  // namespace qbh::setup
