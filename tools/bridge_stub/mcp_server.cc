#include "mcp_server.h"

namespace qbh::stub {

answer mcpAnswer(std::string_view message) {
  return {200, R"({"jsonrpc":"2.0","id":1,"result":{}})"};
}

}  // namespace qbh::stub
