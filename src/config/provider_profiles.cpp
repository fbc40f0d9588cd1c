/*
 * Serves the built-in provider table: lookups by exact name, the list of names, and the conversion
 * of one profile into account settings whose origin names that profile. It also holds a second
 * table of known server replies. ProviderAdvice matches a reply against that table only for the
 * Microsoft and Google profiles. Both tables are constant and read in file order, so the order of
 * rows decides which name or advice comes first.
 */
#include "config/provider_profiles.h"

#include <algorithm>
#include <sstream>

#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr uint64_t kMebibyte = 1024 * 1024;

// Hosts, ports and limits as the providers document them for submission.
constexpr ProviderProfile kProfiles[] = {
    {"gmail",
     "smtp.gmail.com",
     587,
     TlsChoice::kStartTls,
     "XOAUTH2 PLAIN LOGIN",
     "",
     {100, 35'882'577, std::nullopt},
     false},
    {"microsoft365",
     "smtp.office365.com",
     587,
     TlsChoice::kStartTls,
     "XOAUTH2 LOGIN",
     "",
     {500, 35 * kMebibyte, 3},
     false},
    {"outlook",
     "smtp-mail.outlook.com",
     587,
     TlsChoice::kStartTls,
     "XOAUTH2 LOGIN",
     "",
     {std::nullopt, std::nullopt, std::nullopt},
     false},
    {"fastmail",
     "smtp.fastmail.com",
     465,
     TlsChoice::kTls,
     "PLAIN LOGIN",
     "",
     {std::nullopt, std::nullopt, std::nullopt},
     false},
    {"icloud",
     "smtp.mail.me.com",
     587,
     TlsChoice::kStartTls,
     "PLAIN LOGIN",
     "",
     {500, std::nullopt, std::nullopt},
     false},
    {"yahoo",
     "smtp.mail.yahoo.com",
     465,
     TlsChoice::kTls,
     "PLAIN LOGIN XOAUTH2",
     "",
     {100, std::nullopt, std::nullopt},
     false},
    {"ses",
     "email-smtp.%s.amazonaws.com",
     587,
     TlsChoice::kStartTls,
     "LOGIN PLAIN",
     "",
     {50, 40 * kMebibyte, std::nullopt},
     true},
    // SendGrid takes the API key as the password of the fixed user "apikey".
    {"sendgrid",
     "smtp.sendgrid.net",
     587,
     TlsChoice::kStartTls,
     "LOGIN PLAIN",
     "apikey",
     {std::nullopt, std::nullopt, std::nullopt},
     false},
    {"mailgun",
     "smtp.mailgun.org",
     587,
     TlsChoice::kStartTls,
     "PLAIN LOGIN",
     "",
     {std::nullopt, std::nullopt, std::nullopt},
     false},
};

// Groups profiles that share advice rows, so one row serves "microsoft365" and "outlook" alike.
enum class Family { kMicrosoft, kGoogle };

// One advice row. A zero code, an empty enhanced status or kOther acts as a wildcard for that
// field.
struct AdviceRow {
  Family family;
  int code;                   // 0: any
  std::string_view enhanced;  // "": any
  CredentialUse use;          // kOther: any
  std::string_view advice;
};

// Scanned top to bottom and the first match wins. Enhanced statuses compare as whole strings, so
// "5.7.3" does not match a reply of "5.7.30".
constexpr AdviceRow kAdvice[] = {
    {Family::kMicrosoft, 0, "5.7.139", CredentialUse::kOther, msg::kAdviceBasicAuthDisabled},
    {Family::kMicrosoft, 0, "5.7.30", CredentialUse::kOther, msg::kAdviceBasicAuthDisabled},
    {Family::kMicrosoft, 0, "5.7.3", CredentialUse::kToken, msg::kAdviceTokenScope},
    {Family::kMicrosoft, 432, "4.3.2", CredentialUse::kOther, msg::kAdviceTooManyConnections},
    {Family::kGoogle, 534, "5.7.9", CredentialUse::kOther, msg::kAdviceAppPassword},
    {Family::kGoogle, 454, "4.7.0", CredentialUse::kOther, msg::kAdviceTooManyLogins},
};

// Any profile outside these three names has no family, and ProviderAdvice then returns "" at once.
std::optional<Family> FamilyOf(std::string_view profile) {
  if (profile == "microsoft365" || profile == "outlook") return Family::kMicrosoft;
  if (profile == "gmail") return Family::kGoogle;
  return std::nullopt;
}

}  // namespace

std::span<const ProviderProfile> ProviderProfiles() {
  return kProfiles;
}

// A linear scan with an exact, case-sensitive comparison, so "Gmail" finds nothing.
const ProviderProfile* FindProfile(std::string_view name) {
  for (const ProviderProfile& profile : kProfiles) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

// Joined in table order, for example "gmail, microsoft365, outlook, …".
std::string KnownProfileNames() {
  std::string names;
  for (const ProviderProfile& profile : kProfiles) {
    if (!names.empty()) names += ", ";
    names += profile.name;
  }
  return names;
}

// Every value set here carries the same profile origin. Optional fields stay unset when the
// profile documents nothing for them.
AccountSettings ProfileSettings(const ProviderProfile& profile, std::string_view region) {
  Origin origin;
  origin.kind = OriginKind::kProfile;
  origin.profile = profile.name;
  AccountSettings settings;
  settings.host = {FormatText(profile.host, {region}), origin};
  settings.port = {profile.port, origin};
  settings.tls = {profile.tls, origin};
  std::vector<std::string> mechanisms;
  // Splits the blank-separated list in order: "XOAUTH2 PLAIN LOGIN" becomes three entries with
  // XOAUTH2 first.
  std::istringstream words{std::string(profile.mechanisms)};
  for (std::string word; words >> word;) mechanisms.push_back(word);
  settings.auth = {mechanisms, origin};
  // Only a profile with a fixed user, such as sendgrid's "apikey", sets the user.
  if (!profile.user.empty()) settings.user = {std::string(profile.user), origin};
  // Each limit is copied only when present. Gmail sets recipients and message size but leaves
  // connections unset.
  if (profile.limits.recipients) settings.maxRecipients = {*profile.limits.recipients, origin};
  if (profile.limits.messageBytes) settings.maxMessageSize = {*profile.limits.messageBytes, origin};
  if (profile.limits.connections) settings.maxConnections = {*profile.limits.connections, origin};
  return settings;
}

std::string_view ProviderAdvice(std::string_view profile, int code, std::string_view enhanced,
                                CredentialUse use) {
  const std::optional<Family> family = FamilyOf(profile);
  if (!family) return {};
  for (const AdviceRow& row : kAdvice) {
    if (row.family != *family || (row.code != 0 && row.code != code)) continue;
    if (!row.enhanced.empty() && row.enhanced != enhanced) continue;
    // A kToken row matches only token replies, while a kOther row matches either kind.
    if (row.use == CredentialUse::kToken && use != CredentialUse::kToken) continue;
    return row.advice;
  }
  return {};
}

}  // namespace quillo
