// Fixtures of the authentication tests: the credentials, every form in which
// they can leak, and a transcript that keeps what it was shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "coders/base64_encoder.h"
#include "net/reply.h"
#include "smtp/transcript.h"

namespace quillo {

inline constexpr std::string_view kAuthPassword = "s3cret-Pa55";
inline constexpr std::string_view kAuthToken = "ya29.T0ken-value";

inline std::string Base64(std::string_view bytes) {
  return EncodeOnce<Base64Encoder>(bytes);
}

// The base64 responses, written out here rather than taken from the library.
inline std::string PlainBase64(std::string_view user, std::string_view password = kAuthPassword) {
  return Base64(std::string(1, '\0') + std::string(user) + std::string(1, '\0') +
                std::string(password));
}
inline std::string XOAuth2Base64(std::string_view user) {
  return Base64("user=" + std::string(user) + "\x01" + "auth=Bearer " + std::string(kAuthToken) +
                "\x01\x01");
}
inline std::string OAuthBearerBase64(std::string_view user, std::string_view host, int port) {
  return Base64("n,a=" + std::string(user) + ",\x01host=" + std::string(host) +
                "\x01port=" + std::to_string(port) + "\x01" + "auth=Bearer " +
                std::string(kAuthToken) + "\x01\x01");
}

// Every form of the secrets an exchange for user can put on the wire.
inline std::vector<std::string> SecretForms(std::string_view user, std::string_view host,
                                            int port) {
  return {std::string(kAuthPassword),
          std::string(kAuthToken),
          Base64(kAuthPassword),
          Base64(kAuthToken),
          PlainBase64(user),
          XOAuth2Base64(user),
          OAuthBearerBase64(user, host, port)};
}

// The first secret form found in text; empty when none is.
inline std::string FindSecret(std::string_view text, const std::vector<std::string>& forms) {
  for (const std::string& form : forms) {
    if (text.find(form) != std::string_view::npos) return form;
  }
  return {};
}

// Keeps the command lines and reply lines the transcript was shown.
class RecordingTranscript : public TranscriptObserver {
 public:
  void OnCommand(std::string_view line) override { commands.emplace_back(line); }
  void OnReply(const Reply& reply) override {
    for (const std::string& line : reply.Text()) replies.push_back(reply.TextCode() + " " + line);
  }
  void OnMessage(uint64_t) override {}

  // The commands after RSET up to MAIL FROM or QUIT: the authentication.
  std::vector<std::string> AuthCommands() const {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : commands) {
      if (line == "RSET") {
        inside = true;
      } else if (line.starts_with("MAIL FROM:") || line == "QUIT") {
        inside = false;
      } else if (inside) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  std::vector<std::string> commands;
  std::vector<std::string> replies;
};

}  // namespace quillo
