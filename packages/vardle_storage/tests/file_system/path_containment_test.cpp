/*
 * Checks the textual path rules that decide whether one folder is, or lies inside, another:
 * trailing slashes do not count, and a match must end at a component boundary.
 */
#include <gtest/gtest.h>

#include "vardle_storage/file_system/path_containment.h"

using namespace vardle::path_containment;

TEST(PathContainment, NormalPathDropsTrailingSlashesButKeepsTheRoot) {
  // Only slashes at the end are dropped, so "/a//b" keeps its double slash. "//" shrinks to "/"
  // and not to nothing, while an empty path stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"/a/b///", "/a/b"}, {"/", "/"},
      {"//", "/"},      {"", ""},          {"a/", "a"},         {"/a//b", "/a//b"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(normalPath(input), expected) << input;
}

TEST(PathContainment, SameOrInside) {
  struct Case {
    const char* candidate;
    const char* container;
    bool expected;
  };
  // Slashes at the end of either side are ignored, so "/vault///" works as "/vault". The relation
  // runs one way: "/vault/index" is inside "/vault", but not the reverse.
  const Case cases[] = {
      {"/vault", "/vault", true},
      {"/vault/", "/vault", true},
      {"/vault/index", "/vault", true},
      {"/vault/a/b/c", "/vault", true},
      {"/vault/index", "/vault/", true},
      {"/vault/index", "/vault///", true},
      // A sibling that merely shares the container's name as a prefix.
      {"/vault-copy", "/vault", false},
      {"/vaultx/index", "/vault", false},
      {"/vault", "/vault/index", false},
      {"/other", "/vault", false},
      // Everything absolute is inside the root.
      {"/", "/", true},
      {"/anything/at/all", "/", true},
      {"/x", "//", true},
      // By characters and case-sensitive.
      {"/Vault/index", "/vault", false},
      {"/vault/Index", "/vault/index", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSameOrInsidePath(c.candidate, c.container), c.expected)
        << "candidate " << c.candidate << " container " << c.container;
  }
}
