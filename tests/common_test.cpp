#include "index_format.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(EntryName, EndsAtFirstNulAndNeverPassesEightBytes)
{
    index_entry entry;
    std::memcpy(entry.name, "ab\0cdefg", 8);
    EXPECT_EQ(entry_name(entry), "ab");
    std::memcpy(entry.name, "abcdefgh", 8);
    EXPECT_EQ(entry_name(entry), "abcdefgh");
}
