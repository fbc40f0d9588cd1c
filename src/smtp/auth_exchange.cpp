// The exchange of the mechanisms with an initial response: the opening, its
// fallback for a line that would be too long, and the answers to challenges.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "smtp/auth_mechanisms.h"
#include "smtp/smtp_client.h"

namespace quillo {
namespace {

constexpr std::string_view kCredentialsShown = "<credentials>";
// The first challenge gets the mechanism's answer, a second one "*"; a server
// that challenges again after that has ended the exchange as far as we go.
constexpr int kChallengesAnswered = 2;

}  // namespace

AuthExchangeEnd RunInitialResponseExchange(SmtpClient& session, const SaslMechanismRow& row,
                                           const SaslCredentials& credentials) {
  const SaslMechanism mechanism = row.mechanism;
  AuthExchangeEnd end;
  int code = 0;
  {
    // Scoped so the lines that carry the response are wiped once sent; the
    // response itself is wiped at the end of this statement.
    const AuthOpening opening =
        OpenAuthentication(mechanism, Base64Response(row.initialResponse(credentials)));
    if (opening.afterChallenge) {
      if (session.SendCommand(opening.command.View(), kAnyReply) != 334) return end;
      code =
          session.SendCommand(opening.afterChallenge->View(), kAnyReply, Shown{kCredentialsShown});
    } else {
      const std::string shown = AuthCommand(mechanism) + " " + std::string(kCredentialsShown);
      code = session.SendCommand(opening.command.View(), kAnyReply, Shown{shown});
    }
  }
  for (int answered = 0; code == 334 && answered < kChallengesAnswered; ++answered) {
    const std::vector<std::string>& text = session.LastReply().Text();
    std::string_view answer = "*";
    if (answered == 0) {
      const SaslChallenge challenge = ReadChallenge(text.empty() ? "" : text.front());
      answer = ChallengeAnswer(mechanism, challenge);
      end.challengeError = challenge.error;
    }
    code = session.SendCommand(answer, kAnyReply);
  }
  end.accepted = code == 235;
  return end;
}

}  // namespace quillo
