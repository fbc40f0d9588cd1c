/*
 * Renders a server check as plain text, one line per item: a label padded to a fixed column, then
 * a value. FormatServerReport fixes the order of the lines and adds the certificate lines only
 * under TLS, the extensions note only without EHLO, and REQUIRETLS only when the server offers it.
 * Every string taken from the report or the server passes through Printable before it is added.
 */
#include "app/check_report.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_texts.h"
#include "app/terminal.h"
#include "util/strings.h"

namespace quillo {
namespace {

// The width of the labels' column, colon and blank included.
constexpr std::size_t kLabelWidth = 13;

void AddLine(std::string& text, std::string_view label, std::string_view value) {
  std::string line(label);
  line += ':';
  // Pads to the column but always leaves at least one blank. "TLS:" (4 chars) becomes 13 chars,
  // while a 13-char label plus its colon becomes 15.
  line.resize(std::max(kLabelWidth, line.size() + 1), ' ');
  text += line;
  text += value;
  text += '\n';
}

std::string TlsValue(const ServerReport& report) {
  if (!report.tls) return std::string(app_text::kReportNoTls);
  const std::string_view how = report.encryption == TlsMode::kImplicit
                                   ? app_text::kReportImplicitTls
                                   : app_text::kReportAfterStartTls;
  return FormatText(app_text::kReportTlsValue,
                    {Printable(report.tls->version), Printable(report.tls->cipher), how});
}

std::string SizeValue(const Capabilities& capabilities) {
  const std::optional<std::string> size = capabilities.Parameters("SIZE");
  if (!size) return std::string(app_text::kReportSizeNotOffered);
  // Blanks around the announced value are stripped, so " 10240000 " reports 10240000.
  const std::string_view limit = StripBlanks(*size);
  // RFC 1870: no number, or 0, announces no fixed limit.
  if (limit.empty() || limit.find_first_not_of('0') == std::string_view::npos) {
    return std::string(app_text::kReportNoSizeLimit);
  }
  return FormatText(app_text::kReportSizeBytes, {Printable(limit)});
}

std::string AuthValue(const Capabilities& capabilities) {
  if (capabilities.AuthSchemes().empty()) return std::string(app_text::kReportNotOffered);
  std::string names;
  for (const std::string& scheme : capabilities.AuthSchemes()) {
    // Scheme names are joined with single blanks, in the order Capabilities gives them.
    if (!names.empty()) names += ' ';
    names += Printable(scheme);
  }
  return names;
}

std::string_view YesNo(bool yes) {
  return yes ? app_text::kReportYes : app_text::kReportNo;
}

std::string LoginValue(const ServerReport& report) {
  const std::string user = Printable(report.user);
  const std::string mechanism = Printable(report.mechanism);
  switch (report.login) {
    case LoginResult::kNotTried:
      // kNotTried leaves the switch to reach the not-tried text below. An unlisted value lands
      // there as well.
      break;
    case LoginResult::kAccepted:
      return FormatText(app_text::kReportLoginAccepted, {user, mechanism});
    case LoginResult::kRejected:
      return FormatText(app_text::kReportLoginRejected, {user, mechanism});
    case LoginResult::kNoMechanism:
      return FormatText(app_text::kReportLoginNoMechanism, {user});
    case LoginResult::kFailed:
      return FormatText(app_text::kReportLoginFailed, {user});
  }
  return std::string(app_text::kReportLoginNotTried);
}

}  // namespace

std::string FormatServerReport(const ServerReport& report) {
  const Capabilities& offered = report.capabilities;
  std::string text;
  AddLine(text, app_text::kReportServer,
          FormatText(app_text::kReportServerValue,
                     {Printable(report.host), std::to_string(report.port)}));
  AddLine(text, app_text::kReportTls, TlsValue(report));
  if (report.tls) {
    AddLine(text, app_text::kReportCertificate, Printable(report.tls->peerSubject));
    AddLine(text, app_text::kReportFingerprint, Printable(report.tls->fingerprint));
  }
  if (!report.ehlo) AddLine(text, app_text::kReportExtensions, app_text::kReportHeloOnly);
  AddLine(text, app_text::kReportSize, SizeValue(offered));
  AddLine(text, "AUTH", AuthValue(offered));
  // Each keyword serves both as the label and as the capability looked up, so its line reads yes
  // or no.
  for (std::string_view keyword : {"PIPELINING", "CHUNKING", "8BITMIME", "SMTPUTF8", "DSN"}) {
    AddLine(text, keyword, YesNo(offered.Has(keyword)));
  }
  AddLine(text, "STARTTLS",
          report.encryption == TlsMode::kStartTls ? app_text::kReportInUse
                                                  : YesNo(offered.Has("STARTTLS")));
  if (offered.Has("REQUIRETLS")) AddLine(text, "REQUIRETLS", app_text::kReportYes);
  AddLine(text, app_text::kReportLogin, LoginValue(report));
  return text;
}

}  // namespace quillo
