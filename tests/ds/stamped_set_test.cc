#include "ds/stamped_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zarvel {
namespace {

// A script is a list of steps: "i3" insert 3, "n3" insert_new 3, "e3" erase 3, "c" clear,
// "r8" reset to 8 ids.
struct Case {
  const char* name;
  u32 size;
  u32 first_stamp;
  const char* script;
};

// Every case runs against a std::set and compares the membership of every id after every step.
TEST(StampedSet, MatchesAReferenceSetThroughClearsAndTheWrapAround) {
  const std::vector<Case> cases = {
      {"insert erase clear", 6, 1, "i1 i4 e1 c i4 i0"},
      {"insert_new reports only new ids", 6, 1, "n2 n2 c n2 e2 n2"},
      {"erase of a non-member, double clear", 6, 7, "e3 c c i3 e3"},
      // The last stamp before the wrap: the clear must zero the array and never make stamp 0
      // current, or the erased (zeroed) and never-touched ids would all turn into members.
      {"wrap with erased ids", 6, 0xFFFFFFFFu, "i1 i2 e1 c i5 c"},
      {"wrap, then reuse", 6, 0xFFFFFFFEu, "i0 c i1 c i2 c i3 e3 i0"},
      {"reset to fewer ids keeps the room", 6, 3, "i5 r4 i2 r6 i5"},
      {"reset grows", 2, 0xFFFFFFFFu, "i1 r6 i5 c i4 r3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StampedSet s = StampedSet::starting_at(c.size, c.first_stamp);
    std::set<u32> ref;
    std::istringstream script(c.script);
    std::string step;
    while (script >> step) {
      SCOPED_TRACE(step);
      const u32 id = step.size() > 1 ? static_cast<u32>(std::stoul(step.substr(1))) : 0;
      const std::size_t prior_size = s.size();
      switch (step[0]) {
        case 'i':
          s.insert(id);
          ref.insert(id);
          break;
        case 'n':
          EXPECT_EQ(s.insert_new(id), ref.insert(id).second);
          break;
        case 'e':
          s.erase(id);
          ref.erase(id);
          break;
        case 'c':
          s.clear();
          ref.clear();
          break;
        case 'r':
          s.reset(id);
          ref.clear();
          EXPECT_EQ(s.size(), std::max<std::size_t>(id, prior_size));
          break;
        default:
          FAIL() << "bad step";
      }
      for (u32 x = 0; x < s.size(); ++x) EXPECT_EQ(s.contains(x), ref.count(x) == 1) << "id " << x;
    }
  }
}

}  // namespace
}  // namespace zarvel
