// Expectations on what the stand-in Bridge read, shared by the unit and
// end-to-end tests. Header only: it needs gtest and the stand-in, which
// both test programs link.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "stub.h"

namespace qbh::testkit {

// One request as a relay must have sent it.
struct sentRequest {
  std::string socket;  // "b" or "v"
  std::string path;
  std::string client;  // whose token it carries
  std::string origin;  // the caller's origin header; empty: none sent
  std::string body;
};

// Expects `bridge` to have read exactly the one request `want`.
inline void expectOnlyRequest(const stub::bridge& bridge, const sentRequest& want) {
  auto reqs = bridge.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto& got = reqs[0];
  EXPECT_EQ(got.socket, want.socket);
  EXPECT_EQ(got.path, want.path);
  EXPECT_EQ(got.headers["authorization"], "Bearer " + bridge.token(want.client));
  if (want.origin.empty()) {
    EXPECT_EQ(got.headers.count("x-quor-caller-origin"), 0u);
  } else {
    EXPECT_EQ(got.headers["x-quor-caller-origin"], want.origin);
  }
  EXPECT_EQ(got.body, want.body);
}

}  // namespace qbh::testkit
