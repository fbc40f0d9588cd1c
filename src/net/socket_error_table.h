// The one translation from the platform's failure codes (errno values and
// resolver results) to Windows Sockets error numbers, and from those numbers
// to the texts that SocketError messages carry.
#pragma once

#include <string>
#include <string_view>

namespace quillo {

// Windows Sockets numbers that callers act on by name.
inline constexpr int kWsaBadFile = 10009;
inline constexpr int kWsaInvalidArgument = 10022;
inline constexpr int kWsaWouldBlock = 10035;
inline constexpr int kWsaNotSocket = 10038;
inline constexpr int kWsaAddressInUse = 10048;
inline constexpr int kWsaConnectionAborted = 10053;
inline constexpr int kWsaConnectionReset = 10054;
inline constexpr int kWsaShutdown = 10058;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnectionRefused = 10061;
inline constexpr int kWsaSystemCallFailure = 10107;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;

// The socket error number of an errno value; an errno without a counterpart
// gives kWsaSystemCallFailure.
int SocketErrorFromErrno(int errnoValue);

// The socket error number of a getaddrinfo result; errnoValue is consulted for
// EAI_SYSTEM only.
int SocketErrorFromResolver(int resolverCode, int errnoValue);

// The fixed text of a socket error number; empty for numbers without one.
std::string_view SocketErrorText(int number);

// The complete SocketError message: "Socket Error # <number>\r\n<text>".
std::string SocketErrorMessage(int number);

}  // namespace quillo
