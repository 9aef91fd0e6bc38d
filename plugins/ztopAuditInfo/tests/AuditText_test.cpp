#include <gtest/gtest.h>

#include "plugins/ztopAuditInfo/AuditText.h"

namespace zt {
namespace {

// Equal texts are one object, and a text an operation holds stays readable
// whatever the pool forgets.
TEST(AuditTexts, EqualTextsShareOneObjectThatLivesAsLongAsItIsHeld) {
  AuditText held;
  {
    AuditTexts pool;
    const AuditText a = pool.intern("host\\\\anna");
    EXPECT_EQ(a.id(), pool.intern(std::string("host\\\\") + "anna").id());
    EXPECT_NE(a.id(), pool.intern("host\\\\bob").id());
    EXPECT_EQ(pool.intern("").id(), nullptr);
    held = a;
    pool.dropUnused();
    EXPECT_EQ(pool.size(), 1u) << "only the held text stays";
  }
  EXPECT_EQ(held, "host\\\\anna");
  EXPECT_EQ(held + "!", "host\\\\anna!");
  EXPECT_TRUE(AuditText().empty());
}

}  // namespace
}  // namespace zt
