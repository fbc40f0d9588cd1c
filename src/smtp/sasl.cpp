#include "smtp/sasl.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>

#include "coders/base64_decoder.h"
#include "coders/base64_encoder.h"
#include "util/errors.h"
#include "util/json_fields.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr std::array kMechanisms = {SaslMechanism::kLogin, SaslMechanism::kPlain,
                                    SaslMechanism::kXOAuth2, SaslMechanism::kOAuthBearer};

constexpr std::string_view kNul("\0", 1);
constexpr std::string_view kCtrlA = "\x01";
constexpr std::string_view kCrLf = "\r\n";
// How much of the server's own text a failure line quotes.
constexpr std::size_t kQuotedServerTextLimit = 200;

// Refuses a field that holds separator, naming the field but not its bytes.
void CheckField(std::string_view field, char separator, std::string_view fieldName,
                SaslMechanism mechanism) {
  if (field.find(separator) != std::string_view::npos) {
    throw SaslCredentialError(
        FormatText(msg::kSaslSeparatorInField, {fieldName, MechanismName(mechanism)}));
  }
}

// RFC 5801 saslname: "=" and "," would end the GS2 header field early.
std::string EscapeSaslName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '=') {
      out += "=3D";
    } else if (c == ',') {
      out += "=2C";
    } else {
      out += c;
    }
  }
  return out;
}

bool IsOffered(const std::vector<std::string>& offered, SaslMechanism mechanism) {
  return std::any_of(offered.begin(), offered.end(), [&](const std::string& name) {
    return EqualsNoCase(name, MechanismName(mechanism));
  });
}

std::string OfferedList(const std::vector<std::string>& offered) {
  std::string list;
  for (const std::string& name : offered) {
    if (!list.empty()) list += ' ';
    list += name;
  }
  return list;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The enhanced status of a provider that has switched basic authentication
// off, when a reply line holds one as a whole number.
std::string_view BasicAuthDisabledStatus(const std::vector<std::string>& replyText) {
  static constexpr std::string_view kStatuses[] = {"5.7.30", "5.7.139"};
  for (const std::string& line : replyText) {
    for (std::string_view status : kStatuses) {
      for (std::size_t at = line.find(status); at != std::string::npos;
           at = line.find(status, at + 1)) {
        const std::size_t end = at + status.size();
        if ((at == 0 || !IsDigit(line[at - 1])) && (end == line.size() || !IsDigit(line[end]))) {
          return status;
        }
      }
    }
  }
  return {};
}

// Server-controlled text made safe for one terminal line: control bytes
// become "?", and a long text is cut at a character boundary.
std::string PrintableLine(std::string_view text, std::size_t limit) {
  bool cut = false;
  if (text.size() > limit) {
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
    cut = true;
  }
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  if (cut) out += "...";
  return out;
}

}  // namespace

std::string_view MechanismName(SaslMechanism mechanism) {
  switch (mechanism) {
    case SaslMechanism::kLogin:
      return "LOGIN";
    case SaslMechanism::kPlain:
      return "PLAIN";
    case SaslMechanism::kXOAuth2:
      return "XOAUTH2";
    case SaslMechanism::kOAuthBearer:
      return "OAUTHBEARER";
  }
  return {};
}

SaslMechanism ParseMechanism(std::string_view text) {
  for (SaslMechanism mechanism : kMechanisms) {
    if (EqualsNoCase(text, MechanismName(mechanism))) return mechanism;
  }
  throw UnknownAuthMechanism(FormatText(msg::kUnknownAuthMechanism, {text}));
}

Secret PlainResponse(std::string_view user, const Secret& password) {
  CheckField(user, '\0', "user name", SaslMechanism::kPlain);
  CheckField(password.View(), '\0', "password", SaslMechanism::kPlain);
  Secret response = Secret::WithCapacity(2 + user.size() + password.Size());
  response.Append(kNul);
  response.Append(user);
  response.Append(kNul);
  response.Append(password.View());
  return response;
}

Secret XOAuth2Response(std::string_view user, const Secret& token) {
  constexpr std::string_view kUser = "user=";
  constexpr std::string_view kAuth = "auth=Bearer ";
  CheckField(user, '\x01', "user name", SaslMechanism::kXOAuth2);
  CheckField(token.View(), '\x01', "token", SaslMechanism::kXOAuth2);
  Secret response =
      Secret::WithCapacity(kUser.size() + user.size() + kAuth.size() + token.Size() + 3);
  response.Append(kUser);
  response.Append(user);
  response.Append(kCtrlA);
  response.Append(kAuth);
  response.Append(token.View());
  response.Append(kCtrlA);
  response.Append(kCtrlA);
  return response;
}

Secret OAuthBearerResponse(std::string_view user, std::string_view host, uint16_t port,
                           const Secret& token) {
  CheckField(user, '\x01', "user name", SaslMechanism::kOAuthBearer);
  CheckField(host, '\x01', "host name", SaslMechanism::kOAuthBearer);
  CheckField(token.View(), '\x01', "token", SaslMechanism::kOAuthBearer);
  // Everything but the token is public, so it is built as a plain string.
  const std::string head = "n,a=" + EscapeSaslName(user) + ",\x01host=" + std::string(host) +
                           "\x01port=" + std::to_string(port) +
                           "\x01"
                           "auth=Bearer ";
  Secret response = Secret::WithCapacity(head.size() + token.Size() + 2);
  response.Append(head);
  response.Append(token.View());
  response.Append(kCtrlA);
  response.Append(kCtrlA);
  return response;
}

Secret Base64Response(const Secret& response) {
  return Secret(EncodeOnce<Base64Encoder>(response.View()));
}

std::string AuthCommand(SaslMechanism mechanism) {
  return "AUTH " + std::string(MechanismName(mechanism));
}

bool InitialResponseFits(SaslMechanism mechanism, std::size_t base64Size) {
  const std::size_t line =
      AuthCommand(mechanism).size() + 1 + std::max<std::size_t>(base64Size, 1) + kCrLf.size();
  return line <= kCommandLineLimit;
}

Secret AuthCommandWithResponse(SaslMechanism mechanism, const Secret& base64Response) {
  const std::string command = AuthCommand(mechanism);
  // RFC 4954: "=" stands for an empty initial response.
  const std::string_view response = base64Response.Empty() ? "=" : base64Response.View();
  Secret line = Secret::WithCapacity(command.size() + 1 + response.size());
  line.Append(command);
  line.Append(" ");
  line.Append(response);
  return line;
}

AuthOpening OpenAuthentication(SaslMechanism mechanism, Secret base64Response) {
  AuthOpening opening;
  if (mechanism != SaslMechanism::kLogin && InitialResponseFits(mechanism, base64Response.Size())) {
    opening.command = AuthCommandWithResponse(mechanism, base64Response);
  } else {
    opening.command = Secret(AuthCommand(mechanism));
    opening.afterChallenge = std::move(base64Response);
  }
  return opening;
}

SaslChallenge ReadChallenge(std::string_view text) {
  SaslChallenge challenge;
  challenge.decoded = Base64Decode(Trim(text));
  if (!challenge.decoded) return challenge;
  const auto fields = JsonTopLevelFields(*challenge.decoded);
  if (!fields) return challenge;
  OAuthError error;
  if (auto it = fields->find("status"); it != fields->end()) error.status = it->second;
  if (auto it = fields->find("scope"); it != fields->end()) error.scope = it->second;
  challenge.error = std::move(error);
  return challenge;
}

std::string_view ChallengeAnswer(SaslMechanism mechanism, const SaslChallenge& challenge) {
  if (challenge.error) {
    if (mechanism == SaslMechanism::kXOAuth2) return "";
    if (mechanism == SaslMechanism::kOAuthBearer) return "AQ==";
  }
  return "*";
}

MechanismChoice ChooseMechanism(std::optional<SaslMechanism> requested, CredentialKind credential,
                                const std::vector<std::string>& offered) {
  MechanismChoice choice;
  const std::string offeredList = OfferedList(offered);
  if (requested) {
    if (IsOffered(offered, *requested)) {
      choice.outcome = ChoiceOutcome::kUse;
      choice.mechanism = *requested;
      return choice;
    }
    choice.outcome = ChoiceOutcome::kFail;
    const std::string name(MechanismName(*requested));
    choice.reason = offered.empty() ? FormatText(msg::kAuthNoneOffered, {name})
                                    : FormatText(msg::kAuthNotOffered, {name, offeredList});
    return choice;
  }
  const bool token = credential == CredentialKind::kOAuthToken;
  const SaslMechanism preferred[] = {
      token ? SaslMechanism::kXOAuth2 : SaslMechanism::kLogin,
      token ? SaslMechanism::kOAuthBearer : SaslMechanism::kPlain,
  };
  for (SaslMechanism mechanism : preferred) {
    if (IsOffered(offered, mechanism)) {
      choice.outcome = ChoiceOutcome::kUse;
      choice.mechanism = mechanism;
      return choice;
    }
  }
  choice.outcome = ChoiceOutcome::kGoOnWithout;
  choice.reason = FormatText(token ? msg::kAuthNoTokenMechanism : msg::kAuthNoPasswordMechanism,
                             {offered.empty() ? std::string_view("none") : offeredList});
  return choice;
}

std::string AuthFailureReason(int32_t code, const std::vector<std::string>& replyText,
                              SaslMechanism mechanism, const std::optional<OAuthError>& error) {
  const std::string_view name = MechanismName(mechanism);
  const bool oauth =
      mechanism == SaslMechanism::kXOAuth2 || mechanism == SaslMechanism::kOAuthBearer;
  std::string line;
  if (const std::string_view status = BasicAuthDisabledStatus(replyText); !status.empty()) {
    line = FormatText(msg::kAuthBasicDisabled, {name, status});
  } else {
    switch (code) {
      case 530:
        line = FormatText(msg::kAuthRequired, {name});
        break;
      case 534:
        line = FormatText(msg::kAuthTooWeak, {name});
        break;
      case 535:
        line = FormatText(oauth ? msg::kAuthTokenRejected : msg::kAuthPasswordRejected, {name});
        break;
      case 538:
        line = FormatText(msg::kAuthNeedsEncryption, {name});
        break;
      default:
        line = FormatText(msg::kAuthOtherReply, {name, std::to_string(code)});
        break;
    }
  }
  if (error) {
    const std::string status = error->status.empty() ? "unknown" : error->status;
    line += FormatText(msg::kAuthOAuthStatus, {PrintableLine(status, kQuotedServerTextLimit)});
    if (!error->scope.empty()) {
      line +=
          FormatText(msg::kAuthOAuthScope, {PrintableLine(error->scope, kQuotedServerTextLimit)});
    }
  }
  const auto said = std::find_if(replyText.begin(), replyText.end(),
                                 [](const std::string& text) { return !Trim(text).empty(); });
  if (said != replyText.end()) {
    line += FormatText(msg::kAuthServerSaid, {PrintableLine(Trim(*said), kQuotedServerTextLimit)});
  }
  return line;
}

}  // namespace quillo
