// SASL challenges: the text of a 334 line as a server sends it, either the
// input itself or the base64 of it (so that the JSON of OAuth errors is
// reached), and a failed AUTH's reply text. Properties: a challenge decodes
// only from canonical base64 (it encodes back to the trimmed text); it
// carries an error exactly when it decodes to a JSON object, whose status
// and scope fields the error holds; the answer to it is "*" unless an OAuth
// mechanism met an error; the reason for a failure is one printable line.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coders/base64_encoder.h"
#include "fuzz_check.h"
#include "smtp/sasl.h"
#include "util/json_fields.h"
#include "util/strings.h"

namespace quillo::fuzz {
namespace {

constexpr std::array kMechanisms = {SaslMechanism::kLogin, SaslMechanism::kPlain,
                                    SaslMechanism::kXOAuth2, SaslMechanism::kOAuthBearer};

std::string FieldOr(const std::map<std::string, std::string>& fields, const std::string& name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

void CheckChallenge(std::string_view text, const SaslChallenge& challenge) {
  if (challenge.decoded) {
    std::string again;
    Base64EncodeAppend(again, *challenge.decoded);
    Check(again == Trim(text), "a challenge decodes only from canonical base64", text);
    const auto fields = JsonTopLevelFields(*challenge.decoded);
    Check(challenge.error.has_value() == fields.has_value(),
          "an error exactly when the challenge is a JSON object", *challenge.decoded);
    if (fields) {
      Check(challenge.error->status == FieldOr(*fields, "status"), "the error's status field");
      Check(challenge.error->scope == FieldOr(*fields, "scope"), "the error's scope field");
    }
  } else {
    Check(!challenge.error, "no error without a decoded challenge");
  }
  for (SaslMechanism mechanism : kMechanisms) {
    const std::string_view answer = ChallengeAnswer(mechanism, challenge);
    const bool oauth =
        mechanism == SaslMechanism::kXOAuth2 || mechanism == SaslMechanism::kOAuthBearer;
    if (!challenge.error || !oauth) {
      Check(answer == "*", "any other challenge is cancelled", answer);
    } else {
      Check(answer == (mechanism == SaslMechanism::kXOAuth2 ? "" : "AQ=="),
            "an OAuth error challenge is answered so the server gives its final reply", answer);
    }
  }
}

void CheckReason(const std::string& reason) {
  Check(!reason.empty(), "a failure has a reason");
  for (unsigned char c : reason) {
    Check(c >= 0x20 && c != 0x7F, "the reason is one printable line", reason);
  }
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  FuzzedDataProvider data(bytes, size);
  const bool encode = data.ConsumeBool();
  const int code = data.ConsumeIntegralInRange(0, 999);
  const SaslMechanism mechanism = kMechanisms[data.ConsumeIntegralInRange<std::size_t>(0, 3)];
  std::vector<std::string> replyText;
  for (int i = data.ConsumeIntegralInRange(0, 3); i > 0; --i)
    replyText.push_back(data.ConsumeRandomLengthString(200));
  std::string text = data.ConsumeRemainingBytesAsString();
  if (encode) {
    std::string encoded;
    Base64EncodeAppend(encoded, text);
    text = std::move(encoded);
  }

  const SaslChallenge challenge = ReadChallenge(text);
  CheckChallenge(text, challenge);
  CheckReason(AuthFailureReason(code, replyText, mechanism, challenge.error));
  return 0;
}
