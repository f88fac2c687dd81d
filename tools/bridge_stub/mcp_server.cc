#include "mcp_server.h"

#include <string>

#include "json.h"
#include "text.h"
#include "layout.h"

namespace qbh::stub {

namespace {

constexpr std::string_view supportedVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// {"jsonrpc":"2.0","id":<id>, then the caller's member, then "}".
json::writer open(std::string_view id) {
  json::writer w;
  w.beginObject().key("jsonrpc").string("2.0").key("id");
  // The key is already written and needs a value, so an empty id, or one that raw() refuses,
  // becomes null.
  if (id.empty() || !w.raw(id)) w.raw("null");
  return w;
}

// Closes only the object that open() began, so the caller must have closed what it opened itself.
// Errors leave through here too and so carry status 200.
answer reply(json::writer& w) {
  w.endObject();
  return {200, w.take()};
}

answer failure(std::string_view id, int64_t code, std::string_view message) {
  json::writer w = open(id);
  w.key("error").beginObject().key("code").integer(code).key("message").string(message).endObject();
  return reply(w);
}

answer initialize(std::string_view id, std::string_view params) {
  std::string asked;
  const json::field fields[] = {json::field::str("protocolVersion", &asked)};
  if (!params.empty() && json::decodeObject(params, fields)) {
    return failure(id, -32602, "Invalid params");
  }
  // The latest version stands unless the client named a listed one: "2024-11-05" gets itself back,
  // "2023-01-01" gets "2025-06-18".
  std::string_view version = mcpLatestVersion;
  for (std::string_view v : supportedVersions) {
    if (v == asked) version = v;
  }
  json::writer w = open(id);
  w.key("result").beginObject();
  w.key("protocolVersion").string(version);
  w.key("capabilities").beginObject().key("tools").beginObject().endObject().endObject();
  w.key("serverInfo").beginObject().key("name").string("quor-bridge-stub");
  w.key("version").string("1.0.0").endObject();
  w.endObject();
  return reply(w);
}

// The schema given here has to match what callTool accepts: a required string named text.
answer listTools(std::string_view id) {
  json::writer w = open(id);
  w.key("result").beginObject().key("tools").beginArray();
  w.beginObject().key("name").string("echo");
  w.key("description").string("Sends the text back unchanged.");
  w.key("inputSchema").beginObject().key("type").string("object");
  w.key("properties").beginObject().key("text").beginObject().key("type").string("string");
  w.endObject().endObject();
  w.key("required").beginArray().string("text").endArray();
  w.endObject().endObject();
  w.endArray().endObject();
  return reply(w);
}

answer callTool(std::string_view id, std::string_view params) {
  std::string name, arguments;
  const json::field call[] = {json::field::str("name", &name),
                              json::field::raw("arguments", &arguments)};
  if (params.empty() || json::decodeObject(params, call)) {
    return failure(id, -32602, "Invalid params");
  }
  if (name != "echo") return failure(id, -32602, "Unknown tool: " + name);
  // The text must be present and a string.
  std::string rawText, text;
  // The raw form shows the JSON type: {"text":5} fails on its first character, while {"text":""}
  // passes, its raw form being two quotes.
  const json::field rawArg[] = {json::field::raw("text", &rawText)};
  const json::field textArg[] = {json::field::str("text", &text)};
  if (arguments.empty() || json::decodeObject(arguments, rawArg) || rawText.empty() ||
      rawText[0] != '"' || json::decodeObject(arguments, textArg)) {
    return failure(id, -32602, "Invalid params: echo needs a string \"text\"");
  }
  json::writer w = open(id);
  w.key("result").beginObject().key("content").beginArray();
  w.beginObject().key("type").string("text").key("text").string(text).endObject();
  w.endArray().endObject();
  return reply(w);
}

}  // namespace

answer mcpAnswer(std::string_view message) {
  if (!json::valid(message)) return failure("null", -32700, "Parse error");
  std::string id, method, params, rawMethod;
  const json::field fields[] = {json::field::raw("id", &id), json::field::raw("method", &rawMethod),
                                json::field::raw("params", &params)};
  if (json::decodeObject(message, fields) || trimSpace(message).front() != '{') {
    return failure("null", -32600, "Invalid Request");
  }
  const json::field methodField[] = {json::field::str("method", &method)};
  const bool hasMethod = !rawMethod.empty() && rawMethod != "null";
  if (hasMethod && json::decodeObject(message, methodField)) {
    return failure(id, -32600, "Invalid Request");
  }
  if (params == "null") params.clear();
  // No id: a notification (or a response to the client), never answered.
  if (id.empty()) return {202, ""};
  if (!hasMethod) return failure(id, -32600, "Invalid Request");
  if (method == "initialize") return initialize(id, params);
  if (method == "ping") {
    json::writer w = open(id);
    w.key("result").beginObject().endObject();
    return reply(w);
  }
  if (method == "tools/list") return listTools(id);
  if (method == "tools/call") return callTool(id, params);
  return failure(id, -32601, "Method not found");
}

}  // namespace qbh::stub
