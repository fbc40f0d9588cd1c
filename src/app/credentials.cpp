/*
 * Collects every source of a secret that the command line and the environment offer (an account's
 * secret only when neither offers one), refuses any conflicting or incomplete combination, and
 * records the single remaining source in a CredentialPlan. Planning opens no file and runs no
 * command, so usage errors come before any secret is read. ObtainSecret later turns the plan into
 * the secret by copying it, reading a file, running a command, prompting or asking the OAuth
 * helper. ApplyCredentials gives the user, the secret and the mechanism policy to the SMTP client,
 * and UnencryptedCredentialWarningFor, used after Connect, tells whether the chosen mechanism
 * would send the secret in the clear.
 */
#include "app/credentials.h"

#include <utility>
#include <vector>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/credential_warning.h"
#include "app/oauth_helper.h"
#include "app/password_prompt.h"
#include "app/secret_source.h"
#include "app/terminal.h"
#include "smtp/auth_method.h"
#include "smtp/smtp_client.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Positions of USER and PASSWORD among the positionals, counted from 0.
constexpr std::size_t kUserPosition = 5;
// The positional PASSWORD exists only when there are at least seven positionals.
constexpr std::size_t kPasswordPosition = 6;

[[noreturn]] void Refuse(std::string_view pattern, std::initializer_list<std::string_view> args) {
  throw UsageError(FormatText(pattern, args));
}

// One place the command line or the environment offers a secret.
struct Offer {
  std::string_view name;  // as the reasons name it
  CredentialKind kind;
  SecretOrigin origin;
  std::string_view location;
  // Null for files and commands, which ObtainSecret reads later; otherwise it points at variables,
  // the account or a local of PlanCredentials, so an Offer must not outlive those.
  const Secret* secret;  // kArgument and kEnvironment
};

// The mechanism as --auth takes it: "login", "xoauth2", ...
std::string OptionSpelling(SaslMechanism mechanism) {
  // MechanismName gives the server's upper-case spelling; only ASCII capitals are lowered.
  std::string name(MechanismName(mechanism));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::string_view Article(CredentialKind kind) {
  return kind == CredentialKind::kOAuthToken ? app_text::kAToken : app_text::kAPassword;
}

// The first two offers of the kind, in the order PlanCredentials pushed them, are the ones the
// error names.
void RefuseTwoOfAKind(const std::vector<Offer>& offers, CredentialKind kind) {
  std::vector<const Offer*> same;
  for (const Offer& offer : offers) {
    if (offer.kind == kind) same.push_back(&offer);
  }
  if (same.size() < 2) return;
  Refuse(app_text::kSecretGivenTwice,
         {kind == CredentialKind::kOAuthToken ? app_text::kTheToken : app_text::kThePassword,
          same[0]->name, same[1]->name});
}

}  // namespace

SecretVariables SecretVariables::FromProcess() {
  return {SecretFromEnvironment("QUILLO_PASSWORD"), SecretFromEnvironment("QUILLO_OAUTH2_TOKEN")};
}

CredentialPlan PlanCredentials(const CommandLine& line, const SecretVariables& variables,
                               const AccountSecret* account, PasswordPrompt prompt) {
  using enum SecretOrigin;
  constexpr auto kPassword = CredentialKind::kPassword;
  constexpr auto kToken = CredentialKind::kOAuthToken;
  const std::vector<std::string>& positionals = line.positionals;
  const bool positionalCredentials = positionals.size() > kPasswordPosition;

  // Secret holders are taken by address: the plan copies the one it uses.
  const Secret argument(positionalCredentials ? std::string_view(positionals[kPasswordPosition])
                                              : std::string_view());
  std::vector<Offer> offers;
  if (positionalCredentials) {
    // The order of these pushes decides which two sources an error names.
    offers.push_back({app_text::kPasswordArgument, kPassword, kArgument, "", &argument});
  }
  if (variables.password) {
    offers.push_back({"QUILLO_PASSWORD", kPassword, kEnvironment, "", &*variables.password});
  }
  if (line.passwordFile) {
    offers.push_back({"--password-file", kPassword, kFile, *line.passwordFile, nullptr});
  }
  if (line.passwordCommand) {
    offers.push_back({"--password-command", kPassword, kCommand, *line.passwordCommand, nullptr});
  }
  if (variables.oauthToken) {
    offers.push_back({"QUILLO_OAUTH2_TOKEN", kToken, kEnvironment, "", &*variables.oauthToken});
  }
  if (line.oauth2TokenFile) {
    offers.push_back({"--oauth2-token-file", kToken, kFile, *line.oauth2TokenFile, nullptr});
  }
  if (line.oauth2TokenCommand) {
    offers.push_back(
        {"--oauth2-token-command", kToken, kCommand, *line.oauth2TokenCommand, nullptr});
  }

  // The account counts only when nothing else was offered, so it can never conflict with another
  // source.
  if (offers.empty() && account != nullptr) {
    offers.push_back(
        {account->name, account->kind, account->origin, account->location, &account->secret});
  }

  // Two offers of the same kind are refused first, with the more specific text; any two offers
  // left over must be a password and a token.
  RefuseTwoOfAKind(offers, kPassword);
  RefuseTwoOfAKind(offers, kToken);
  if (offers.size() > 1) Refuse(app_text::kPasswordAndToken, {offers[0].name, offers[1].name});
  if (line.user && positionalCredentials) Refuse(app_text::kUserGivenTwice, {});

  CredentialPlan plan;
  plan.mechanism = line.auth;
  // With no offer, --user may still lead to a prompt, but only on a terminal and with --auth
  // absent or naming a password mechanism; otherwise --user or --auth alone is refused, and with
  // neither the plan stays kNone.
  if (offers.empty()) {
    // Only a password is typed; a token comes from a program.
    if (line.user && prompt == PasswordPrompt::kOnTerminal &&
        (!line.auth || MechanismCredential(*line.auth) == kPassword)) {
      plan.user = *line.user;
      plan.origin = kPrompt;
      return plan;
    }
    if (line.user) Refuse(app_text::kUserWithoutSecret, {});
    if (line.auth) Refuse(app_text::kAuthWithoutCredential, {OptionSpelling(*line.auth)});
    return plan;
  }
  // After the refusals above, exactly one offer remains.
  const Offer& offer = offers.front();
  if (!line.user && !positionalCredentials) {
    Refuse(app_text::kSecretWithoutUser, {offer.name, Article(offer.kind)});
  }
  if (line.auth && MechanismCredential(*line.auth) != offer.kind) {
    Refuse(app_text::kAuthWrongCredential,
           {OptionSpelling(*line.auth), Article(MechanismCredential(*line.auth)),
            Article(offer.kind)});
  }
  // The check above refused --user beside the positional USER, so only one of them can be set
  // here.
  plan.user = line.user ? *line.user : positionals[kUserPosition];
  plan.kind = offer.kind;
  plan.origin = offer.origin;
  plan.location = offer.location;
  if (offer.secret != nullptr) plan.secret = Secret(offer.secret->View());
  return plan;
}

Secret ObtainSecret(const CredentialPlan& plan, TimeLimit limit, const WarningSink& warn) {
  switch (plan.origin) {
    // kNone leaves the switch and gets the empty Secret at the end.
    case SecretOrigin::kNone:
      break;
    case SecretOrigin::kArgument:
    case SecretOrigin::kEnvironment:
      return Secret(plan.secret.View());
    case SecretOrigin::kFile: {
      FileSecret read = SecretFromFile(plan.location, limit);
      // The file's warning is reported, but the secret is still returned and the run goes on.
      if (!read.warning.empty()) warn(read.warning);
      return std::move(read.secret);
    }
    case SecretOrigin::kCommand:
      return SecretFromCommand(plan.location, limit);
    case SecretOrigin::kPrompt:
      // Printable keeps control bytes of the user and server names from reaching the terminal as
      // they are.
      return PromptForPassword(
          FormatText(app_text::kPasswordPrompt, {Printable(plan.user), Printable(plan.server)}));
    case SecretOrigin::kOAuthLogin:
      // false: no token has been refused yet in this run.
      return OAuthTokenFor(plan, false, limit);
  }
  return Secret();
}

Secret OAuthTokenFor(const CredentialPlan& plan, bool refused, TimeLimit limit) {
  const std::string& account = plan.accountName;
  const std::optional<std::string> helper = FindOAuthHelper();
  if (!helper) throw OAuthTokenFailed(std::string(app_text::kOAuthHelperMissing));
  // The helper's reason joins quillo's one line rather than making a second.
  std::string said;
  try {
    const Secret request =
        OAuthRequestOf(plan.oauthAccount, account, OAuthAction::kToken, refused, limit);
    // said collects the helper's output, for the error text should the helper fail.
    return TokenFromOAuthHelper(*helper, request, limit, &said);
  } catch (const SecretCommandError& e) {
    // This exit number from the helper means an interactive login is needed, which gets its own
    // error instead of a token failure.
    if (e.ErrorCause() == SecretCommandError::Cause::kExited &&
        e.Number() == kOAuthHelperLoginNeeded) {
      throw OAuthLoginNeeded(FormatText(app_text::kOAuthLoginNeeded, {account, account}));
    }
    constexpr std::string_view kPrefix = "quillo-oauth: ";
    // The helper's own prefix is dropped, so the text does not carry two program prefixes in one
    // line.
    if (said.starts_with(kPrefix)) said.erase(0, kPrefix.size());
    // Without any helper output, the shorter text holds only the account and the exception's
    // message.
    if (said.empty()) {
      throw OAuthTokenFailed(FormatText(app_text::kOAuthTokenFailed, {account, e.what()}));
    }
    throw OAuthTokenFailed(
        FormatText(app_text::kOAuthTokenFailedSaying, {account, e.what(), Printable(said)}));
  }
}

void ApplyCredentials(SmtpClient& client, const CredentialPlan& plan, Secret secret,
                      WarningSink warn) {
  AuthSettings settings = AuthSettingsFor(plan.mechanism, plan.kind);
  // Credentials asked for with --user must be used or the run stops before
  // MAIL; the positional USER PASSWORD form goes on without them, warning.
  if (plan.origin != SecretOrigin::kArgument &&
      settings.fallback == AuthFallback::kChooseForCredential) {
    settings.fallback = AuthFallback::kChooseOrFail;
  }
  client.SetAuthentication(settings);
  client.SetUsername(plan.user);
  if (plan.kind == CredentialKind::kOAuthToken) {
    client.SetOAuthToken(std::move(secret));
  } else {
    client.SetPassword(std::move(secret));
  }
  // warn is moved into the callback, which the client keeps beyond this call.
  client.SetOnWarning([warn = std::move(warn)](std::string_view line) {
    warn(FormatText(app_text::kSessionWarning, {line}));
  });
}

std::string UnencryptedCredentialWarningFor(const SmtpClient& client, const CredentialPlan& plan) {
  // Without credentials nothing secret is sent, so there is nothing to warn about.
  if (!plan.Authenticates()) return {};
  const MechanismChoice choice =
      ChooseMechanism(plan.mechanism, plan.kind, client.OfferedAuthSchemes());
  // When no mechanism will run, the secret is not sent at all.
  if (choice.outcome != ChoiceOutcome::kUse) return {};
  // Secure() tells whether TLS is up at this moment, which is why this runs only after Connect.
  return UnencryptedCredentialWarning(
      client.Host(), plan.kind,
      client.Secure() ? ChannelSecurity::kEncrypted : ChannelSecurity::kPlainText);
}

}  // namespace quillo
