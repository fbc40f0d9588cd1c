// The advice a provider's reply gets: by the provider's family, the reply
// code, the enhanced status and whether a token was used.
#include "config/provider_profiles.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(ProviderAdvice, OnlyForTheProviderTheReplyAndTheCredential) {
  using enum CredentialUse;
  struct Case {
    const char* profile;
    int code;
    const char* enhanced;
    CredentialUse use;
    const char* advice;  // its first words; "" none
  } cases[] = {
      {"microsoft365", 535, "5.7.139", kOther, "the provider has disabled basic"},
      {"outlook", 535, "5.7.30", kOther, "the provider has disabled basic"},
      {"microsoft365", 535, "5.7.3", kToken, "the OAuth token lacks"},
      // 5.7.3 after a password is the password's fault, not the token's.
      {"microsoft365", 535, "5.7.3", kOther, ""},
      {"microsoft365", 432, "4.3.2", kOther, "more than 3 connections"},
      {"microsoft365", 421, "4.3.2", kOther, ""},
      {"gmail", 534, "5.7.9", kOther, "the account has 2-step"},
      {"gmail", 454, "4.7.0", kToken, "too many logins"},
      {"gmail", 535, "5.7.139", kOther, ""},
      {"fastmail", 534, "5.7.9", kOther, ""},
      {"", 534, "5.7.9", kOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.code) + " " + c.enhanced);
    const std::string_view advice = ProviderAdvice(c.profile, c.code, c.enhanced, c.use);
    if (*c.advice == '\0') {
      EXPECT_EQ(advice, "");
    } else {
      EXPECT_TRUE(advice.starts_with(c.advice)) << advice;
    }
  }
}

TEST(ProviderProfiles, EveryProfileIsFoundByItsNameAndListed) {
  for (const ProviderProfile& profile : ProviderProfiles()) {
    EXPECT_EQ(FindProfile(profile.name), &profile);
    EXPECT_NE(KnownProfileNames().find(profile.name), std::string::npos);
  }
  EXPECT_EQ(FindProfile("Gmail"), nullptr);
  const AccountSettings ses = ProfileSettings(*FindProfile("ses"), "us-east-1");
  EXPECT_EQ(ses.host->value, "email-smtp.us-east-1.amazonaws.com");
  EXPECT_EQ(ses.host->origin.Describe(), "profile ses");
}

}  // namespace
}  // namespace quillo
