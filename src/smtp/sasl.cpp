/*
 * Implements sasl.h over the mechanism table: names, credential kinds, rejection texts and
 * challenge answers come from RowOf or from walking SaslMechanismTable, so the table's order
 * decides both the listed names and the automatic choice. OpenAuthentication uses the command-line
 * limit to decide whether the base64 response rides in the AUTH command or waits for the 334.
 * ReadChallenge turns a 334 text that decodes to a JSON object into an OAuthError, which
 * ChallengeAnswer and AuthFailureReason then use. Server text is quoted in failure lines only
 * after it has been turned into one printable line.
 */
#include "smtp/sasl.h"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "coders/base64_decoder.h"
#include "coders/base64_encoder.h"
#include "smtp/auth_mechanisms.h"
#include "util/errors.h"
#include "util/json_fields.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// How much of the server's own text a failure line quotes.
constexpr std::size_t kQuotedServerTextLimit = 200;

// Names are compared ignoring letter case, so an offered "login" matches LOGIN.
bool IsOffered(const std::vector<std::string>& offered, SaslMechanism mechanism) {
  return std::any_of(offered.begin(), offered.end(), [&](const std::string& name) {
    return EqualsNoCase(name, MechanismName(mechanism));
  });
}

// Joins the names with single spaces; an empty vector gives "".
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
  // A hit counts only when no digit touches it on either side: "5.7.30" is found in "5.7.30 Basic"
  // but not inside "5.7.301" or "15.7.30". After a rejected hit the search resumes one byte
  // further on.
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
    // Only ASCII control bytes and DEL are replaced, so bytes from 0x80 upward, and with them
    // UTF-8 text, survive.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  if (cut) out += "...";
  return out;
}

}  // namespace

std::string_view MechanismName(SaslMechanism mechanism) {
  return RowOf(mechanism).name;
}

CredentialKind MechanismCredential(SaslMechanism mechanism) {
  return RowOf(mechanism).credential;
}

// The first row whose name matches in any letter case wins; no match throws, and the error lists
// every known name.
SaslMechanism ParseMechanism(std::string_view text) {
  for (const SaslMechanismRow& row : SaslMechanismTable()) {
    if (EqualsNoCase(text, row.name)) return row.mechanism;
  }
  throw UnknownAuthMechanism(
      FormatText(msg::kUnknownAuthMechanism, {text, KnownMechanismNames(", ")}));
}

std::string KnownMechanismNames(std::string_view lastJoin) {
  const std::span<const SaslMechanismRow> rows = SaslMechanismTable();
  std::string names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // With four rows and lastJoin " or ", rows 1 and 2 are preceded by ", " and row 3 by " or "; a
    // single row gets no join.
    if (i > 0) names += i + 1 == rows.size() ? lastJoin : ", ";
    for (char c : rows[i].name) {
      names += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return names;
}

Secret Base64Response(const Secret& response) {
  return Secret(EncodeOnce<Base64Encoder>(response.View()));
}

std::string AuthCommand(SaslMechanism mechanism) {
  return "AUTH " + std::string(MechanismName(mechanism));
}

bool InitialResponseFits(SaslMechanism mechanism, std::size_t base64Size) {
  // Counts "AUTH NAME", one space, the response (at least 1, because an empty one goes as "="),
  // and CR LF. For "AUTH PLAIN" (10) that allows up to 499 base64 characters.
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
  // The response rides in the command only if the row has an initial response and the line fits;
  // otherwise it waits in afterChallenge.
  if (RowOf(mechanism).initialResponse != nullptr &&
      InitialResponseFits(mechanism, base64Response.Size())) {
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
  // Text that is not base64 leaves both decoded and error empty.
  if (!challenge.decoded) return challenge;
  const auto fields = JsonTopLevelFields(*challenge.decoded);
  // Decoded text that is not a JSON object leaves error empty, so ChallengeAnswer gives "*".
  if (!fields) return challenge;
  OAuthError error;
  // Missing fields stay empty strings; error is set even when neither field is present.
  if (auto it = fields->find("status"); it != fields->end()) error.status = it->second;
  if (auto it = fields->find("scope"); it != fields->end()) error.scope = it->second;
  challenge.error = std::move(error);
  return challenge;
}

std::string_view ChallengeAnswer(SaslMechanism mechanism, const SaslChallenge& challenge) {
  const std::optional<std::string_view>& answer = RowOf(mechanism).errorChallengeAnswer;
  // The answer is "*" unless an error was read and the row holds an answer for it.
  return challenge.error && answer ? *answer : "*";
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
  // Without a request, the table's order sets the priority among the offered mechanisms of the
  // right credential kind.
  for (const SaslMechanismRow& row : SaslMechanismTable()) {
    if (row.credential == credential && IsOffered(offered, row.mechanism)) {
      choice.outcome = ChoiceOutcome::kUse;
      choice.mechanism = row.mechanism;
      return choice;
    }
  }
  const bool token = credential == CredentialKind::kOAuthToken;
  // Nothing suitable is offered, so the session goes on without authentication; "none" stands in
  // the reason when the server offered no names at all.
  choice.outcome = ChoiceOutcome::kGoOnWithout;
  choice.reason = FormatText(token ? msg::kAuthNoTokenMechanism : msg::kAuthNoPasswordMechanism,
                             {offered.empty() ? std::string_view("none") : offeredList});
  return choice;
}

std::string AuthFailureReason(int32_t code, const std::vector<std::string>& replyText,
                              SaslMechanism mechanism, const std::optional<OAuthError>& error) {
  const SaslMechanismRow& row = RowOf(mechanism);
  const std::string_view name = row.name;
  std::string line;
  // A basic-auth-disabled status in the text outranks the reply code.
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
        // Code 535 uses the mechanism's own rejection text from its row.
        line = FormatText(row.rejected, {name});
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
    // A missing status is shown as "unknown"; the status and the scope are each capped at 200
    // bytes and made printable.
    const std::string status = error->status.empty() ? "unknown" : error->status;
    line += FormatText(msg::kAuthOAuthStatus, {PrintableLine(status, kQuotedServerTextLimit)});
    if (!error->scope.empty()) {
      line +=
          FormatText(msg::kAuthOAuthScope, {PrintableLine(error->scope, kQuotedServerTextLimit)});
    }
  }
  // The first reply line that is not blank is quoted, trimmed.
  const auto said = std::find_if(replyText.begin(), replyText.end(),
                                 [](const std::string& text) { return !Trim(text).empty(); });
  if (said != replyText.end()) {
    line += FormatText(msg::kAuthServerSaid, {PrintableLine(Trim(*said), kQuotedServerTextLimit)});
  }
  return line;
}

}  // namespace quillo
