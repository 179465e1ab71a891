#include "pages/permalink.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// The rule is published: readers and other programs compute the same path
// (sha256("abc") is ba7816bf8f01cfea414140de5dae2223b003...).
TEST(Permalink, PathIsTheDocumentedDigest) {
  EXPECT_EQ(permalink_path("abc"), "msgid/ba/7816bf8f01cfea414140de5dae2223.html");
}

// Whatever a Message-ID holds, its path is two hexadecimal levels below
// "msgid/": nothing of the id reaches the file name.
TEST(Permalink, HostileIdsStayInsideTheFolder) {
  const std::regex shape("msgid/[0-9a-f]{2}/[0-9a-f]{30}\\.html");
  const std::string ids[] = {"",
                             "../../etc/passwd",
                             "a/b",
                             "%2e%2e%2f",
                             "\"'<>&",
                             "caf\xc3\xa9@x",
                             std::string("nul\0byte", 8),
                             std::string(5000, '/')};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(std::regex_match(permalink_path(id), shape)) << permalink_path(id);
  }
  EXPECT_NE(permalink_path(std::string("nul\0byte", 8)), permalink_path("nul"));
}

}  // namespace
