// Message-ID values: "<unique@domain>", unique from the time and random bits
// of the system, domain from the sender's address or the host name.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillo {

// The domain taken when neither the sender nor the host name gives one.
inline constexpr std::string_view kFallbackMessageIdDomain = "localhost.localdomain";

// Random bytes in a Message-ID: 120 bits, 24 base32 characters.
inline constexpr std::size_t kMessageIdRandomBytes = 15;

// Whether text is a dot-atom: atoms of letters, digits and !#$%&'*+-/=?^_`{|}~
// joined by single dots.
bool IsDotAtom(std::string_view text);
// Whether text can stand right of the "@" of a Message-ID: a dot-atom, or a
// literal "[...]" of printable characters other than "[", "]" and "\".
bool IsMessageIdDomain(std::string_view text);

// The part of address after its last "@" when that can stand in a Message-ID;
// else hostName when that can; else kFallbackMessageIdDomain.
std::string ChooseMessageIdDomain(std::string_view address, std::string_view hostName);
// The same with the local host name.
std::string ChooseMessageIdDomain(std::string_view address);
// The local host name, "" when the system gives none.
std::string LocalHostName();

// "<time.random@domain>": the time in microseconds since 1970 in base 36, the
// random bytes in base32 (lower case); domain as given.
std::string FormatMessageId(std::chrono::system_clock::time_point time,
                            const std::array<unsigned char, kMessageIdRandomBytes>& random,
                            std::string_view domain);
// A new Message-ID for domain (which should pass IsMessageIdDomain) from the
// clock and getrandom. Throws RandomSourceError when the system gives no
// random bytes.
std::string MakeMessageId(std::string_view domain);

}  // namespace quillo
