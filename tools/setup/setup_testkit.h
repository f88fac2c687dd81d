// What the set-up tool's tests share: the helper path and options of a
// sample install, a merge that must succeed, the mode of a file, and the
// test kit's file helpers. Included by the *_test.cc files only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "client_files.h"
#include "error.h"
#include "setup.h"
#include "testkit.h"

namespace qbh::setup {

using testkit::readText;
using testkit::writeText;

// The helper of the sample install the client tests configure.
inline const std::string sampleHelper = "/opt/q/bin/quor-bridge-helper";

// Options for sampleHelper whose event hook runs for `events`.
inline options withEvents(std::vector<std::string> events) {
  options o;
  o.helper = sampleHelper;
  o.events = std::move(events);
  return o;
}

// The text of a merge that must succeed; a failure fails the test.
inline std::string mergedText(const valueOr<edited>& r) {
  EXPECT_FALSE(r.err) << r.err.text();
  return r.value.text;
}

// What a format reads of `text`; a failure fails the test.
inline clientFileContent readOf(const clientFileFormat& format, const std::string& text) {
  std::istringstream in(text);
  auto r = format.read(in);
  EXPECT_FALSE(r.err) << r.err.text();
  return r.value;
}

// How a failing expectation shows a change.
inline void PrintTo(const change& c, std::ostream* os) { *os << describe(c.kind) << " " << c.what; }

// The permission bits of `p`, or 0 when it does not exist.
inline mode_t modeOf(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace qbh::setup
