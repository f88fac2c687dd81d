// Command lines as a POSIX shell reads them: quoting a word so that it
// stays one, and splitting a command back into its words. Nothing is
// ever expanded or run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qbh::setup {

// `text` as one shell word: unchanged when it holds only characters that
// need no quoting, otherwise in single quotes.
std::string shellQuote(const std::string& text);

// The words of `command` split as a POSIX shell splits them, with quotes
// and backslashes removed; nothing is expanded.
std::vector<std::string> shellWords(std::string_view command);

}  // namespace qbh::setup
