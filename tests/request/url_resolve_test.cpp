// Resolving redirect targets against the URL they were found at: the
// reference resolution examples of RFC 3986 section 5.4, and the bases and
// targets a redirect brings (ports, other hosts, other schemes).
#include <string>

#include "bexut.h"
#include "request/request.h"
#include "support/bexta_test.h"

namespace {

// A row of both tables below. Table resolves ref against base and expects resolved, while
// RemoveDotSegmentsInPlace leaves base empty and uses ref as the path to shorten.
struct resolve_case {
  const char *base;
  const char *ref;
  const char *resolved;
};

// The path is /b/c/d;p, and its last segment, with the parameter, gives way to a relative path, so
// "g" becomes /b/c/g. The query q survives only for a reference with neither path nor query, as ""
// and "#s" show.
constexpr char kRfcBase[] = "http://a/b/c/d;p?q";

const resolve_case kCases[] = {
    // Normal examples.
    {kRfcBase, "g", "http://a/b/c/g"},
    {kRfcBase, "./g", "http://a/b/c/g"},
    {kRfcBase, "g/", "http://a/b/c/g/"},
    {kRfcBase, "/g", "http://a/g"},
    {kRfcBase, "//g", "http://g"},
    {kRfcBase, "?y", "http://a/b/c/d;p?y"},
    {kRfcBase, "g?y", "http://a/b/c/g?y"},
    {kRfcBase, "#s", "http://a/b/c/d;p?q"},
    {kRfcBase, "g#s", "http://a/b/c/g"},
    {kRfcBase, "g?y#s", "http://a/b/c/g?y"},
    {kRfcBase, ";x", "http://a/b/c/;x"},
    {kRfcBase, "g;x", "http://a/b/c/g;x"},
    {kRfcBase, "", "http://a/b/c/d;p?q"},
    {kRfcBase, ".", "http://a/b/c/"},
    {kRfcBase, "./", "http://a/b/c/"},
    {kRfcBase, "..", "http://a/b/"},
    {kRfcBase, "../", "http://a/b/"},
    {kRfcBase, "../g", "http://a/b/g"},
    {kRfcBase, "../..", "http://a/"},
    {kRfcBase, "../../", "http://a/"},
    {kRfcBase, "../../g", "http://a/g"},
    // Abnormal examples.
    {kRfcBase, "../../../g", "http://a/g"},
    {kRfcBase, "../../../../g", "http://a/g"},
    {kRfcBase, "/./g", "http://a/g"},
    {kRfcBase, "/../g", "http://a/g"},
    {kRfcBase, "g.", "http://a/b/c/g."},
    {kRfcBase, ".g", "http://a/b/c/.g"},
    {kRfcBase, "g..", "http://a/b/c/g.."},
    {kRfcBase, "..g", "http://a/b/c/..g"},
    {kRfcBase, "./../g", "http://a/b/g"},
    {kRfcBase, "./g/.", "http://a/b/c/g/"},
    {kRfcBase, "g/./h", "http://a/b/c/g/h"},
    {kRfcBase, "g/../h", "http://a/b/c/h"},
    {kRfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {kRfcBase, "g;x=1/../y", "http://a/b/c/y"},
    {kRfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
    {kRfcBase, "g?y/../x", "http://a/b/c/g?y/../x"},
    {kRfcBase, "g#s/./x", "http://a/b/c/g"},
    {kRfcBase, "g#s/../x", "http://a/b/c/g"},
    // A reference with a scheme stands for itself, whatever the scheme, but
    // for its dot segments and its fragment.
    {kRfcBase, "http:g", "http:g"},
    {kRfcBase, "HTTP://x/./y", "HTTP://x/y"},
    {kRfcBase, "http://x:81/a/../echo", "http://x:81/echo"},
    {kRfcBase, "http://x/a/./b/../../c?q=/../1#f/../g", "http://x/c?q=/../1"},
    {kRfcBase, "https://x/../../y/.", "https://x/y/"},
    {kRfcBase, "http://x", "http://x"},
    {kRfcBase, "http://x?q", "http://x?q"},
    {kRfcBase, "ftp://x/y", "ftp://x/y"},
    {kRfcBase, "mailto:a@b", "mailto:a@b"},
    // Bases as requests have them: ports, no path, the scheme's letter case.
    {"http://h:8080/x/y?q=1", "z", "http://h:8080/x/z"},
    {"http://h:8080/x/y", "//other:81/p?r#f", "http://other:81/p?r"},
    {"http://h:8080/x/y", "//other:81", "http://other:81"},
    {"http://h", "g", "http://h/g"},
    {"http://h", "?q", "http://h/?q"},
    {"http://h?q", "#f", "http://h/?q"},
    {"http://h", "../g", "http://h/g"},
    {"HTTP://H/a/b", "c", "HTTP://H/a/c"},
    {"http://h/a/b?q#f", "", "http://h/a/b?q"},
    {"http://h/a/b", "?", "http://h/a/b?"},
    {"http://h/a/", "./../../b/./c/..", "http://h/b/"},
    // Not a scheme: a colon after a slash, or a first character no scheme has.
    {"http://h/a/b", "./c:d", "http://h/a/c:d"},
    {"http://h/a/b", "1x:y", "http://h/a/1x:y"},
};

using ResolveReference = CtxTest;

}  // namespace

TEST_F(ResolveReference, Table) {
  for (const resolve_case &c : kCases) {
    // The frame turns a raise during resolving into a null, so a failed allocation is told apart
    // from a wrong text.
    char *out = run_in_frame(rt, static_cast<char *>(nullptr),
                             [&] { return resolve_reference(rt, c.base, c.ref); });
    // A null leaves no text to compare or release, so the test stops here instead of going on to
    // the next row.
    ASSERT_NE(out, nullptr) << c.base << " + " << c.ref;
    EXPECT_STREQ(out, c.resolved) << c.base << " + " << c.ref;
    // The resolved text is a heap block that belongs to the caller, so each pass gives its own
    // back.
    heap_free(rt, out);
  }
}

// The path is shortened within its own buffer and the new length returned. In "/a/b/c/./../../g"
// the "." vanishes and the two ".." take c and b with them, leaving "/a/g". In "/a//../b" the ".."
// removes the empty segment between the slashes, not a. A path without a leading slash does not
// gain one.
TEST_F(ResolveReference, RemoveDotSegmentsInPlace) {
  const resolve_case cases[] = {
      {"", "/a/b/c/./../../g", "/a/g"},
      {"", "mid/content=5/../6", "mid/6"},
      {"", "/..", "/"},
      {"", "/.", "/"},
      {"", "..", ""},
      {"", "", ""},
      {"", "/a//../b", "/a/b"},
  };
  for (const resolve_case &c : cases) {
    // The call writes into the path, so it gets a copy and not the literal of the table.
    std::string path = c.ref;
    size_t n = remove_dot_segments(&path[0], path.size());
    // Only the first n bytes are the result; what lies after them in the buffer is left over from
    // the longer path.
    EXPECT_EQ(path.substr(0, n), c.resolved) << c.ref;
  }
}

// The expected text takes a step from each part: "../c" against /a/b gives /c, the port 81 stays,
// the query d replaces q, and the fragment e is dropped.
TEST_F(ResolveReference, AllocationFailures) {
  sweep_text_result(
      rt, [&] { return resolve_reference(rt, "http://h:81/a/b?q", "../c?d#e"); },
      "http://h:81/c?d");
}
