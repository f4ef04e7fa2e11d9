// Many cookies: the jar against a plain model of its sending order (names and
// paths in many orders, replacements, expiry), storms of cookies on one path
// and on paths arriving in descending order, and allocation failures while
// the indexes grow.
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cookies/cookie_test_support.h"
#include "entryarr/entryarr.h"
#include "support/bexta_test.h"

namespace {

const char kPast[] = "; expires=Thu, 01-Jan-1970 00:00:00 GMT";
const char kHost[] = "h.com";

// The jar's order written plainly: per path (in byte order) a list with the
// most recent new name first, a replacement keeping its place.
struct model_cookie {
  std::string name, value;
  bool expired;
};
using model_jar = std::map<std::string, std::vector<model_cookie>>;

void model_store(model_jar &jar, const std::string &path, const model_cookie &c) {
  std::vector<model_cookie> &list = jar[path];
  auto same = std::find_if(list.begin(), list.end(),
                           [&](const model_cookie &m) { return m.name == c.name; });
  if (same != list.end()) {
    *same = c;
  } else {
    list.insert(list.begin(), c);
  }
}

// Longest paths first; expired cookies met on the way leave the model.
std::string model_send(model_jar &jar, const std::string &request_path) {
  std::string out;
  for (auto it = jar.rbegin(); it != jar.rend(); ++it) {
    if (request_path.compare(0, it->first.size(), it->first) != 0) continue;
    std::vector<model_cookie> &list = it->second;
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const model_cookie &m) { return m.expired; }),
        list.end());
    for (const model_cookie &m : list) out += m.name + "=" + m.value + ";";
  }
  return out.empty() ? kNone : out;
}

class StormTest : public CtxTest {
 protected:
  void TearDown() override {
    expect_jar_consistent(ctx);
    release_cookie_jar(ctx);
    CtxTest::TearDown();
  }

  // One response to kHost and request_path with these Set-Cookie values, in
  // this order (a name's entries iterate from the last added).
  void receive(const std::string &request_path, const std::vector<std::string> &values) {
    test_request r(rt, kHost, request_path.c_str());
    r.req.resp.headers = bexence_create_entryarr(rt);
    for (auto it = values.rbegin(); it != values.rend(); ++it)
      ASSERT_EQ(bexenae_add_entry(r.req.resp.headers, "Set-Cookie", -1, it->c_str(), -1, 0), 0);
    EXPECT_EQ(store_in_frame(ctx, &r.req), 1);
  }

  std::string send(const std::string &request_path) {
    test_request r(rt, kHost, request_path.c_str());
    return select_in_frame(ctx, &r.req);
  }
};

// Random responses over few paths and many names, so that path entries grow
// past the point where their names get an index, names are replaced and
// expired cookies leave from the middle of long lists; after each response
// the jar sends what the model sends.
TEST_F(StormTest, SameOrderAsTheModel) {
  const std::vector<std::string> paths = {"/", "/a", "/a/b", "/ab", "/b", "/a/b/c/d"};
  const std::vector<std::string> requests = {"/", "/a/b/c/d/e", "/ab", "/b/x", "/zzz"};
  std::mt19937 random(20261223);
  model_jar model;
  for (int response = 0; response < 60; ++response) {
    std::vector<std::string> values;
    for (int i = 0; i < 40; ++i) {
      const std::string &path = paths[random() % paths.size()];
      model_cookie c{"n" + std::to_string(random() % 150), std::to_string(random() % 1000),
                     random() % 8 == 0};
      values.push_back(c.name + "=" + c.value + "; path=" + path + (c.expired ? kPast : ""));
      model_store(model, path, c);
    }
    receive("/", values);
    for (const std::string &path : requests) {
      SCOPED_TRACE(testing::Message() << "response " << response << ", request " << path);
      ASSERT_EQ(send(path), model_send(model, path));
    }
  }
}

// Paths arriving in ascending, descending and shuffled order end in the same
// jar, in byte order, each path finding its own cookie.
TEST_F(StormTest, PathsInAnyOrder) {
  constexpr int kPaths = 3000;
  std::vector<std::string> ascending;
  for (int i = 0; i < kPaths; ++i) ascending.push_back("/p" + std::to_string(100000 + i));
  std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  std::vector<std::string> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  for (const auto *order : {&ascending, &descending, &shuffled}) {
    std::vector<std::string> values;
    for (const std::string &p : *order) values.push_back("c" + p.substr(2) + "=1; path=" + p);
    receive("/", values);
    expect_jar_consistent(ctx);
    bexta_cookie_domain *domain = find_cookie_domain(ctx, kHost, kDomainExact, nullptr);
    ASSERT_NE(domain, nullptr);
    int i = 0;
    for (bexta_cookie_path *p = domain->paths; p; p = p->next, ++i)
      ASSERT_EQ(p->path, ascending[static_cast<size_t>(i)]);
    EXPECT_EQ(i, kPaths);
    EXPECT_EQ(send("/p100017/x"), "c100017=1;");
    EXPECT_EQ(send("/"), kNone);
    release_cookie_jar(ctx);
  }
}

// A storm of 60,000 cookies on one path in one response is stored in linear
// time: a bound with ample room (a quadratic store takes tens of seconds).
TEST_F(StormTest, SixtyThousandCookiesInOneResponse) {
  constexpr int kCookies = 60000;
  constexpr auto kGenerousBound = std::chrono::seconds(10);
  std::vector<std::string> values;
  for (int i = 0; i < kCookies; ++i) values.push_back("c" + std::to_string(i) + "=v");
  auto start = std::chrono::steady_clock::now();
  receive("/", values);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, kGenerousBound);
  std::string expected;
  for (int i = kCookies - 1; i >= 0; --i) expected += "c" + std::to_string(i) + "=v;";
  EXPECT_EQ(send("/"), expected);
  // Every second one replaced: same places, new values.
  std::vector<std::string> again;
  for (int i = 0; i < kCookies; i += 2) again.push_back("c" + std::to_string(i) + "=w");
  receive("/", again);
  std::string replaced;
  for (int i = kCookies - 1; i >= 0; --i)
    replaced += "c" + std::to_string(i) + (i % 2 == 0 ? "=w;" : "=v;");
  EXPECT_EQ(send("/"), replaced);
}

// A failure anywhere while 40 cookies go onto one path (the name index is made
// and grows twice on the way) leaves the jar sound, holding the cookies
// stored before the failure.
TEST_F(StormTest, AllocationFailuresWhileTheIndexGrows) {
  constexpr int kCookies = 40;
  std::vector<std::string> values;
  for (int i = 0; i < kCookies; ++i) values.push_back("c" + std::to_string(i) + "=v");
  test_request r(rt, kHost, "/");
  r.req.resp.headers = bexence_create_entryarr(rt);
  for (auto it = values.rbegin(); it != values.rend(); ++it)
    bexenae_add_entry(r.req.resp.headers, "Set-Cookie", -1, it->c_str(), -1, 0);
  sweep_alloc_failures({[] {}, [&] { store_in_frame(ctx, &r.req); },
                        [&](bool failed) {
                          expect_jar_consistent(ctx);
                          std::string sent = send("/");
                          std::string whole;
                          for (int i = kCookies - 1; i >= 0; --i)
                            whole += "c" + std::to_string(i) + "=v;";
                          if (!failed) {
                            EXPECT_EQ(sent, whole);
                          } else if (sent != kNone) {
                            // The first k cookies, most recent first.
                            EXPECT_EQ(whole.substr(whole.size() - sent.size()), sent);
                          }
                        },
                        [&] { release_cookie_jar(ctx); }});
}

}  // namespace
