/*
 * Tests for the SASL helpers, one table of cases per behaviour, each checked in a loop with the
 * case name attached to every failure. They cover how each mechanism's response is built and
 * base64-encoded, and how separator bytes in a credential are refused without the credential
 * appearing in the error. They also cover how an initial response either fits on the AUTH line or
 * waits for the 334 challenge, how challenges are read and answered, how the mechanism table, name
 * parsing and mechanism choice agree, and how failure reasons are worded without ever repeating a
 * secret.
 */
#include "smtp/sasl.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coders/base64_encoder.h"
#include "smtp/auth_mechanisms.h"
#include "smtp/auth_method.h"
#include "util/errors.h"

namespace quillo {
namespace {

using Names = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Encodes a whole byte string in one call; used to build expected values and challenge input.
std::string Base64(std::string_view bytes) {
  return EncodeOnce<Base64Encoder>(bytes);
}

// --- responses ---

struct ResponseCase {
  const char* name;
  Secret response;
  std::string bytes;
  // Left empty when the expected base64 is simply computed from bytes with Base64.
  std::string base64;
};

TEST(SaslResponse, BytesAndBase64OfEachMechanism) {
  // PLAIN is NUL, user, NUL, password, so "tim" and a 16-byte password make 1 + 3 + 1 + 16 = 21
  // bytes; the length is given explicitly because the literal holds NULs. The escape case turns
  // each "," into "=2C" and each "=" into "=3D" in the user only, leaving host and token as they
  // are.
  ResponseCase cases[] = {
      {"PLAIN, RFC 4616 example", PlainResponse("tim", Secret("tanstaaftanstaaf")),
       std::string("\0tim\0tanstaaftanstaaf", 21), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm"},
      {"XOAUTH2, the provider's documented example",
       XOAuth2Response("someuser@example.com",
                       Secret("ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")),
       "user=someuser@example.com\x01"
       "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01",
       "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSF"
       "JoZG1semRHRXVZMjl0Q2cBAQ=="},
      {"OAUTHBEARER, RFC 7628 example",
       OAuthBearerResponse("user@example.com", "server.example.com", 143,
                           Secret("vF9cgp9ukTm0Tke4GwvpMkbGQlbcfiqTRwF06fJb==")),
       "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
       "auth=Bearer vF9cgp9ukTm0Tke4GwvpMkbGQlbcfiqTRwF06fJb==\x01\x01",
       "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIH"
       "ZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB"},
      {"OAUTHBEARER escapes , and = in the user, only there",
       OAuthBearerResponse("a,b=c,,==", "h=,", 587, Secret("t=,")),
       "n,a=a=2Cb=3Dc=2C=2C=3D=3D,\x01host=h=,\x01port=587\x01"
       "auth=Bearer t=,\x01\x01",
       ""},
      {"PLAIN keeps a user's non-ASCII bytes", PlainResponse("j\xC3\xB6rg", Secret("p w")),
       std::string("\0j\xC3\xB6rg\0p w", 10), ""},
  };
  for (ResponseCase& c : cases) {
    EXPECT_EQ(c.response.View(), c.bytes) << c.name;
    const std::string expected = c.base64.empty() ? Base64(c.bytes) : c.base64;
    EXPECT_EQ(Base64Response(c.response).View(), expected) << c.name;
  }
}

TEST(SaslResponse, RefusesSeparatorBytesWithoutShowingThem) {
  // The length 8 has to be given, or the string would end at the embedded NUL.
  const std::string secretWithNul("s3cr3t\0x", 8);
  const std::string tokenWithCtrlA = "t0k3n\x01x";
  struct Case {
    const char* name;
    // Each construction is wrapped in a function so its throw happens inside the try below.
    std::function<void()> build;
    const char* field;
  } cases[] = {
      {"NUL in PLAIN's password",
       [&] { PlainResponse("u", Secret(std::string_view(secretWithNul))); }, "password"},
      {"NUL in PLAIN's user", [] { PlainResponse(std::string_view("u\0v", 3), Secret("p")); },
       "user name"},
      {"^A in XOAUTH2's token",
       [&] { XOAuth2Response("u", Secret(std::string_view(tokenWithCtrlA))); }, "token"},
      {"^A in XOAUTH2's user", [] { XOAuth2Response("u\x01", Secret("t")); }, "user name"},
      {"^A in OAUTHBEARER's host", [] { OAuthBearerResponse("u", "h\x01", 1, Secret("t")); },
       "host name"},
      {"^A in OAUTHBEARER's token",
       [&] { OAuthBearerResponse("u", "h", 1, Secret(std::string_view(tokenWithCtrlA))); },
       "token"},
  };
  // Each case must throw SaslCredentialError whose text names the offending field but contains
  // neither secret's readable prefix.
  for (const Case& c : cases) {
    try {
      c.build();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const SaslCredentialError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(c.field), std::string::npos) << c.name << ": " << text;
      EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << c.name;
      EXPECT_EQ(text.find("t0k3n"), std::string::npos) << c.name;
    }
  }
}

// --- command lines ---

TEST(SaslCommand, InitialResponseFitsUpToTheLineLimitCrLfIncluded) {
  // "AUTH PLAIN " is 11 characters and CR LF 2, so 499 base64 characters make 512.
  struct Case {
    SaslMechanism mechanism;
    // The largest base64 length that still fits: "AUTH XOAUTH2 " is 13 characters, so 512 - 13 - 2
    // = 497; "AUTH OAUTHBEARER " is 17, giving 493.
    std::size_t atLimit;
  } cases[] = {
      {SaslMechanism::kPlain, 499},
      {SaslMechanism::kXOAuth2, 497},
      {SaslMechanism::kOAuthBearer, 493},
  };
  for (const Case& c : cases) {
    const std::string name(MechanismName(c.mechanism));
    EXPECT_TRUE(InitialResponseFits(c.mechanism, c.atLimit)) << name;
    EXPECT_FALSE(InitialResponseFits(c.mechanism, c.atLimit + 1)) << name;

    const AuthOpening fits = OpenAuthentication(c.mechanism, Secret(std::string(c.atLimit, 'A')));
    // The command is held without CR LF, so adding 2 must reach the line limit exactly.
    EXPECT_EQ(fits.command.Size() + 2, kCommandLineLimit) << name;
    EXPECT_EQ(fits.command.View(), "AUTH " + name + " " + std::string(c.atLimit, 'A'));
    EXPECT_FALSE(fits.afterChallenge.has_value()) << name;

    // One character more moves the whole response to afterChallenge and leaves the bare "AUTH
    // <name>" command.
    const AuthOpening over =
        OpenAuthentication(c.mechanism, Secret(std::string(c.atLimit + 1, 'A')));
    EXPECT_EQ(over.command.View(), "AUTH " + name) << name;
    ASSERT_TRUE(over.afterChallenge.has_value()) << name;
    EXPECT_EQ(over.afterChallenge->View(), std::string(c.atLimit + 1, 'A')) << name;
  }
}

TEST(SaslCommand, RealResponsesAroundTheLimit) {
  // 372 bytes are 496 base64 characters (a 509-octet line); 375 bytes are 500 (513).
  const std::string user = "u";
  // The fitting password is 368 bytes, making a 371-byte PLAIN response whose base64 is padded to
  // 496 characters; the long one is 371 bytes, a 374-byte response and 500 characters.
  const Secret fitting(std::string(372 - 3 - user.size(), 'p'));
  const Secret tooLong(std::string(375 - 3 - user.size(), 'p'));
  const AuthOpening small =
      OpenAuthentication(SaslMechanism::kPlain, Base64Response(PlainResponse(user, fitting)));
  // "AUTH PLAIN " is 11 characters; with CR LF the line is 509 octets, under the limit.
  EXPECT_EQ(small.command.Size(), 11u + 496u);
  EXPECT_FALSE(small.afterChallenge);
  const AuthOpening large =
      OpenAuthentication(SaslMechanism::kPlain, Base64Response(PlainResponse(user, tooLong)));
  EXPECT_EQ(large.command.View(), "AUTH PLAIN");
  ASSERT_TRUE(large.afterChallenge);
  EXPECT_EQ(large.afterChallenge->Size(), 500u);
}

TEST(SaslCommand, LoginSendsItsUserAfterTheChallengeAndEmptyIsEquals) {
  // LOGIN never sends an initial response, however short; the given value goes out whole after the
  // challenge.
  const AuthOpening login = OpenAuthentication(SaslMechanism::kLogin, Secret("dGlt"));
  EXPECT_EQ(login.command.View(), "AUTH LOGIN");
  ASSERT_TRUE(login.afterChallenge);
  EXPECT_EQ(login.afterChallenge->View(), "dGlt");
  // An empty initial response is sent as a single "=", so it is not taken for no response at all.
  EXPECT_EQ(AuthCommandWithResponse(SaslMechanism::kPlain, Secret()).View(), "AUTH PLAIN =");
  EXPECT_EQ(AuthCommand(SaslMechanism::kOAuthBearer), "AUTH OAUTHBEARER");
}

// --- challenges ---

struct ChallengeCase {
  const char* name;
  std::string text;  // the 334 line after "334 "
  // nullopt when the text is not valid base64.
  std::optional<std::string> decoded;
  std::optional<std::string> status;  // set when an error object is expected
  std::string scope;
  // Expected answers: "*" cancels the exchange, used when no error object could be read; PLAIN
  // answers "*" to every challenge.
  const char* xoauth2Answer;
  const char* oauthBearerAnswer;
};

TEST(SaslChallenge, ReadsErrorObjectsAndAnswersThem) {
  const std::string google =
      R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})";
  // Blanks, newlines, a nested object with its own "status" key and a trailing number field; only
  // the top-level status must be read.
  const std::string spaced =
      " {\n \"schemes\" : \"bearer\", \"extra\": {\"status\": \"no\"}, \"status\" : "
      "\"invalid_token\" ,\"n\":1}\n";
  // A trailing blank after valid base64 still decodes, "{}" yields an error object with empty
  // status and scope, text that is not JSON or is cut short decodes without an error object, and
  // base64 that is malformed or missing its padding decodes to nothing.
  const ChallengeCase cases[] = {
      {"the provider's error", Base64(google), google, "401", "https://mail.google.com/", "",
       "AQ=="},
      {"extra fields and blanks", Base64(spaced) + " ", spaced, "invalid_token", "", "", "AQ=="},
      {"an object without status", Base64("{}"), "{}", "", "", "", "AQ=="},
      {"not JSON", Base64("try again"), "try again", std::nullopt, "", "*", "*"},
      {"truncated JSON", Base64(R"({"status":"401")"), R"({"status":"401")", std::nullopt, "", "*",
       "*"},
      {"bad base64", "eyJzdGF0dXMiOiI0MDEifQ=!", std::nullopt, std::nullopt, "", "*", "*"},
      {"base64 of JSON cut short", "eyJzdGF0dXMiOiI0MDEifQ", std::nullopt, std::nullopt, "", "*",
       "*"},
      {"empty", "", "", std::nullopt, "", "*", "*"},
  };
  for (const ChallengeCase& c : cases) {
    const SaslChallenge challenge = ReadChallenge(c.text);
    EXPECT_EQ(challenge.decoded, c.decoded) << c.name;
    ASSERT_EQ(challenge.error.has_value(), c.status.has_value()) << c.name;
    if (c.status) {
      EXPECT_EQ(challenge.error->status, *c.status) << c.name;
      EXPECT_EQ(challenge.error->scope, c.scope) << c.name;
    }
    EXPECT_EQ(ChallengeAnswer(SaslMechanism::kXOAuth2, challenge), c.xoauth2Answer) << c.name;
    EXPECT_EQ(ChallengeAnswer(SaslMechanism::kOAuthBearer, challenge), c.oauthBearerAnswer)
        << c.name;
    EXPECT_EQ(ChallengeAnswer(SaslMechanism::kPlain, challenge), "*") << c.name;
  }
}

// --- the table of mechanisms ---

// Every lookup agrees with its row, and the known names of an unknown one
// come from the rows in order.
TEST(SaslTable, EveryLookupAgreesWithItsRow) {
  for (const SaslMechanismRow& row : SaslMechanismTable()) {
    SCOPED_TRACE(std::string(row.name));
    // RowOf must return a reference into the table itself, so the addresses are compared rather
    // than the contents.
    EXPECT_EQ(&RowOf(row.mechanism), &row);
    EXPECT_EQ(MechanismName(row.mechanism), row.name);
    EXPECT_EQ(ParseMechanism(row.name), row.mechanism);
    EXPECT_EQ(MechanismCredential(row.mechanism), row.credential);
    EXPECT_EQ(AuthMethodOf(row.mechanism), row.method);
    EXPECT_EQ(MechanismOf(row.method), row.mechanism);
    // Every row carries an exchange function.
    EXPECT_NE(row.exchange, nullptr);
  }
  // atNone is an AuthMethod with no mechanism behind it.
  EXPECT_EQ(MechanismOf(AuthMethod::atNone), std::nullopt);
  try {
    ParseMechanism("cram-md5");
    ADD_FAILURE();
  } catch (const UnknownAuthMechanism& e) {
    // The unknown name is quoted as given and the known names follow table order, in lower case.
    EXPECT_STREQ(e.what(),
                 "Unknown authentication mechanism \"cram-md5\"; known: login, plain, xoauth2, "
                 "oauthbearer.");
  }
}

// --- choice ---

TEST(SaslChoice, ParsesTheAuthArgumentInAnyCase) {
  EXPECT_EQ(ParseMechanism("login"), SaslMechanism::kLogin);
  EXPECT_EQ(ParseMechanism("Plain"), SaslMechanism::kPlain);
  EXPECT_EQ(ParseMechanism("XOAUTH2"), SaslMechanism::kXOAuth2);
  EXPECT_EQ(ParseMechanism("oAuthBearer"), SaslMechanism::kOAuthBearer);
  // No trimming or prefix matching: a trailing blank, a shortened name and the empty string all
  // fail, and so does "none".
  for (const char* unknown : {"", "cram-md5", "plain ", "xoauth", "none"}) {
    try {
      ParseMechanism(unknown);
      ADD_FAILURE() << unknown;
    } catch (const UnknownAuthMechanism& e) {
      // Whatever was rejected appears quoted in the message.
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(unknown) + "\""), std::string::npos)
          << e.what();
    }
  }
}

struct ChoiceCase {
  const char* name;
  // nullopt leaves the choice to the credential's preference.
  std::optional<SaslMechanism> requested;
  CredentialKind credential;
  Names offered;
  ChoiceOutcome outcome;
  SaslMechanism mechanism;  // for kUse
  // Empty whenever the outcome is kUse.
  std::string reason;
};

TEST(SaslChoice, FollowsTheRequestElseThePreferenceOfTheCredential) {
  using enum SaslMechanism;
  constexpr auto kPassword = CredentialKind::kPassword;
  constexpr auto kToken = CredentialKind::kOAuthToken;
  constexpr auto kUse = ChoiceOutcome::kUse;
  constexpr auto kWithout = ChoiceOutcome::kGoOnWithout;
  constexpr auto kFail = ChoiceOutcome::kFail;
  // A request wins over the credential's preference but fails outright when not offered; without
  // one, a password prefers LOGIN over PLAIN and a token prefers XOAUTH2 over OAUTHBEARER
  // regardless of offer order, and when neither is offered the session goes on without
  // authenticating.
  const ChoiceCase cases[] = {
      {"requested and offered", kPlain, kPassword, {"LOGIN", "PLAIN"}, kUse, kPlain, ""},
      {"requested, offered in lower case", kXOAuth2, kToken, {"xoauth2"}, kUse, kXOAuth2, ""},
      {"a request overrides the credential's preference",
       kLogin,
       kToken,
       {"LOGIN", "XOAUTH2"},
       kUse,
       kLogin,
       ""},
      {"requested, not offered",
       kPlain,
       kPassword,
       {"LOGIN", "CRAM-MD5"},
       kFail,
       kLogin,
       "server does not offer AUTH PLAIN (it offers: LOGIN CRAM-MD5)"},
      {"requested, nothing offered",
       kOAuthBearer,
       kToken,
       {},
       kFail,
       kLogin,
       "server does not offer AUTH OAUTHBEARER (it offers none)"},
      {"password: LOGIN first", std::nullopt, kPassword, {"PLAIN", "LOGIN"}, kUse, kLogin, ""},
      {"password: PLAIN without LOGIN",
       std::nullopt,
       kPassword,
       {"XOAUTH2", "PLAIN"},
       kUse,
       kPlain,
       ""},
      {"password: neither",
       std::nullopt,
       kPassword,
       {"XOAUTH2", "CRAM-MD5"},
       kWithout,
       kLogin,
       "server offers neither AUTH LOGIN nor AUTH PLAIN (it offers: XOAUTH2 CRAM-MD5)"},
      {"password: nothing offered",
       std::nullopt,
       kPassword,
       {},
       kWithout,
       kLogin,
       "server offers neither AUTH LOGIN nor AUTH PLAIN (it offers: none)"},
      {"token: XOAUTH2 first",
       std::nullopt,
       kToken,
       {"OAUTHBEARER", "XOAUTH2", "LOGIN"},
       kUse,
       kXOAuth2,
       ""},
      {"token: OAUTHBEARER without XOAUTH2",
       std::nullopt,
       kToken,
       {"PLAIN", "OAUTHBEARER"},
       kUse,
       kOAuthBearer,
       ""},
      {"token: never a password mechanism",
       std::nullopt,
       kToken,
       {"LOGIN", "PLAIN"},
       kWithout,
       kLogin,
       "server offers neither AUTH XOAUTH2 nor AUTH OAUTHBEARER (it offers: LOGIN PLAIN)"},
  };
  for (const ChoiceCase& c : cases) {
    // Offered names are matched case-insensitively, as the lower-case "xoauth2" case shows.
    const MechanismChoice choice = ChooseMechanism(c.requested, c.credential, c.offered);
    EXPECT_EQ(choice.outcome, c.outcome) << c.name;
    if (c.outcome == kUse) {
      EXPECT_EQ(choice.mechanism, c.mechanism) << c.name;
    }
    EXPECT_EQ(choice.reason, c.reason) << c.name;
  }
}

// --- failure reasons ---

struct ReasonCase {
  const char* name;
  int32_t code;
  // The text lines of the server's reply, without the code.
  Lines text;
  SaslMechanism mechanism;
  // The OAuth error object read from a challenge, if any.
  std::optional<OAuthError> error;
  std::string reason;
};

TEST(SaslFailureReason, SaysWhatTheProviderWants) {
  using enum SaslMechanism;
  // A 535 naming 5.7.139 or 5.7.30 on any line means basic authentication is off, but 5.7.300 does
  // not match 5.7.30; only the first non-empty line is quoted. Control bytes such as ESC, CR, TAB
  // and DEL each become "?". Token mechanisms add the OAuth status and scope, "unknown" when both
  // are empty, and an empty reply text adds no "server said" part.
  const ReasonCase cases[] = {
      {"basic authentication disabled, 5.7.139",
       535,
       {"5.7.139 Authentication unsuccessful, basic authentication is disabled."},
       kLogin,
       std::nullopt,
       "AUTH LOGIN failed: basic authentication is disabled for this account (5.7.139); use an "
       "app password or an OAuth token; server said: \"5.7.139 Authentication unsuccessful, "
       "basic authentication is disabled.\""},
      {"5.7.30 on a later line",
       535,
       {"Authentication unsuccessful", "see 5.7.30 for details"},
       kPlain,
       std::nullopt,
       "AUTH PLAIN failed: basic authentication is disabled for this account (5.7.30); use an "
       "app password or an OAuth token; server said: \"Authentication unsuccessful\""},
      {"5.7.300 is another status",
       535,
       {"5.7.300 other"},
       kPlain,
       std::nullopt,
       "AUTH PLAIN failed: the server rejected the user name or password (535); server said: "
       "\"5.7.300 other\""},
      {"too weak",
       534,
       {"5.7.9 Application-specific password required."},
       kLogin,
       std::nullopt,
       "AUTH LOGIN failed: the server finds this mechanism too weak for the account (534); the "
       "provider may want an app password or an OAuth token; server said: \"5.7.9 "
       "Application-specific password required.\""},
      {"encryption required",
       538,
       {},
       kPlain,
       std::nullopt,
       "AUTH PLAIN failed: the server requires an encrypted connection for it (538)"},
      {"authentication required",
       530,
       {"5.7.0 Must issue a STARTTLS command first"},
       kLogin,
       std::nullopt,
       "AUTH LOGIN failed: the server requires authentication first (530), perhaps over an "
       "encrypted connection; server said: \"5.7.0 Must issue a STARTTLS command first\""},
      {"token rejected after an error challenge",
       535,
       {"5.7.8 Username and Password not accepted."},
       kXOAuth2,
       OAuthError{"401", "https://mail.google.com/"},
       "AUTH XOAUTH2 failed: the server rejected the OAuth token (535); OAuth status 401, scope "
       "https://mail.google.com/; server said: \"5.7.8 Username and Password not accepted.\""},
      {"token rejected, error without status or scope",
       535,
       {},
       kOAuthBearer,
       OAuthError{},
       "AUTH OAUTHBEARER failed: the server rejected the OAuth token (535); OAuth status unknown"},
      {"token rejected, no challenge",
       535,
       {""},
       kOAuthBearer,
       std::nullopt,
       "AUTH OAUTHBEARER failed: the server rejected the OAuth token (535)"},
      {"another code; the server's text made one line",
       454,
       {"", "4.7.0 Temporary\x1b[31m\r\tfailure\x7f"},
       kPlain,
       std::nullopt,
       "AUTH PLAIN failed: the server replied 454; server said: \"4.7.0 "
       "Temporary?[31m??failure?\""},
  };
  for (const ReasonCase& c : cases) {
    EXPECT_EQ(AuthFailureReason(c.code, c.text, c.mechanism, c.error), c.reason) << c.name;
  }
}

TEST(SaslFailureReason, CutsALongServerTextAtACharacterBoundary) {
  // The two-byte character starts right after 199 bytes, so a cut falling inside it must drop it
  // whole rather than leave half a character before "...".
  const std::string longText = std::string(199, 'x') + "\xC3\xA9" + std::string(100, 'y');
  const std::string reason = AuthFailureReason(535, {longText}, SaslMechanism::kPlain, {});
  EXPECT_NE(reason.find("\"" + std::string(199, 'x') + "...\""), std::string::npos) << reason;
}

TEST(SaslFailureReason, HoldsNoSecretOfTheExchange) {
  // Everything a failed exchange hands the reason function, and every way
  // the credentials went out: none of it may come back in the text.
  const Secret password("correct horse battery staple");
  const Secret token("ya29.secret-token");
  const Secret plain = Base64Response(PlainResponse("user", password));
  const Secret bearer = Base64Response(OAuthBearerResponse("user", "host", 587, token));
  const SaslChallenge challenge =
      ReadChallenge(Base64(R"({"status":"invalid_token","scope":"mail"})"));
  // Every code branch with both a password and a token mechanism, checked against the raw
  // credentials and their base64 forms.
  for (int32_t code : {454, 530, 534, 535, 538}) {
    for (SaslMechanism mechanism : {SaslMechanism::kPlain, SaslMechanism::kOAuthBearer}) {
      const std::string reason =
          AuthFailureReason(code, {"5.7.8 no", "5.7.139 basic off"}, mechanism, challenge.error);
      for (std::string_view secret : {password.View(), token.View(), plain.View(), bearer.View()}) {
        EXPECT_EQ(reason.find(secret), std::string::npos) << reason;
      }
    }
  }
}

}  // namespace
}  // namespace quillo
