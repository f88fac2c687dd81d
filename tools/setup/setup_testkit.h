// What the set-up tool's tests share: the helper path and options of a
// sample install, a merge that must succeed, a merge and its rerun, the mode of a file, and the
// test kit's file helpers. Included by the *_test.cc files only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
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

// Expects `format` to merge `o` into `text` as `want`, reporting
// `changes`, and a second merge to give the same text back with each
// entry it kept reported unchanged.
inline void expectMergeAndRerun(const clientFileFormat& format, std::string_view text,
                                const options& o, const std::string& want,
                                const std::vector<change>& changes) {
  auto first = format.merge(text, o);
  ASSERT_FALSE(first.err) << first.err.text();
  EXPECT_EQ(first.value.text, want);
  EXPECT_EQ(first.value.changes, changes);
  std::vector<change> kept;
  for (const auto& c : changes)
    if (c.kind != changeKind::removed) kept.push_back({changeKind::unchanged, c.what});
  auto second = format.merge(want, o);
  ASSERT_FALSE(second.err) << second.err.text();
  EXPECT_EQ(second.value.text, want);
  EXPECT_EQ(second.value.changes, kept);
}

// Expects a second removal of `o`'s entries from `removed`, which a first
// one gave, to change nothing.
inline void expectRemovalIsFinal(const clientFileFormat& format, const std::string& removed,
                                 const options& o) {
  auto again = format.remove(removed, o);
  ASSERT_FALSE(again.err) << again.err.text();
  EXPECT_EQ(again.value.text, removed);
  EXPECT_TRUE(again.value.changes.empty());
}

// Expects a removal for another install (`o` with another helper) to
// leave what sampleHelper's set-up wrote into `empty` alone, byte for byte.
inline void expectAnotherInstallStays(const clientFileFormat& format, const std::string& empty,
                                      const options& o) {
  const std::string written = mergedText(format.merge(empty, withEvents({})));
  options elsewhere = o;
  elsewhere.helper = "/elsewhere/bin/quor-bridge-helper";
  EXPECT_EQ(mergedText(format.remove(written, elsewhere)), written);
}

// How a failing expectation shows a change.
inline void PrintTo(const change& c, std::ostream* os) { *os << describe(c.kind) << " " << c.what; }

// The permission bits of `p`, or 0 when it does not exist.
inline mode_t modeOf(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace qbh::setup
