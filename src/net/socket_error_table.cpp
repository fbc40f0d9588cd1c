/*
 * Translates platform failure codes into Windows Sockets error numbers, and those numbers into
 * texts, through one static table that every lookup scans linearly in row order.
 * SocketErrorFromErrno and SocketErrorFromResolver each search one pair of code columns and return
 * the number of the first row holding the code. When no row holds it, they fall back to
 * kWsaSystemCallFailure or kWsaNoRecovery. SocketErrorText searches by number, and
 * SocketErrorMessage combines the number with that text. Since 0 fills every unused slot, a lookup
 * of code 0 never matches a row.
 */
#include "net/socket_error_table.h"

#include <netdb.h>

#include <array>
#include <cerrno>

#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

// One row per Windows Sockets number: its text and the native codes that mean
// the same condition. A code of 0 marks an unused slot.
struct ErrorRow {
  // No number appears in two rows, so SocketErrorText finds at most one text for any number.
  int number;
  // Empty for the last three rows, so SocketErrorText returns the same empty view for them as for
  // a number with no row.
  std::string_view text;
  // Lookups stop at the first row holding a value. EWOULDBLOCK and EAGAIN share one row, so both
  // give 10035 whether or not the platform defines them as the same value.
  std::array<int, 2> errnos;
  // getaddrinfo results; EAI_SYSTEM has no row because SocketErrorFromResolver sends it to the
  // errno lookup before scanning these slots.
  std::array<int, 2> resolverCodes;
};

// The rows from 11001 on have both errno slots 0, so SocketErrorFromErrno can never return a
// resolver number.
constexpr ErrorRow kErrorTable[] = {
    {10004, "Interrupted system call.", {EINTR, 0}, {0, 0}},
    {10009, "Bad file number.", {EBADF, 0}, {0, 0}},
    {10013, "Access denied.", {EACCES, EPERM}, {0, 0}},
    {10014, "Bad address.", {EFAULT, 0}, {0, 0}},
    {10022, "Invalid argument.", {EINVAL, 0}, {EAI_BADFLAGS, 0}},
    {10024, "Too many open files.", {EMFILE, ENFILE}, {0, 0}},
    {10035, "Operation would block. ", {EWOULDBLOCK, EAGAIN}, {0, 0}},
    {10036, "Operation now in progress.", {EINPROGRESS, 0}, {0, 0}},
    {10037, "Operation already in progress.", {EALREADY, 0}, {0, 0}},
    {10038, "Socket operation on non-socket.", {ENOTSOCK, 0}, {0, 0}},
    {10039, "Destination address required.", {EDESTADDRREQ, 0}, {0, 0}},
    {10040, "Message too long.", {EMSGSIZE, 0}, {0, 0}},
    {10041, "Protocol wrong type for socket.", {EPROTOTYPE, 0}, {0, 0}},
    {10042, "Bad protocol option.", {ENOPROTOOPT, 0}, {0, 0}},
    {10043, "Protocol not supported.", {EPROTONOSUPPORT, 0}, {0, 0}},
    {10044, "Socket type not supported.", {ESOCKTNOSUPPORT, 0}, {EAI_SOCKTYPE, 0}},
    {10045, "Operation not supported on socket.", {EOPNOTSUPP, 0}, {0, 0}},
    {10046, "Protocol family not supported.", {EPFNOSUPPORT, 0}, {0, 0}},
    {10047, "Address family not supported by protocol family.", {EAFNOSUPPORT, 0}, {EAI_FAMILY, 0}},
    {10048, "Address already in use.", {EADDRINUSE, 0}, {0, 0}},
    {10049, "Cannot assign requested address.", {EADDRNOTAVAIL, 0}, {0, 0}},
    {10050, "Network is down.", {ENETDOWN, 0}, {0, 0}},
    {10051, "Network is unreachable.", {ENETUNREACH, 0}, {0, 0}},
    {10052, "Net dropped connection or reset.", {ENETRESET, 0}, {0, 0}},
    {10053, "Software caused connection abort.", {ECONNABORTED, 0}, {0, 0}},
    {10054, "Connection reset by peer.", {ECONNRESET, 0}, {0, 0}},
    {10055, "No buffer space available.", {ENOBUFS, ENOMEM}, {EAI_MEMORY, 0}},
    {10056, "Socket is already connected.", {EISCONN, 0}, {0, 0}},
    {10057, "Socket is not connected.", {ENOTCONN, 0}, {0, 0}},
    {10058, "Cannot send or receive after socket is closed.", {EPIPE, ESHUTDOWN}, {0, 0}},
    {10059, "Too many references, cannot splice.", {ETOOMANYREFS, 0}, {0, 0}},
    {10060, "Connection timed out.", {ETIMEDOUT, 0}, {0, 0}},
    {10061, "Connection refused.", {ECONNREFUSED, 0}, {0, 0}},
    {10062, "Too many levels of symbolic links.", {ELOOP, 0}, {0, 0}},
    {10063, "File name too long.", {ENAMETOOLONG, 0}, {0, 0}},
    {10064, "Host is down.", {EHOSTDOWN, 0}, {0, 0}},
    {10065, "No route to host.", {EHOSTUNREACH, 0}, {0, 0}},
    {10066, "Directory not empty", {ENOTEMPTY, 0}, {0, 0}},
    {11001, "Host not found.", {0, 0}, {EAI_NONAME, 0}},
    {11002, "", {0, 0}, {EAI_AGAIN, 0}},
    {11003, "", {0, 0}, {EAI_FAIL, 0}},
    // A name that exists but has no address record.
    {11004, "", {0, 0}, {EAI_NODATA, EAI_ADDRFAMILY}},
};

// Zero is refused first because it fills the unused slots; without the check, a lookup of 0 would
// match the first row with a spare slot, 10004.
bool Holds(const std::array<int, 2>& codes, int code) {
  return code != 0 && (codes[0] == code || codes[1] == code);
}

}  // namespace

// For example, ECONNREFUSED reaches the row for 10061, while an errno held by no row falls through
// to the default below.
int SocketErrorFromErrno(int errnoValue) {
  for (const ErrorRow& row : kErrorTable) {
    if (Holds(row.errnos, errnoValue)) return row.number;
  }
  return kWsaSystemCallFailure;
}

int SocketErrorFromResolver(int resolverCode, int errnoValue) {
  // EAI_SYSTEM says the real cause is in errno, so the errno lookup decides, kWsaSystemCallFailure
  // fallback included.
  if (resolverCode == EAI_SYSTEM) return SocketErrorFromErrno(errnoValue);
  for (const ErrorRow& row : kErrorTable) {
    if (Holds(row.resolverCodes, resolverCode)) return row.number;
  }
  // Resolver codes held by no row, such as EAI_SERVICE, all end up as this one number.
  return kWsaNoRecovery;
}

std::string_view SocketErrorText(int number) {
  for (const ErrorRow& row : kErrorTable) {
    if (row.number == number) return row.text;
  }
  // An empty view also comes back for numbers that have no row at all.
  return {};
}

std::string SocketErrorMessage(int number) {
  // The decimal number and the row text go to FormatText in that order; the text may be empty.
  return FormatText(msg::kSocketError, {std::to_string(number), SocketErrorText(number)});
}

}  // namespace quillo
