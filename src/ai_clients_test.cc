/*
 * Checks the client table's lookup and the argument lists built from it, looping over the table so
 * that an added client is covered too.
 */
#include "ai_clients.h"

#include <gtest/gtest.h>

#include <string>

namespace qbh {
namespace {

TEST(AiClients, EachIsFoundByItsOwnWordAlone) {
  for (const auto& c : aiClients) {
    SCOPED_TRACE(std::string(c.id));
    // Compares addresses, so a second entry with an id already in the table fails here: the lookup
    // returns the first.
    EXPECT_EQ(findAiClient(c.id), &c);
  }
  // Near misses: the match is exact, without case folding, prefixes or trimming.
  for (std::string_view word : {"", "chrome", "Codex", "claude", "claude-code ", "codex\n"}) {
    SCOPED_TRACE(std::string(word));
    EXPECT_EQ(findAiClient(word), nullptr);
  }
}

TEST(AiClients, ArgumentsNameTheModeAndTheClient) {
  for (const auto& c : aiClients) {
    SCOPED_TRACE(std::string(c.id));
    const auto mcp = mcpArgs(c);
    // Literals, not the header's constants, so that changing a mode word there fails here.
    EXPECT_EQ(mcp[0], "mcp");
    EXPECT_EQ(mcp[1], "--client");
    EXPECT_EQ(mcp[2], c.id);
    for (std::string_view kind : {permissionHook, eventHook}) {
      const auto hook = hookArgs(kind, c);
      EXPECT_EQ(hook[0], "hook");
      EXPECT_EQ(hook[1], kind);
      EXPECT_EQ(hook[2], "--client");
      EXPECT_EQ(hook[3], c.id);
    }
  }
}

}  // namespace
}  // namespace qbh
