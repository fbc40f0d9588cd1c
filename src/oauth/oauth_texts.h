// The fixed texts of the OAuth client and of quillo-oauth. Like every text
// below the program they name no command-line option: quillo adds the
// command to run to the exit status that asks for a login.
#pragma once

#include <string_view>

namespace quillo::oauth_text {

// The placeholder is the refused endpoint URL.
inline constexpr std::string_view kInsecureEndpoint =
    "Refusing plain http for %s: only a loopback address may be reached without https.";
inline constexpr std::string_view kBadUrl = "\"%s\" is no http(s) URL.";
inline constexpr std::string_view kTransport = "The request to %s failed: %s.";
// %s is the endpoint, %d the limit in seconds.
inline constexpr std::string_view kTimedOut = "%s did not answer within %d seconds.";
// Filled with the endpoint and the HTTP status as text, e.g. "200" when a successful answer is no
// JSON object.
inline constexpr std::string_view kNotJson = "%s answered HTTP %d without the JSON expected.";
inline constexpr std::string_view kNoAccessToken = "%s answered without an access token.";
// Endpoint, error code, then nothing or " (description)", so a bare invalid_grant reads "...
// refused the request: invalid_grant."
inline constexpr std::string_view kRefused = "%s refused the request: %s%s.";
inline constexpr std::string_view kDiscoveryIncomplete =
    "The issuer's discovery document names no %s endpoint.";
// The first %s names the endpoint, the second the setting's middle word: {"authorization",
// "authorize"} gives oauth2_authorize_endpoint.
inline constexpr std::string_view kNoEndpoint =
    "No %s endpoint: set oauth2_issuer or oauth2_%s_endpoint.";
inline constexpr std::string_view kNoClientId =
    "No oauth2_client_id: register an application "
    "with the provider and give its client id.";
inline constexpr std::string_view kNoTenant =
    "The client credentials flow needs oauth2_tenant: the directory (tenant) id of the "
    "application, not \"common\" or \"organizations\".";
inline constexpr std::string_view kNoClientSecret =
    "The client credentials flow needs a client secret (oauth2_client_secret_command) or a "
    "certificate key (oauth2_client_certificate_key).";
inline constexpr std::string_view kKeyUnreadable =
    "Cannot read the private key in \"%s\" (PEM, RSA).";
inline constexpr std::string_view kCertificateUnreadable =
    "Cannot read the certificate in \"%s\" (PEM).";
inline constexpr std::string_view kDeviceExpired =
    "The device login was not completed before its code expired; run it again.";
inline constexpr std::string_view kStateMismatch =
    "The browser's answer does not carry the state of this login; nothing was accepted.";
inline constexpr std::string_view kNoCodeInAnswer = "The browser's answer carries no code.";
inline constexpr std::string_view kListenerFailed = "Cannot listen on loopback: %s.";
inline constexpr std::string_view kNoBrowserAnswer =
    "No answer from the browser within %d seconds.";
inline constexpr std::string_view kStoreUnreadable = "Cannot read the token store \"%s\": %s.";
inline constexpr std::string_view kStoreUnwritable = "Cannot write the token store \"%s\": %s.";
inline constexpr std::string_view kStoreMalformed = "The token store \"%s\" holds no token JSON.";
inline constexpr std::string_view kStoreOpen =
    "The token store \"%s\" can be read by others; make it 0600 (chmod 600).";
// Filled with the account name by Token and Status.
inline constexpr std::string_view kNotLoggedIn = "No OAuth login stored for account \"%s\".";
// Unlike the other texts it carries the program prefix itself, since RunOAuthProgram prints it
// without adding one.
inline constexpr std::string_view kRequestMalformed =
    "quillo-oauth: the request on standard input is no valid JSON request: %s.";

// Advice, after what failed.
inline constexpr std::string_view kAdviceLogin = "Log in to account \"%s\" again.";
// This and the next two texts are chosen by Advice from the AADSTS number before the error kind is
// looked at; kAdviceMfa also serves 50079.
inline constexpr std::string_view kAdviceConsent =
    "Consent is missing (AADSTS65001): an administrator must grant the application the "
    "SMTP.Send permission, or the user must consent at the next login.";
inline constexpr std::string_view kAdviceUnknownClient =
    "Unknown client id (AADSTS700016): check oauth2_client_id and oauth2_tenant against the "
    "application registered in Microsoft Entra.";
inline constexpr std::string_view kAdviceMfa =
    "Multi-factor authentication is required (AADSTS50076): log in with the device flow.";
// %s is the scope the server returned, as CheckAudience passes it.
inline constexpr std::string_view kAdviceAudience =
    "The token is for another API (%s): SMTP needs the scope "
    "https://outlook.office.com/SMTP.Send; set oauth2_scopes accordingly.";
inline constexpr std::string_view kAdviceDenied =
    "Access was denied: log in again and accept the requested permissions.";
inline constexpr std::string_view kAdviceHttps = "Use the https URL of the authorization server.";
inline constexpr std::string_view kAdviceRetry = "Check the network and try again.";

// What the login prints for the user.
inline constexpr std::string_view kDevicePrompt = "To log in, open %s and enter the code %s\n";
// This text and the device prompt end in a newline because Login writes them unchanged and then
// flushes.
inline constexpr std::string_view kBrowserPrompt =
    "To log in, open this address in a browser on this machine:\n%s\n";
inline constexpr std::string_view kBrowserDone =
    "Quillo received the answer; you may close this page.";
// Ends in a newline because Login writes it without adding one.
inline constexpr std::string_view kLoggedIn = "Logged in; the token is stored.\n";

}  // namespace quillo::oauth_text
