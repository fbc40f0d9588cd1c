#include "message/cid_references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo {
namespace {

using References = std::vector<std::string>;

// Each text is also fed in two blocks cut at every position and byte by
// byte: where the blocks fall must not change what is found.
TEST(CidReferences, FoundWhereverTheBlocksAreCut) {
  const struct {
    const char* name;
    std::string html;
    References found;
  } cases[] = {
      {"an image", R"(<img src="cid:logo.png">)", {"logo.png"}},
      {"single quotes and upper case", "<img src='CID:a@b'>", {"a@b"}},
      {"in a style sheet", "background: url(cid:bg.gif);", {"bg.gif"}},
      {"unquoted, ended by the tag", "<img src=cid:x>", {"x"}},
      {"percent-decoded", R"(<img src="cid:part1%40host%2Eexample">)", {"part1@host.example"}},
      {"a lone percent stays", R"(<img src="cid:a%4">)", {"a%4"}},
      {"each once, in order", "cid:b cid:a cid:b", {"b", "a"}},
      {"the end of the text ends one", "see cid:last", {"last"}},
      {"the end of a word is no URL", "acid: x-cid:y sub.cid:z 9cid:w", {}},
      {"an empty one is none", R"(<a href="cid:">)", {}},
      {"at the very start", "cid:first", {"first"}},
      {"an entity ends one", "cid:a&amp;b", {"a"}},
      {"no reference", "<p>plain</p>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindCidReferences(c.html), c.found);
    for (std::size_t cut = 0; cut <= c.html.size(); ++cut) {
      CidReferenceScan scan;
      scan.Feed(c.html.substr(0, cut));
      scan.Feed(c.html.substr(cut));
      EXPECT_EQ(scan.Finish(), c.found) << "cut at " << cut;
    }
    CidReferenceScan bytes;
    for (char ch : c.html) bytes.Feed(std::string(1, ch));
    EXPECT_EQ(bytes.Finish(), c.found);
  }
}

// A reference without an end keeps no more than a line's worth in memory.
TEST(CidReferences, AnEndlessReferenceIsCut) {
  CidReferenceScan scan;
  scan.Feed("cid:");
  for (int i = 0; i < 1000; ++i) scan.Feed(std::string(100, 'x'));
  const References found = scan.Finish();
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), std::string(CidReferenceScan::kMaxReference, 'x'));
}

}  // namespace
}  // namespace quillo
