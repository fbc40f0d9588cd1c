#include "smtp/capabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo {
namespace {

struct SchemesCase {
  const char* name;
  std::vector<std::string> replyText;  // the reply's text lines, after the code
  std::vector<std::string> schemes;
};

TEST(CollectAuthSchemes, ReadsBothFormsUpperCasedAndOnce) {
  const SchemesCase cases[] = {
      {"blank and equals forms add to one list",
       {"mail.example.org greets you", "AUTH LOGIN PLAIN", "AUTH=LOGIN", "SIZE 1000000"},
       {"LOGIN", "PLAIN"}},
      {"lower case is upper-cased", {"auth cram-md5 login"}, {"CRAM-MD5", "LOGIN"}},
      {"equals separates like a blank",
       {"AUTH=LOGIN=PLAIN", "AUTH X=y"},
       {"LOGIN", "PLAIN", "X", "Y"}},
      {"a longer keyword is not AUTH", {"AUTHENTICATE LOGIN"}, {}},
      {"AUTH alone names nothing", {"AUTH"}, {}},
      {"AUTH and a blank alone names nothing", {"AUTH "}, {}},
      {"repeated blanks give no empty name", {"AUTH  LOGIN   PLAIN"}, {"LOGIN", "PLAIN"}},
      {"only the ASCII letters change case", {"AUTH login\xE9"}, {"LOGIN\xE9"}},
      {"no AUTH line", {"PIPELINING", "8BITMIME"}, {}},
  };
  for (const SchemesCase& c : cases) {
    std::vector<std::string> schemes;
    CollectAuthSchemes(c.replyText, schemes);
    EXPECT_EQ(schemes, c.schemes) << c.name;
  }
}

TEST(CollectAuthSchemes, KeepsWhatIsAlreadyListed) {
  std::vector<std::string> schemes{"LOGIN"};
  CollectAuthSchemes({"AUTH PLAIN login"}, schemes);
  EXPECT_EQ(schemes, (std::vector<std::string>{"LOGIN", "PLAIN"}));
}

}  // namespace
}  // namespace quillo
