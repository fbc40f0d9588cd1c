// Envelope addresses from arbitrary typed text.
// Properties: Parse either refuses with EnvelopeAddressError or gives a path
// that is one SMTP path: "<" ... ">", no control character, no blank outside
// the quoted local part, exactly one "@" outside it; the path parses again to
// the same local part and domain and formats to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "smtp/envelope_address.h"
#include "util/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::string path;
  std::string local, domain;
  try {
    const EnvelopeAddress address = EnvelopeAddress::Parse(text);
    path = address.Path();
    local = address.LocalPart();
    domain = address.Domain();
  } catch (const EnvelopeAddressError& e) {
    Check(e.Position() <= text.size(), "a fault lies within the text");
    const std::string_view what = e.what();
    Check(what.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
          "an error message is one line", what);
    return 0;
  }
  Check(path.size() >= 5 && path.front() == '<' && path.back() == '>', "a path is <...>", path);
  bool quoted = false;
  int ats = 0;
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    Check(c >= 32 && c != 127, "no control character in a path", path);
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    Check(c != ' ' && c != '<' && c != '>', "no blank or angle outside quotes", path);
    if (c == '@') ++ats;
  }
  Check(!quoted && ats == 1, "one @ outside the quoted local part", path);
  const EnvelopeAddress again = EnvelopeAddress::Parse(path);
  Check(again.LocalPart() == local && again.Domain() == domain, "a path parses back", path);
  Check(again.Path() == path, "a path formats to itself", path);
  return 0;
}
