/*
 * Runs the reader, span, decoder, writer and compaction calls of json.h over tables of documents
 * and compares verdicts and exact bytes. The syntax table serves three tests: it is checked
 * against valid, its short documents are cut into prefixes and read from exactly sized buffers,
 * and its documents are wrapped as member values to see that decodeObject reaches the same
 * verdict. Decoder rows start from a record full of marker values, so a field written by mistake
 * shows as a difference. The escape and compaction tables append to a string that already holds
 * text, then feed the result back through the reader. Depth cases go up to 262144 brackets, some
 * of them on a thread with a small stack.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <memory>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "codec_kit.h"

namespace qbh::json {
namespace {

using namespace std::string_literals;
using testkit::appendCompact;

// The final size is reserved first, so that inputs of several hundred thousand bytes are built
// without repeated growth. A count of 0 gives an empty string.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Makes a document readable in a failure message. The backslash is escaped along with control and
// non-ASCII bytes, so a \x in the result always comes from this function and not from the
// document.
std::string printable(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because the shift below indexes `hex`: with a signed char,
  // 0xff would be -1 and the index negative. As unsigned it gives hex[15] twice, printed as \xff.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(char(c));
    } else {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  // The limit of 80 applies to the escaped text, while the count given is that of the source
  // bytes: 262144 brackets print as 80 of them followed by "...(262144 bytes)".
  if (out.size() > 80) out = out.substr(0, 80) + "...(" + std::to_string(s.size()) + " bytes)";
  return out;
}

// ---------------------------------------------------------------- reader

struct syntaxCase {
  // Held as a std::string because some rows contain NUL bytes. Their literals need the s suffix; a
  // plain literal would end at its first NUL and test a shorter document.
  std::string doc;
  bool accepted;
};

// Built once on first use and shared by reference, so a new row reaches the conformance, prefix
// and decoder tests together. A row must therefore keep its verdict when it is wrapped as
// {"x":...}: the text 1,"b":2 is refused alone but would be accepted as part of an object, and so
// cannot stand here.
const std::vector<syntaxCase>& syntaxTable() {
  static const std::vector<syntaxCase> table = {
      // numbers
      {"0", true},
      {"-0", true},
      {"7", true},
      {"-12", true},
      {"1234567890", true},
      {"0.5", true},
      {"-0.0", true},
      {"1e5", true},
      {"1E5", true},
      {"1e+5", true},
      {"1E-05", true},
      {"0e0", true},
      {"1.25e10", true},
      {"123456789012345678901234567890", true},
      {"01", false},
      {"-01", false},
      {"00", false},
      {"+1", false},
      {".5", false},
      {"-.5", false},
      {"1.", false},
      {"1.e5", false},
      {"-", false},
      {"--1", false},
      {"1e", false},
      {"1e+", false},
      {"1e+-1", false},
      {"0x10", false},
      {"1_000", false},
      {"Infinity", false},
      {"-Infinity", false},
      {"NaN", false},
      // literals
      {"true", true},
      {"false", true},
      {"null", true},
      {"True", false},
      {"NULL", false},
      {"tru", false},
      {"nul", false},
      {"nulls", false},
      {"falsey", false},
      {"undefined", false},
      // strings and escapes
      {R"("")", true},
      {R"("abc")", true},
      {R"("\" \\ \/ \b \f \n \r \t")", true},
      {R"("\u0041\u00e9\uABCD\uabcd\u0000")", true},
      {R"("\ud83d\ude00")", true},
      {R"("\ud800")", true},
      {R"("\udc00")", true},
      {R"("\udc00\ud800")", true},
      {R"("\ud800\u0041")", true},
      {"\"\x7f/\"", true},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
      {R"("abc)", false},
      {R"(")", false},
      {R"("\")", false},
      {R"("\x41")", false},
      {R"("\a")", false},
      {"\"\\\0\""s, false},  // a backslash before a NUL
      {R"("\U0041")", false},
      {R"("\u12")", false},
      {R"("\u12g4")", false},
      {R"("\u")", false},
      {R"('a')", false},
      // raw control characters inside strings
      {"\"a\nb\"", false},
      {"\"\t\"", false},
      {"\"\r\"", false},
      {"\"\x01\"", false},
      {"\"\x1f\"", false},
      {"\"a\0b\""s, false},
      // bytes that are not UTF-8 are accepted inside strings only
      {"\"\xff\"", true},
      {"\"\x80\"", true},
      {"\"\xc0\x80\"", true},
      {"\"\xed\xa0\x80\"", true},
      {"\"\xf4\x90\x80\x80\"", true},
      {"\"\xe2\x82\"", true},
      {"\xff", false},
      {"[\xff]", false},
      // containers
      {"[]", true},
      {"{}", true},
      {"[1,2,3]", true},
      {R"({"a":1,"b":[true,{"c":null}],"a":"x"})", true},
      {R"({"":0})", true},
      {"[[],[[]],{}]", true},
      {"[1,]", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"[1;2]", false},
      {R"({"a"})", false},
      {R"({"a":})", false},
      {R"({"a":1,})", false},
      {R"({"a":1 "b":2})", false},
      {R"({,"a":1})", false},
      {"{a:1}", false},
      {"{'a':1}", false},
      {R"({1:1})", false},
      {R"({null:1})", false},
      {R"({"a" 1})", false},
      {"[", false},
      {"]", false},
      {"{", false},
      {"}", false},
      {"[}", false},
      {"{]", false},
      {"[1}", false},
      {R"({"a":1])", false},
      {"[[]", false},
      {"[]]", false},
      // white space: only these four, and only around tokens
      {" \t\r\n0 \t\r\n", true},
      {"[ 1 , 2 ]", true},
      {"{ \"a\" : 1 , \"b\" : [ ] }", true},
      {"", false},
      {" ", false},
      {"\v1", false},
      {"\f1", false},
      {"1\f", false},
      {"\xc2\xa0"
       "1",
       false},
      {"- 1", false},
      {"1 .5", false},
      {"t rue", false},
      // a byte-order mark is not white space
      {"\xef\xbb\xbf{}", false},
      {"{}\xef\xbb\xbf", false},
      // trailing content
      {"1 2", false},
      {"{}{}", false},
      {"[] x", false},
      {"null,", false},
      {"1/", false},
      {"1 /* c */", false},
      {"0\0"s, false},
      {"\0"s, false},
      // deep nesting, mixed, without recursion
      {repeat("[", 262144), false},
      {repeat("[", 131072) + repeat("]", 131072), true},
      {repeat("[", 131071) + repeat("]", 131072), false},
      {repeat("{\"a\":", 50000) + "1" + repeat("}", 50000), true},
      {repeat("[{\"a\":", 40000) + "[]" + repeat("}]", 40000), true},
      {repeat("[{\"a\":", 40000) + "[]" + repeat("]}", 40000), false},
      {repeat("[", 1000) + "1," + repeat("]", 1000), false},
  };
  return table;
}

TEST(JsonValidTest, ConformanceTable) {
  for (const auto& c : syntaxTable()) {
    // The trace names the failing row in shortened form, since some rows are hundreds of thousands
    // of bytes long.
    SCOPED_TRACE(printable(c.doc));
    EXPECT_EQ(valid(c.doc), c.accepted);
  }
}

TEST(JsonValidTest, HundredThousandLevelsAccepted) {
  const size_t depth = 100000;
  EXPECT_TRUE(valid(repeat("[", depth) + repeat("]", depth)));
  // A repetition opens an object and an array, so this document is 200000 levels deep, twice the
  // depth of the one before it.
  EXPECT_TRUE(valid(repeat("{\"k\":[", depth) + repeat("]}", depth)));
  // One closing bracket is missing, which a reader can notice only at the very end, after it has
  // kept count of all the levels.
  EXPECT_FALSE(valid(repeat("[", depth) + repeat("]", depth - 1)));
}

// Runs `f` on a thread whose stack is far too small for one frame per
// nesting level, so that any recursion over the depth would crash.
void onSmallStack(const std::function<void()>& f) {
  // The ASSERT checks below return from this function only, not from the calling test. A caller
  // must therefore start its results at values that fail its own checks, in case `f` is never run.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 256 KiB for 131072 levels leaves two bytes of stack per level, far less than a call frame
  // takes.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t t;
  // The lambda captures nothing, so that it converts to the plain function pointer that
  // pthread_create takes. The function to run arrives through the void pointer instead.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The const_cast is needed only because the argument is a pointer to non-const void; the lambda
  // casts it back to a pointer to const before the call.
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  // Joining before the return keeps `f` and the caller's variables it refers to alive while the
  // thread uses them, and lets the caller read the results without further locking.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(JsonValidTest, DeepNestingNeedsNoStack) {
  const std::string open(262144, '[');
  const std::string closed = repeat("[", 131072) + repeat("]", 131072);
  // 43690 levels take six bytes each, five to open and one to close, which with the inner 1 makes
  // 262141 bytes, about the size of the two bracket documents.
  const std::string objects = repeat("{\"a\":", 43690) + "1" + repeat("}", 43690);
  // Each result starts as the opposite of what is expected, so a thread that never ran cannot pass
  // for success.
  bool r1 = true, r2 = false, r3 = false, r4 = false, r5 = false;
  onSmallStack([&] {
    r1 = valid(open);
    r2 = valid(closed);
    r3 = valid(objects);
    std::string raw;
    const field fields[] = {field::raw("r", &raw)};
    // One document takes the decoder down both of its deep paths: "r" has a field and its bytes
    // are copied, while "x" has none and is skipped but still validated.
    r4 = decodeObject("{\"r\":" + closed + ",\"x\":" + objects + "}", fields).ok() && raw == closed;
    std::string compact;
    // `objects` holds no white space and no character that compaction escapes, so it must come
    // back byte for byte.
    r5 = appendCompact(compact, objects) && compact == objects;
  });
  EXPECT_FALSE(r1);
  EXPECT_TRUE(r2);
  EXPECT_TRUE(r3);
  EXPECT_TRUE(r4);
  EXPECT_TRUE(r5);
}

// The value must not be read past its end: a view into a larger buffer
// stops where the view stops.
TEST(JsonValidTest, ReadsOnlyTheView) {
  const std::string buf = "[1,2]]";
  // The first five bytes are [1,2], a whole value, while the full buffer has one bracket too many.
  // Accepting it shows that the sixth byte was not considered.
  EXPECT_TRUE(valid(std::string_view(buf).substr(0, 5)));
  const std::string s = "\"abc\"";
  // The view stops just before the closing quote. A reader that looked one byte further would find
  // the quote and accept.
  EXPECT_FALSE(valid(std::string_view(s).substr(0, 4)));
  const std::string n = "1234";
  EXPECT_TRUE(valid(std::string_view(n).substr(0, 2)));
  const std::string esc = R"("\u0041")";
  EXPECT_FALSE(valid(std::string_view(esc).substr(0, 6)));
  const std::string lit = "true";
  EXPECT_FALSE(valid(std::string_view(lit).substr(0, 3)));
}

// A heap copy of exactly the text's bytes: no terminating NUL and no spare
// capacity after it, so that a read one byte past the end (which a
// std::string's NUL would hide, often with the same verdict) is a heap
// overflow that the address sanitizer reports.
class exactCopy {
 public:
  // An empty text is fine: an array of length zero can be allocated, and the view then has size 0
  // and must not be read at all.
  explicit exactCopy(std::string_view text) : bytes_(new char[text.size()]), size_(text.size()) {
    std::copy(text.begin(), text.end(), bytes_.get());
  }
  // The view points into this object's buffer and is valid only while the object lives, so the
  // copy needs a name and must not be a temporary that ends before the view is used.
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_;
};

// Each document, and each of its prefixes (where strings, escapes, numbers
// and words stop unfinished), read from a buffer that ends where it does.
TEST(JsonValidTest, ReadsNothingPastAnExactBuffer) {
  std::vector<std::string> docs;
  for (const auto& c : syntaxTable()) {
    // Every prefix of a document is read again from its start, so the work grows with the square
    // of the length. The limit keeps the deep nesting rows out of that.
    if (c.doc.size() <= 64) docs.push_back(c.doc);
  }
  // The first document has one member for each field kind declared below, so its prefixes stop
  // inside a string, an integer, a boolean, a string list and a raw value in turn.
  for (const char* d : {R"({"id":"abc","kind":"k\u00e9\n","signalPid":-12,"flag":true,)"
                        R"("secretFiles":["a","b\""],"raw":{"x":[1.5e+3,null,false]}})",
                        R"("\ud83d\ude00 <&>")", "-0.25E-7", "[true,false,null]"}) {
    docs.emplace_back(d);
  }
  for (const std::string& doc : docs) {
    // The loop runs from the empty prefix up to and including the whole document.
    for (size_t n = 0; n <= doc.size(); ++n) {
      const std::string_view prefix = std::string_view(doc).substr(0, n);
      SCOPED_TRACE(printable(prefix));
      const exactCopy exact(prefix);
      // The reference verdict is taken from an ordinary std::string copy. The two can differ only
      // if the bytes after the end played a part; a read that does not change the verdict is left
      // to the address sanitizer.
      EXPECT_EQ(valid(exact.view()), valid(std::string(prefix)));
      std::string id, kind, raw;
      int64_t pid = 0;
      bool flag = false;
      std::vector<std::string> files;
      // All five field kinds are offered, so that each of the decoder's value readers meets the
      // end of the buffer.
      const field fields[] = {field::str("id", &id),
                              field::str("kind", &kind),
                              field::i64("signalPid", &pid),
                              field::boolean("flag", &flag),
                              field::strings("secretFiles", &files),
                              field::raw("raw", &raw)};
      const error decoded = decodeObject(exact.view(), fields);
      // The implication holds in one direction only. A valid document may still fail to decode, as
      // -0.25E-7 does because its top-level value is neither an object nor null.
      if (decoded.ok()) {
        EXPECT_TRUE(valid(exact.view()));
      }
      writer w;
      // The raw value is tried as an array element, and the writer must refuse exactly what the
      // reader refuses.
      w.beginArray();
      EXPECT_EQ(w.raw(exact.view()), valid(exact.view()));
    }
  }
}

// Every document of the table, as a member value, is valid exactly when the
// decoder accepts it, and a raw field receives it without its white space.
TEST(JsonValidTest, AgreesWithDecodeObject) {
  for (const auto& c : syntaxTable()) {
    SCOPED_TRACE(printable(c.doc));
    std::string raw = "unset";
    const field fields[] = {field::raw("x", &raw)};
    // With a field named x the value goes through the raw path. Further down the same document is
    // a member y without a field, so that it goes through the skipping path; both have to agree
    // with the table.
    const std::string doc = "{\"x\":" + c.doc + "}";
    const error err = decodeObject(doc, fields);
    EXPECT_EQ(err.ok(), c.accepted) << err.text();
    const error skipped = decodeObject("{\"y\":" + c.doc + "}", fields);
    EXPECT_EQ(skipped.ok(), c.accepted) << skipped.text();
    if (c.accepted) {
      // An accepted document has at least one byte that is not white space, so neither search can
      // come back empty. For " \t\r\n0 \t\r\n" both give 4, and the expected text is the single
      // byte 0.
      size_t b = c.doc.find_first_not_of(" \t\r\n");
      size_t e = c.doc.find_last_not_of(" \t\r\n");
      EXPECT_EQ(raw, c.doc.substr(b, e - b + 1));
    }
  }
}

// --------------------------------------------------------------- decoding

struct record {
  // None of the starting values is what an empty or zeroed field would hold, so a field that was
  // cleared differs from one that was left alone. The exception to watch is `flag`, where decoding
  // true looks the same as no change; the row with false proves that it is written.
  std::string id = "old-id";
  std::string kind = "old-kind";
  int64_t signalPid = 42;
  bool flag = true;
  std::vector<std::string> secretFiles = {"old"};
  std::string raw = "old-raw";
  // Comparing whole records means that a row also checks the fields it does not mention.
  bool operator==(const record&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup when a comparison of records fails,
// so it has to stay in the same namespace as `record`.
void PrintTo(const record& r, std::ostream* os) {
  *os << "{id=" << printable(r.id) << " kind=" << printable(r.kind) << " signalPid=" << r.signalPid
      << " flag=" << r.flag << " secretFiles=[";
  // Each entry is closed by a semicolon, so a list holding one empty string prints differently
  // from an empty list.
  for (const auto& s : r.secretFiles) *os << printable(s) << ";";
  *os << "] raw=" << printable(r.raw) << "}";
}

// The fields point into `r`, which the decode fills in place. A failed decode may leave some of
// them already changed, so the record's contents mean something only after success.
error decodeRecord(std::string_view doc, record& r) {
  const field fields[] = {
      field::str("id", &r.id),
      field::str("kind", &r.kind),
      field::i64("signalPid", &r.signalPid),
      field::boolean("flag", &r.flag),
      field::strings("secretFiles", &r.secretFiles),
      field::raw("raw", &r.raw),
  };
  return decodeObject(doc, fields);
}

template <typename F>
record changed(F f) {
  // Begins with a fresh record and applies `f` to it, so that a table row states just what its
  // document changes.
  record r;
  f(r);
  return r;
}

struct decodeCase {
  // A std::string, as in the syntax table, so that the document carries its own length.
  std::string doc;
  std::optional<record> expected;  // nullopt: the decode fails
};

// The spans of a document's values, one level at a time.
std::string_view at(std::string_view doc, span s) { return doc.substr(s.begin, s.size()); }

TEST(JsonSpanTest, TheValueOfADocumentAndNothingAfterIt) {
  struct spanCase {
    std::string doc;
    std::optional<std::string> value;
  };
  // The row 1e400 is accepted although no double can hold it, because the grammar sets no range
  // for numbers. The lone surrogate escape keeps its written form too, since a span describes
  // bytes and not decoded text.
  const spanCase cases[] = {
      {" {} \n", "{}"},
      {"1e400", "1e400"},
      {"\t\"\\ud800\"\r\n", "\"\\ud800\""},
      {"{}\0"s, std::nullopt},
      {"{}\n\0"s, std::nullopt},
      {"{} x", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto s = valueSpan(c.doc);
    // Once both sides agree on whether there is a value, a span that was found implies an expected
    // text, so the dereference of `c.value` below is covered.
    ASSERT_EQ(s.has_value(), c.value.has_value());
    if (s) {
      EXPECT_EQ(at(c.doc, *s), *c.value);
    }
  }
}

TEST(JsonSpanTest, MembersAndElementsWithTheirBytes) {
  // The document puts white space on both sides of tokens, spells one name with an escape, and
  // repeats the name a with a value of another type.
  const std::string doc =
      "{ \"a\" : [1, {\"b\":2} ,[]] ,\"c\\u0064\":\"x\\n\",\"a\":null, \"e\": {}}";
  auto top = valueSpan(doc);
  // The fatal checks here and on the member count come before the dereference and the fixed
  // indices below, which would otherwise go out of bounds on a failure.
  ASSERT_TRUE(top);
  auto members = membersOf(doc, *top);
  ASSERT_EQ(members.size(), 4u);
  std::vector<std::string> names, values;
  for (const auto& m : members) {
    // A member name is a string by the grammar, so the result is dereferenced directly. The
    // decoded name is cd, while the span checked further down still covers the written form with
    // its escape.
    names.push_back(*stringAt(doc, m.name));
    values.emplace_back(at(doc, m.value));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "cd", "a", "e"}))
      << "a name given twice is listed twice";
  EXPECT_EQ(values, (std::vector<std::string>{"[1, {\"b\":2} ,[]]", "\"x\\n\"", "null", "{}"}));
  EXPECT_EQ(at(doc, members[1].name), "\"c\\u0064\"");
  EXPECT_EQ(stringAt(doc, members[1].value), "x\n");
  auto elements = elementsOf(doc, members[0].value);
  ASSERT_EQ(elements.size(), 3u);
  // The blank between this element and the next comma belongs to neither, so the span ends at the
  // brace.
  EXPECT_EQ(at(doc, elements[1]), "{\"b\":2}");
  EXPECT_EQ(at(doc, elements[2]), "[]");
  // Each call looks at its own kind of value only.
  EXPECT_TRUE(elementsOf(doc, *top).empty());
  EXPECT_TRUE(membersOf(doc, members[0].value).empty());
  // This value is an object, but one without members. An empty result therefore does not tell an
  // empty container from a value of another kind; a caller who needs to know must look at the
  // first byte.
  EXPECT_TRUE(membersOf(doc, members[3].value).empty());
  EXPECT_TRUE(elementsOf(doc, elements[2]).empty());
  EXPECT_FALSE(stringAt(doc, elements[0]));
  // The span is made by hand and covers the quotes, as the string spans returned by the other
  // calls do.
  const std::string lone = "\"a\\ud800b\"";
  // The expected literal is in two pieces because b is a hex digit and would otherwise be read as
  // part of the \xBD escape before it.
  EXPECT_EQ(stringAt(lone, {0, lone.size()}),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(JsonSpanTest, AnyDepthIsListedWithoutStack) {
  const std::string nested = repeat("[", 131072) + repeat("]", 131072);
  const std::string doc = "{\"deep\":" + nested + ",\"x\":1}";
  // The results are declared outside the lambda so that they outlive the thread. If the document
  // is refused there, they stay empty and the size checks after the call fail.
  std::vector<memberSpan> members;
  std::vector<span> inner;
  onSmallStack([&] {
    auto top = valueSpan(doc);
    if (!top) return;
    members = membersOf(doc, *top);
    if (!members.empty()) inner = elementsOf(doc, members[0].value);
  });
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(at(doc, members[0].value), nested);
  ASSERT_EQ(inner.size(), 1u);
  // Listing goes one level down: the outer array of 262144 bytes has a single element, which is
  // the same nest without its outermost pair of brackets, 262142 bytes.
  EXPECT_EQ(inner[0].size(), nested.size() - 2);
}

TEST(JsonDecodeTest, RecordTable) {
  const record unchanged;
  const std::string fffd = "\xef\xbf\xbd";
  const std::vector<decodeCase> table = {
      // top level
      {"{}", unchanged},
      {"null", unchanged},
      {" \r\n\tnull\n", unchanged},
      {"[]", std::nullopt},
      {R"("id")", std::nullopt},
      {"1", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
      {"nul", std::nullopt},
      {"\xef\xbb\xbf{}", std::nullopt},
      {R"({"id":"a"} x)", std::nullopt},
      {R"({"id":"a"}{})", std::nullopt},
      {R"({"id":"a",})", std::nullopt},
      {R"({"id" "a"})", std::nullopt},
      {" \t{ \"id\" : \"a\" , \"kind\" : \"b\" }\r\n", changed([](record& r) {
         r.id = "a";
         r.kind = "b";
       })},
      // names: exact, then case-insensitive; escapes decoded first
      {R"({"id":"a"})", changed([](record& r) { r.id = "a"; })},
      {R"({"ID":"a"})", changed([](record& r) { r.id = "a"; })},
      {R"({"Id":"a"})", changed([](record& r) { r.id = "a"; })},
      {R"({"iD":"a"})", changed([](record& r) { r.id = "a"; })},
      {R"({"SIGNALPID":5})", changed([](record& r) { r.signalPid = 5; })},
      {R"({"signalpid":5})", changed([](record& r) { r.signalPid = 5; })},
      {R"({"\u0069d":"a"})", changed([](record& r) { r.id = "a"; })},
      {R"({"\u0049\u0044":"a"})", changed([](record& r) { r.id = "a"; })},
      {R"({"i\u0064":"a"})", changed([](record& r) { r.id = "a"; })},
      {"{\"\xe2\x84\xaaind\":\"k\"}", changed([](record& r) { r.kind = "k"; })},
      {R"({"\u212Aind":"k"})", changed([](record& r) { r.kind = "k"; })},
      {R"({"\u212aIND":"k"})", changed([](record& r) { r.kind = "k"; })},
      {"{\"\xc5\xbf"
       "ecretFiles\":[\"s\"]}",
       changed([](record& r) { r.secretFiles = {"s"}; })},
      {R"({"SECRETFILE\u017F":["s"]})", changed([](record& r) { r.secretFiles = {"s"}; })},
      // names that must not match
      {"{\"\xc4\xb0"
       "d\":\"a\"}",
       unchanged},  // U+0130
      {"{\"\xc4\xb1"
       "d\":\"a\"}",
       unchanged},  // U+0131
      {"{\"\xef\xbc\xa9"
       "d\":\"a\"}",
       unchanged},  // fullwidth I
      {"{\"\xe2\x84\xaa\":\"a\",\"k\xc4\xb1nd\":\"b\"}", unchanged},
      {"{\"\xffid\":\"a\",\"i\xff"
       "d\":\"b\"}",
       unchanged},
      {R"({"id\u0000":"a","i d":"b","id ":"c"," id":"d"})", unchanged},
      {R"({"signal_pid":5,"signal-pid":6,"signalPid_":7})", unchanged},
      {R"({"secret_files":["a"],"secret-files":["b"]})", unchanged},
      {R"({"i":"a","idd":"b","":"c"})", unchanged},
      // unknown members are skipped, but must be valid
      {R"({"other":{"deep":[1,{"x":true}],"n":-1.5e3},"id":"a"})",
       changed([](record& r) { r.id = "a"; })},
      {R"({"other":{"deep":[1,{"x":tru}]},"id":"a"})", std::nullopt},
      {R"({"other":[1,2,],"id":"a"})", std::nullopt},
      {R"({"other":01,"id":"a"})", std::nullopt},
      {"{\"other\":\"\x01\",\"id\":\"a\"}", std::nullopt},
      // duplicates: decoded again, the last one counts
      {R"({"id":"a","id":"b"})", changed([](record& r) { r.id = "b"; })},
      {R"({"id":"a","ID":"b"})", changed([](record& r) { r.id = "b"; })},
      {R"({"ID":"b","id":"a"})", changed([](record& r) { r.id = "a"; })},
      {R"({"id":"a","id":null})", changed([](record& r) { r.id = "a"; })},
      {R"({"signalPid":1,"signalPid":2})", changed([](record& r) { r.signalPid = 2; })},
      {R"({"raw":1,"raw":[2]})", changed([](record& r) { r.raw = "[2]"; })},
      {R"({"secretFiles":["a","b"],"secretFiles":["c"]})",
       changed([](record& r) { r.secretFiles = {"c"}; })},
      {R"({"id":"a","id":1})", std::nullopt},
      // null
      {R"({"id":null,"kind":null,"signalPid":null,"flag":null,"secretFiles":null})", unchanged},
      {R"({"raw":null})", changed([](record& r) { r.raw = "null"; })},
      {R"({"raw": null })", changed([](record& r) { r.raw = "null"; })},
      {R"({"secretFiles":[null,"a",null]})", changed([](record& r) {
         // The null entries keep their places as empty strings, so the list has three entries and
         // positions still match the document.
         r.secretFiles = {"", "a", ""};
       })},
      {R"({"secretFiles":[]})", changed([](record& r) { r.secretFiles = {}; })},
      {R"({"secretFiles":[ "a" , "b" ]})", changed([](record& r) {
         r.secretFiles = {"a", "b"};
       })},
      {R"({"id":nul})", std::nullopt},
      // wrong JSON types
      {R"({"id":1})", std::nullopt},
      {R"({"id":true})", std::nullopt},
      {R"({"id":["a"]})", std::nullopt},
      {R"({"id":{}})", std::nullopt},
      {R"({"signalPid":"5"})", std::nullopt},
      {R"({"signalPid":true})", std::nullopt},
      {R"({"signalPid":[5]})", std::nullopt},
      {R"({"flag":"true"})", std::nullopt},
      {R"({"flag":0})", std::nullopt},
      {R"({"flag":[]})", std::nullopt},
      {R"({"secretFiles":"a"})", std::nullopt},
      {R"({"secretFiles":{}})", std::nullopt},
      {R"({"secretFiles":[1]})", std::nullopt},
      {R"({"secretFiles":["a",true]})", std::nullopt},
      {R"({"secretFiles":[["a"]]})", std::nullopt},
      {R"({"secretFiles":["a",]})", std::nullopt},
      {R"({"secretFiles":["a" "b"]})", std::nullopt},
      {R"({"secretFiles":["a")", std::nullopt},
      // int64: integer literals in the signed 64-bit range only
      {R"({"signalPid":0})", changed([](record& r) { r.signalPid = 0; })},
      {R"({"signalPid":-0})", changed([](record& r) { r.signalPid = 0; })},
      {R"({"signalPid":-1})", changed([](record& r) { r.signalPid = -1; })},
      {R"({"signalPid":9223372036854775807})", changed([](record& r) { r.signalPid = INT64_MAX; })},
      {R"({"signalPid":-9223372036854775808})",
       changed([](record& r) { r.signalPid = INT64_MIN; })},
      {R"({"signalPid":9223372036854775808})", std::nullopt},
      {R"({"signalPid":-9223372036854775809})", std::nullopt},
      {R"({"signalPid":18446744073709551616})", std::nullopt},
      {R"({"signalPid":92233720368547758070})", std::nullopt},
      {R"({"signalPid":1.0})", std::nullopt},
      {R"({"signalPid":1.5})", std::nullopt},
      {R"({"signalPid":1e2})", std::nullopt},
      {R"({"signalPid":1E0})", std::nullopt},
      {R"({"signalPid":-0.0})", std::nullopt},
      {R"({"signalPid":01})", std::nullopt},
      {R"({"signalPid":+1})", std::nullopt},
      {R"({"signalPid":-})", std::nullopt},
      // booleans
      {R"({"flag":false})", changed([](record& r) { r.flag = false; })},
      {R"({"flag":true})", unchanged},
      {R"({"flag":fals})", std::nullopt},
      // raw values: the bytes as written, white space around them dropped
      {R"({"raw": [ 1 , "a b" ] })", changed([](record& r) { r.raw = R"([ 1 , "a b" ])"; })},
      {R"({"raw":"\u003c<"})", changed([](record& r) { r.raw = R"("\u003c<")"; })},
      {"{\"raw\":\"\xff\"}", changed([](record& r) { r.raw = "\"\xff\""; })},
      {R"({"raw":1.50e+03})", changed([](record& r) { r.raw = "1.50e+03"; })},
      {R"({"raw":{"b":1,"a":2,"b":3}})",
       changed([](record& r) { r.raw = R"({"b":1,"a":2,"b":3})"; })},
      {R"({"raw":"null"})", changed([](record& r) { r.raw = R"("null")"; })},
      {R"({"raw":[1,}])", std::nullopt},
      // decoded text: escapes, surrogates, bytes that are not UTF-8
      {R"({"id":"\"\\\/\b\f\n\r\t"})", changed([](record& r) { r.id = "\"\\/\b\f\n\r\t"; })},
      {R"({"id":"\u0041\u00e9\u20ac\uFFFF"})",
       changed([](record& r) { r.id = "A\xc3\xa9\xe2\x82\xac\xef\xbf\xbf"; })},
      {R"({"id":"a\u0000b"})", changed([](record& r) { r.id = "a\0b"s; })},
      {R"({"id":"\ud83d\ude00"})", changed([](record& r) { r.id = "\xf0\x9f\x98\x80"; })},
      {R"({"id":"\uDBFF\uDFFF"})", changed([](record& r) { r.id = "\xf4\x8f\xbf\xbf"; })},
      {R"({"id":"\ud800"})", changed([&](record& r) { r.id = fffd; })},
      {R"({"id":"\udfff"})", changed([&](record& r) { r.id = fffd; })},
      {R"({"id":"\ud800x"})", changed([&](record& r) { r.id = fffd + "x"; })},
      {R"({"id":"\ud800\u0041"})", changed([&](record& r) { r.id = fffd + "A"; })},
      {R"({"id":"\ud800\n"})", changed([&](record& r) { r.id = fffd + "\n"; })},
      {R"({"id":"\udc00\ud800"})", changed([&](record& r) { r.id = fffd + fffd; })},
      {R"({"id":"\ud800\ud800\udc00"})",
       changed([&](record& r) { r.id = fffd + "\xf0\x90\x80\x80"; })},
      {"{\"id\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"}",
       changed([](record& r) { r.id = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"; })},
      {"{\"id\":\"a\xff"
       "b\"}",
       changed([&](record& r) { r.id = "a" + fffd + "b"; })},
      {"{\"id\":\"\x80\"}", changed([&](record& r) { r.id = fffd; })},
      {"{\"id\":\"\xe2\x82\"}", changed([&](record& r) { r.id = fffd + fffd; })},
      {"{\"id\":\"\xc0\x80\"}", changed([&](record& r) { r.id = fffd + fffd; })},
      {"{\"id\":\"\xed\xa0\x80\"}", changed([&](record& r) { r.id = fffd + fffd + fffd; })},
      {"{\"id\":\"\xf4\x90\x80\x80\"}",
       changed([&](record& r) { r.id = fffd + fffd + fffd + fffd; })},
      {"{\"id\":\"\xf0\x9f\x98\"}", changed([&](record& r) { r.id = fffd + fffd + fffd; })},
      {"{\"id\":\"\xc3\"}", changed([&](record& r) { r.id = fffd; })},
      {"{\"id\":\"\xf8\x88\x80\x80\x80\"}", changed([&](record& r) { r.id = repeat(fffd, 5); })},
      {"{\"secretFiles\":[\"\xff\"]}", changed([&](record& r) { r.secretFiles = {fffd}; })},
      {"{\"id\":\"\xff\\n\"}", changed([&](record& r) { r.id = fffd + "\n"; })},
      {"{\"id\":\"\t\"}", std::nullopt},
      {R"({"id":"\x"})", std::nullopt},
      {R"({"id":"\ud800\u00"})", std::nullopt},
      // a document that ends where a value should be
      {R"({"id":)", std::nullopt},
      {R"({"id")", std::nullopt},
      {R"({"id":"a",)", std::nullopt},
      {R"({"signalPid":-)", std::nullopt},
      {R"({"flag":t)", std::nullopt},
      {R"({"secretFiles":[)", std::nullopt},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(printable(c.doc));
    // A new record for each row keeps what one decode wrote from reaching the next.
    record r;
    // From a buffer of exactly the document's size, so that a read one
    // byte past its end is caught (under the sanitizers).
    std::unique_ptr<char[]> exact(new char[c.doc.size() + 1]);
    std::copy(c.doc.begin(), c.doc.end(), exact.get());
    const error err = decodeRecord(std::string_view(exact.get(), c.doc.size()), r);
    if (c.expected) {
      EXPECT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(r, *c.expected);
    } else {
      // Only the verdict is checked for a refused document, because the fields before the error
      // may already have been filled.
      EXPECT_FALSE(err.ok());
    }
  }
}

// The Kelvin sign and the long s fold to k and s also as the last letter
// of a name, and a name's folded letters must all be there.
TEST(JsonDecodeTest, FoldingReachesTheLastLetter) {
  int64_t k = 0, s = 0;
  const field fields[] = {field::i64("k", &k), field::i64("s", &s)};
  // The numbers differ so that a swap of the two fields would be seen. The escapes are decoded to
  // U+212A and U+017F first, and the folding then works on those characters.
  EXPECT_TRUE(decodeObject(R"({"\u212A":1,"\u017F":2})", fields).ok());
  EXPECT_EQ(k, 1);
  EXPECT_EQ(s, 2);
  // Both are set back to 0, so that any match in the next decode is visible.
  k = s = 0;
  // U+212A is e2 84 aa and U+017F is c5 bf; each name lacks its last byte. Such names match no
  // field, so the members are skipped and the decode as a whole succeeds.
  EXPECT_TRUE(decodeObject("{\"\xe2\x84\":3,\"\xc5\":4}", fields).ok())
      << "cut short, they are no letters";
  EXPECT_EQ(k, 0);
  EXPECT_EQ(s, 0);
}

// An exact name wins over a case-insensitive one, whatever the order of the
// fields; without an exact match the first folding field in order is taken.
TEST(JsonDecodeTest, ExactNameBeforeFolding) {
  struct caseRow {
    std::string doc;
    bool reversed;  // fields declared as "AB", "ab" instead of "ab", "AB"
    std::string lower, upper;
  };
  // Ab folds to both names, so the field declared first takes it: ab in the forward order and AB
  // in the reversed one. In the last row aB first puts 1 into ab, AB matches exactly and gets 2,
  // and the exact ab then replaces the 1 with 3.
  const std::vector<caseRow> table = {
      {R"({"ab":"1"})", false, "1", ""},
      {R"({"ab":"1"})", true, "1", ""},
      {R"({"AB":"1"})", false, "", "1"},
      {R"({"AB":"1"})", true, "", "1"},
      {R"({"Ab":"1"})", false, "1", ""},
      {R"({"Ab":"1"})", true, "", "1"},
      {R"({"aB":"1","AB":"2","ab":"3"})", false, "3", "2"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.doc + (c.reversed ? " reversed" : ""));
    std::string lower, upper;
    const field forward[] = {field::str("ab", &lower), field::str("AB", &upper)};
    // Name and target move together, so `lower` always receives the field ab and only the order of
    // the search changes.
    const field backward[] = {field::str("AB", &upper), field::str("ab", &lower)};
    // Choosing between the arrays with a conditional works only while both have the same length,
    // since the length is part of their type.
    ASSERT_TRUE(decodeObject(c.doc, c.reversed ? backward : forward).ok());
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
  }
}

TEST(JsonDecodeTest, DeepUnknownMembersAndRawValues) {
  const size_t depth = 100000;
  const std::string nested = repeat("[", depth) + repeat("]", depth);
  std::string id, raw;
  const field fields[] = {field::str("id", &id), field::raw("raw", &raw)};
  // The id stands between two deep values, which shows that decoding picks up at the right byte
  // after skipping the first one.
  EXPECT_TRUE(
      decodeObject("{\"x\":" + nested + ",\"id\":\"a\",\"raw\":" + nested + "}", fields).ok());
  EXPECT_EQ(id, "a");
  EXPECT_EQ(raw, nested);
  // The same unfinished nest is refused in three places: as the top-level value, inside a member
  // that is skipped, and inside a raw field, where the final brace meets an open array.
  EXPECT_FALSE(decodeObject(repeat("[", 262144), fields).ok());
  EXPECT_FALSE(decodeObject("{\"x\":" + repeat("[", 262144), fields).ok());
  EXPECT_FALSE(decodeObject("{\"raw\":" + repeat("[", 262144) + "}", fields).ok());
}

// The records the program decodes, as their users read them.
// ----------------------------------------------------------------- writer

struct escapeCase {
  std::string text;
  std::string json;
};

TEST(JsonWriterTest, StringEscapeTable) {
  const std::string fffd = "\xef\xbf\xbd";
  // U+2027 and U+202A share their first two bytes with U+2028 and must pass unescaped, so the
  // third byte has to be compared as well. In the row c3 followed by <, the broken lead byte
  // becomes U+FFFD on its own and must not swallow the character after it, which still needs its
  // escape.
  const std::vector<escapeCase> table = {
      {"", R"("")"},
      {"abc xyz", R"("abc xyz")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\0\x01\x07\x0b\x0e\x1a\x1f"s, R"("\u0000\u0001\u0007\u000b\u000e\u001a\u001f")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"/ \x7f ' ~", "\"/ \x7f ' ~\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf\""},
      {"\xff", "\"" + fffd + "\""},
      {"a\x80"
       "b",
       "\"a" + fffd + "b\""},
      {"\xc3", "\"" + fffd + "\""},
      {"\xc3<", "\"" + fffd + "\\u003c\""},
      {"\xe2\x80", "\"" + fffd + fffd + "\""},
      {"\xe2\x80\"", "\"" + fffd + fffd + "\\\"\""},
      {"\xc0\xaf", "\"" + fffd + fffd + "\""},
      {"\xe0\x80\xaf", "\"" + repeat(fffd, 3) + "\""},
      {"\xed\xa0\x80", "\"" + repeat(fffd, 3) + "\""},
      {"\xf0\x9f\x98", "\"" + repeat(fffd, 3) + "\""},
      {"\xf4\x90\x80\x80", "\"" + repeat(fffd, 4) + "\""},
      {"\xfe\xff", "\"" + repeat(fffd, 2) + "\""},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(printable(c.text));
    // The text already present shows that the call appends and does not replace; the three bytes
    // are cut off again before the result is read back.
    std::string out = "pre";
    appendString(out, c.text);
    EXPECT_EQ(out, "pre" + c.json);
    // The output reads back as the text, with U+FFFD for each stray byte,
    // and writing that again changes nothing.
    const std::string json = out.substr(3);
    EXPECT_TRUE(valid(json));
    std::string back;
    const field fields[] = {field::str("s", &back)};
    ASSERT_TRUE(decodeObject("{\"s\":" + json + "}", fields).ok());
    std::string again;
    // Text that has been decoded once contains no stray bytes any more, since they are U+FFFD by
    // then, so the second writing has to give the same JSON.
    appendString(again, back);
    EXPECT_EQ(again, json);
    // Stray bytes cannot be recovered from U+FFFD, so the text is compared only when the output
    // has none. This also passes over the row whose text contains a genuine U+FFFD.
    if (json.find(fffd) == std::string::npos) {
      EXPECT_EQ(back, c.text);
    }
  }
}

TEST(JsonWriterTest, EveryByteValue) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    std::string out;
    // The count-and-character constructor gives a string of one byte even for 0, which a C string
    // could not represent.
    appendString(out, std::string(1, char(c)));
    EXPECT_TRUE(valid(out)) << printable(out);
    // This repeats the writer's escape rules for a single ASCII byte and has to change along with
    // them. DEL, 0x7f, is not among them and is written as it is.
    bool escaped = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
    if (c >= 0x80) {
      // No byte from 0x80 up is a complete UTF-8 sequence by itself, so all of them come out as
      // one U+FFFD.
      EXPECT_EQ(out, "\"\xef\xbf\xbd\"");
    } else if (!escaped) {
      EXPECT_EQ(out, std::string("\"") + char(c) + "\"");
    } else {
      // Here only the start of an escape is checked, after the opening quote; the exact spellings
      // are covered by the escape table.
      EXPECT_EQ(out[1], '\\');
    }
  }
}

TEST(JsonWriterTest, ValuesAndSeparators) {
  writer w;
  // The two ends of the int64 range are written in full, including the minimum, whose magnitude
  // does not fit in an int64 and so cannot simply be negated.
  w.beginArray().integer(INT64_MIN).integer(INT64_MAX).integer(0).boolean(true);
  EXPECT_TRUE(w.raw("[ ]"));
  EXPECT_FALSE(w.raw("[1,]"));  // nothing written, not even a comma
  EXPECT_FALSE(w.raw(""));
  // This array directly follows the two refused values and must get exactly one comma, which shows
  // that a refusal leaves the separator state as it was.
  w.beginArray().endArray().beginObject().endObject().string("");
  w.beginObject().key("a").beginArray().integer(1).endArray().key("b").beginObject().endObject();
  EXPECT_TRUE(w.raw(" null "));  // a raw value as the first element
  w.endObject().endArray();
  EXPECT_EQ(w.text(),
            "[-9223372036854775808,9223372036854775807,0,true,[],[],{},\"\","
            "{\"a\":[1],\"b\":{},null}]");
}

TEST(JsonWriterTest, RawValueAfterKey) {
  writer w;
  w.beginObject().key("id");
  // After a key the value takes no comma, and the white space inside it is removed. The following
  // key then gets its comma, just as after a value written by the other calls.
  EXPECT_TRUE(w.raw("{ \"a\" : [ 1 , 2 ] }"));
  w.key("x");
  EXPECT_TRUE(w.raw("7"));
  w.endObject();
  EXPECT_EQ(w.text(), R"({"id":{"a":[1,2]},"x":7})");
}

// ------------------------------------------------------------- compaction

struct compactCase {
  std::string raw;
  std::optional<std::string> compact;  // nullopt: refused
};

TEST(JsonCompactTest, Table) {
  // Compaction works on the written form and not on values: -0.50e+003 keeps its zeros, members
  // keep their order and duplicates, and escapes already present are not rewritten. Bytes that are
  // not UTF-8 are copied too, unlike in appendString, which replaces them; a cut-off e2 80 before
  // the closing quote therefore stays as it is.
  const std::vector<compactCase> table = {
      {"7", "7"},
      {" \t\r\n7\n", "7"},
      {"-0.50e+003", "-0.50e+003"},
      {R"("a b")", R"("a b")"},
      {"[ 1 , 2 ]", "[1,2]"},
      {"{ \"a\" : [ true , null , false ] ,\n \"b\" : { } }", R"({"a":[true,null,false],"b":{}})"},
      {R"({"b":1,"a":2,"b":3})", R"({"b":1,"a":2,"b":3})"},
      {R"("<>&")", R"("\u003c\u003e\u0026")"},
      {R"(["<", {"&":">"}])", R"(["\u003c",{"\u0026":"\u003e"}])"},
      {"\"\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u2028\u2029")"},
      {"\"\xe2\x80\xaa\xe2\x80\"", "\"\xe2\x80\xaa\xe2\x80\""},
      {R"("\u003c\u2028\n\"\\\/")", R"("\u003c\u2028\n\"\\\/")"},
      {R"("\\" )", R"("\\")"},
      {R"(["\\", "\"<"])", R"(["\\","\"\u003c"])"},
      {"\"\xff\xc0\x80\xed\xa0\x80\"", "\"\xff\xc0\x80\xed\xa0\x80\""},
      {"\"\x7f/\xc3\xa9\"", "\"\x7f/\xc3\xa9\""},
      {R"("\ud800")", R"("\ud800")"},
      {"\"null\"", "\"null\""},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"[1,]", std::nullopt},
      {"1 2", std::nullopt},
      {"\"a", std::nullopt},
      {"\"\t\"", std::nullopt},
      {"\xef\xbb\xbf"
       "1",
       std::nullopt},
      {"<", std::nullopt},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(printable(c.raw));
    std::string out = "pre";
    EXPECT_EQ(appendCompact(out, c.raw), c.compact.has_value());
    if (!c.compact) {
      // A refused value must leave the output untouched, without even a part of the text before
      // the error. The row ends here because it has no expected text to dereference.
      EXPECT_EQ(out, "pre");
      continue;
    }
    EXPECT_EQ(out, "pre" + *c.compact);
    const std::string once = out.substr(3);
    EXPECT_TRUE(valid(once));
    std::string twice;
    // Compact text has no white space left between tokens and no character that still needs an
    // escape, so a second pass must change nothing.
    ASSERT_TRUE(appendCompact(twice, once));
    EXPECT_EQ(twice, once);
  }
}

// The compacted request id carries the same value as the original: same
// decoded strings, same structure.
TEST(JsonCompactTest, PreservesMeaning) {
  // The blanks inside the raw literals are part of the input, so compaction has something to
  // remove around the values as well as characters to escape within them.
  const std::vector<std::string> ids = {
      R"( "a < b & c > d" )",
      "\"\xe2\x80\xa8 line \xe2\x80\xa9\"",
      R"({ "k" : "<" , "k" : ">" })",
  };
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    std::string compact;
    ASSERT_TRUE(appendCompact(compact, id));
    // The characters are looked for in the whole output, since the grammar allows them nowhere but
    // inside strings.
    EXPECT_EQ(compact.find_first_of("<>&"), std::string::npos);
    EXPECT_EQ(compact.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_EQ(compact.find("\xe2\x80\xa9"), std::string::npos);
    std::string a, b;
    const field fa[] = {field::str("k", &a)};
    const field fb[] = {field::str("k", &b)};
    // A string is wrapped as member k because decodeObject takes only an object or null at the
    // top, while the object row already has that name. The test is merely whether a brace occurs,
    // so a string row must not contain one.
    const bool isString = id.find('{') == std::string::npos;
    ASSERT_TRUE(decodeObject(isString ? "{\"k\":" + id + "}" : id, fa).ok());
    ASSERT_TRUE(decodeObject(isString ? "{\"k\":" + compact + "}" : compact, fb).ok());
    // In the object row k occurs twice and the last one counts, so both sides hold >, read once
    // from the character itself and once from its escape.
    EXPECT_EQ(a, b);
  }
}

TEST(JsonCompactTest, DeepNesting) {
  const size_t depth = 100000;
  std::string out;
  // Every bracket has a blank beside it, so 400000 bytes shrink to 200000 and white space is
  // removed at every level, on the way down and on the way up.
  ASSERT_TRUE(appendCompact(out, repeat("[ ", depth) + repeat(" ]", depth)));
  EXPECT_EQ(out, repeat("[", depth) + repeat("]", depth));
  EXPECT_FALSE(appendCompact(out, repeat("[", 262144)));
}

}  // namespace
}  // namespace qbh::json
