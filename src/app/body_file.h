// The body file of the command line: its bytes cut into message lines, held
// whole or read block by block while the message is sent; standard input and
// any other body that is not a regular file kept in an unlinked temporary
// file first, so that it can be read like one.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "message/body_scan.h"
#include "util/descriptor.h"
#include "util/line_list.h"
#include "util/stream.h"
#include "util/time_limit.h"

namespace quillo {

// Cuts text into lines: CR LF, a lone CR and a lone LF each end a line (LF CR
// is two ends); a NUL byte ends the text; a last line without terminator
// counts; a terminator at the very end adds no empty line. The lines keep
// pointing into the given buffer, which the list takes over.
LineList SplitBodyText(std::string bytes);

// Reads a whole file as bytes and cuts it into lines.
// Throws FileOpenError when the file cannot be opened or read.
LineList ReadBodyFile(const std::string& path);

// The size of one read of a body file opened with OpenBodyFile.
inline constexpr std::size_t kBodyFileBlockSize = 65536;

// Opens a body file to be read while the message is sent, so that memory does
// not grow with the file or its lines: the blocks hold the lines of
// SplitBodyText, the last line always ended, a line longer than blockSize in
// pieces (see LineSource). A regular file is read up to its size at open; a
// file that yields fewer bytes throws BodyFileChanged while it is read. Any
// other file (a FIFO, a device) is first read to its end into an unlinked
// temporary file, so that the session never waits on its writer; when nothing
// comes to read within firstDataLimit, BodyInputStalled is thrown. The first
// block is read here, so a file that cannot be opened or read throws
// InputFileError (a FileOpenError with the path and the errno) before any
// connection; a later read failure throws it too. When scan is given, the
// body is scanned before its first block is read: a regular file with
// ScanRegularFile, any other while it is kept.
std::unique_ptr<LineSource> OpenBodyFile(const std::string& path,
                                         std::size_t blockSize = kBodyFileBlockSize,
                                         TimeLimit firstDataLimit = kNoTimeLimit,
                                         std::optional<BodyScanResult>* scan = nullptr);

// The scan of the first size bytes of the regular file fd (up to a NUL byte,
// which ends the text), read in blocks straight into the scan, without
// cutting them into lines first; memory stays the same whatever the file's
// size. A file that yields fewer bytes throws BodyFileChanged, a failed read
// InputFileError naming path.
BodyScanResult ScanRegularFile(int fd, uint64_t size, std::string_view path,
                               std::size_t blockSize = kBodyFileBlockSize);

// $TMPDIR, else /tmp.
std::string TemporaryFolder();

// Copies everything source yields, up to its end, into a new file in folder
// that has no name (O_TMPFILE, else mkstemp and unlink at once) and returns
// it positioned at its start. Throws InputFileError: kStandardInput when
// source cannot be read, kSpool when the file cannot be made or written.
// With NulByte::kKept every byte is copied; with kEndsText a NUL ends the
// copy. Every byte kept is fed to scan when one is given.
enum class NulByte { kEndsText, kKept };
Descriptor SpoolToUnlinkedFile(int source, const std::string& folder,
                               NulByte nul = NulByte::kEndsText, BodyScan* scan = nullptr);

// The body the BODYFILE argument names, as OpenBodyFile opens it; "-" is
// standard input (the descriptor given), read to its end and kept with
// SpoolToUnlinkedFile before anything else happens. When spooledScan is
// given, the body's scan goes there: standard input is scanned as it is
// kept, a file as OpenBodyFile scans it.
std::unique_ptr<LineSource> OpenBodyInput(const std::string& bodyFile, int standardInput,
                                          std::size_t blockSize = kBodyFileBlockSize,
                                          TimeLimit firstDataLimit = kNoTimeLimit,
                                          std::optional<BodyScanResult>* spooledScan = nullptr);

// The file of a ready-made message (--raw) for reading from its start, every
// byte kept (a NUL included, for the message's check to refuse): a regular
// file as it is; "-" (standardInput) and any other file read to its end into
// an unlinked temporary file first. Throws InputFileError.
std::unique_ptr<Stream> OpenRawInput(const std::string& path, int standardInput);

}  // namespace quillo
