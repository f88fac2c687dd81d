// The install root of an end-to-end test: a fresh temporary directory
// holding a copy of the helper under test (QBH_HELPER_PATH, which the e2e
// build defines) at bin/quor-bridge-helper, where it finds everything else
// from its own path; with the stand-in Bridge laid out in it, for the
// tests that talk to one (each test starts it when it needs it running).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "stub.h"
#include "testkit.h"

namespace qbh::testkit {

class installRootTest : public ::testing::Test {
 protected:
  installRootTest() { installCopy(QBH_HELPER_PATH, helper); }
  tempDir dir;
  std::string helper = dir / "bin/quor-bridge-helper";
};

class bridgeRootTest : public installRootTest {
 protected:
  stub::bridge stub{dir.path()};
};

}  // namespace qbh::testkit
