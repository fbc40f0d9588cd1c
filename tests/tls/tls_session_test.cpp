// TlsSession against an OpenSSL server in memory, with certificates made for
// this run: how the peer is checked, how failures read, how the session
// copes with input in pieces, how the peer's close is told, and that bulk
// data survives byte for byte.
#include "tls/tls_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "loopback_peers.h"
#include "memory_server.h"
#include "support/test_certificates.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::CertificateFiles;
using test::ConnectInMemory;
using test::MemoryServer;
using test::TestCertificates;

// A scratch directory holding files (a FIFO too) for the life of the object.
class ScratchDirectory {
 public:
  // mkdtemp fills in the X's of path_ in place; a failure is recorded as a test failure and not
  // thrown.
  ScratchDirectory() { EXPECT_NE(mkdtemp(path_), nullptr); }
  // Only the paths handed out by Name are removed, then the directory; any other file left in it
  // would make the rmdir fail.
  ~ScratchDirectory() {
    for (const std::string& file : files_) std::remove(file.c_str());
    rmdir(path_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The ofstream is a temporary closed at the end of its statement, so the file is complete before
  // the path is returned.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string file = Name(name);
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // Mode 0600; a failure to create the FIFO is recorded and the path is still returned.
  std::string Fifo(const std::string& name) {
    const std::string file = Name(name);
    EXPECT_EQ(mkfifo(file.c_str(), 0600), 0);
    return file;
  }

 private:
  // Each path is recorded for removal, even when creating the file later fails.
  std::string Name(const std::string& name) {
    files_.push_back(std::string(path_) + "/" + name);
    return files_.back();
  }
  // The template is 22 characters plus its terminator, well within the 32 bytes mkdtemp may
  // rewrite.
  char path_[32] = "/tmp/quillo-tls-XXXXXX";
  std::vector<std::string> files_;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class TlsSessionTest : public test::CertificateSuite {
 protected:
  // A connected client and server over memory.
  struct Pair {
    std::unique_ptr<MemoryServer> server;
    std::unique_ptr<TlsSession> client;
  };
  // A maxVersion of 0 leaves the server's default maximum; ConnectInMemory runs the whole
  // handshake between the two before returning.
  static Pair Connected(const CertificateFiles& files = Certs().Server(), int maxVersion = 0) {
    Pair pair{std::make_unique<MemoryServer>(files, maxVersion),
              std::make_unique<TlsSession>(TrustingTestCa("localhost"))};
    ConnectInMemory(*pair.client, *pair.server);
    return pair;
  }

  // The same seed always gives the same bytes, so two calls with one seed agree.
  static std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }

  // Everything the client can read now, and how the reading stopped.
  static std::string ReadAvailable(TlsSession& client, ReadStatus& stop) {
    // Reads in 8 KiB pieces until a read returns anything but kData; that status goes to stop, for
    // example kNeedInput when the input ran out or an end status.
    std::string text;
    char buffer[8192];
    for (;;) {
      const ReadResult result = client.Read(buffer, sizeof buffer);
      if (result.status != ReadStatus::kData) {
        stop = result.status;
        return text;
      }
      text.append(buffer, result.count);
    }
  }
};

// Each case: who the server claims to be, how the client checks it, and what
// must come of it.
TEST_F(TlsSessionTest, ChecksThePeerAsConfigured) {
  const auto& certs = Certs();
  const std::string serverPin = certs.Fingerprint("server");
  std::string lowerPinWithoutColons;
  // Turns the colon form into the other accepted spelling, for example "AB:CD" into "abcd".
  for (char c : serverPin) {
    if (c != ':') lowerPinWithoutColons += static_cast<char>(std::tolower(c));
  }
  // These helpers return setters, so each case holds how its settings are made and applies it to
  // fresh settings in the loop.
  const auto caFile = [](const std::string& file) {
    return [file](TlsSettings& s) { s.UseCaFile(file); };
  };
  const auto pin = [](const std::string& text) {
    return [text](TlsSettings& s) { s.UseFingerprint(CertificateFingerprint::Parse(text)); };
  };
  // The bundle read ahead and the file gone before the handshake: the
  // session loads the bytes it was given.
  ScratchDirectory scratch;
  const auto caBundleReadAhead = [&scratch](const std::string& bytes) {
    // Each bundle gets its own file, named by its byte count.
    const std::string file = scratch.File("bundle-" + std::to_string(bytes.size()), bytes);
    return [file](TlsSettings& s) {
      s.UseCaFile(file);
      // The file is read now, within 10 s, and then removed, so a later handshake can only use the
      // bytes loaded here.
      s.LoadCaFile(std::chrono::seconds(10));
      std::remove(file.c_str());
    };
  };
  const std::string ca = Contents(certs.CaFile());
  const std::string otherCa = Contents(certs.OtherCaFile());
  const auto systemStore = [](TlsSettings& s) { s.UseSystemStore(); };
  const auto noCheck = [](TlsSettings& s) { s.UseNoCheck(); };

  struct Case {
    std::string name;
    std::string host;
    CertificateFiles served;
    std::function<void(TlsSettings&)> check;
    std::optional<TlsFailure> failure;  // none: accepted
    std::string words;                  // in the message of a failure
  };
  const Case cases[] = {
      {"name, CA file", "localhost", certs.Server(), caFile(certs.CaFile()), {}, ""},
      {"IPv4 literal", "127.0.0.1", certs.Server(), caFile(certs.CaFile()), {}, ""},
      {"IPv6 literal", "::1", certs.Server(), caFile(certs.CaFile()), {}, ""},
      {"IPv6 literal in brackets", "[::1]", certs.Server(), caFile(certs.CaFile()), {}, ""},
      {"name in another case", "LocalHost", certs.Server(), caFile(certs.CaFile()), {}, ""},
      {"CA file read ahead, gone since",
       "localhost",
       certs.Server(),
       caBundleReadAhead(ca),
       {},
       ""},
      {"bundle of two CAs, read ahead",
       "localhost",
       certs.Server(),
       caBundleReadAhead(otherCa + ca),
       {},
       ""},
      {"bundle of the other CA, read ahead", "localhost", certs.Server(),
       caBundleReadAhead(otherCa), TlsFailure::kUnknownIssuer,
       "unable to get local issuer certificate"},
      {"test CA unknown to the system store", "localhost", certs.Server(), systemStore,
       TlsFailure::kUnknownIssuer, "unable to get local issuer certificate"},
      {"server of the other CA", "localhost", certs.OtherServer(), caFile(certs.CaFile()),
       TlsFailure::kUnknownIssuer, "unable to get local issuer certificate"},
      {"CA file of the other CA", "localhost", certs.Server(), caFile(certs.OtherCaFile()),
       TlsFailure::kUnknownIssuer, "unable to get local issuer certificate"},
      {"self-signed", "localhost", certs.Ca(), systemStore, TlsFailure::kUnknownIssuer,
       "self-signed certificate"},
      {"wrong name", "localhost", certs.WrongName(), caFile(certs.CaFile()),
       TlsFailure::kHostMismatch, "not valid for \"localhost\" (host name mismatch)"},
      {"name the certificate lacks", "mail.example", certs.Server(), caFile(certs.CaFile()),
       TlsFailure::kHostMismatch, "\"mail.example\""},
      {"no IPv4 entry", "127.0.0.1", certs.NoIp(), caFile(certs.CaFile()),
       TlsFailure::kHostMismatch, "\"127.0.0.1\""},
      {"no IPv6 entry", "::1", certs.NoIp(), caFile(certs.CaFile()), TlsFailure::kHostMismatch,
       "\"::1\""},
      {"IP not in the certificate", "127.0.0.2", certs.Server(), caFile(certs.CaFile()),
       TlsFailure::kHostMismatch, "\"127.0.0.2\""},
      {"expired", "localhost", certs.Expired(), caFile(certs.CaFile()),
       TlsFailure::kCertificateRejected, "certificate has expired"},
      {"pin, upper case with colons", "localhost", certs.Server(), pin(serverPin), {}, ""},
      {"pin, lower case without colons",
       "localhost",
       certs.Server(),
       pin(lowerPinWithoutColons),
       {},
       ""},
      {"pin, no host at all", "", certs.Server(), pin(serverPin), {}, ""},
      {"pin of a certificate from an unknown CA",
       "localhost",
       certs.OtherServer(),
       pin(certs.Fingerprint("other-server")),
       {},
       ""},
      {"pin of another certificate", "localhost", certs.OtherServer(), pin(serverPin),
       TlsFailure::kFingerprintMismatch,
       "fingerprint " + certs.Fingerprint("other-server") + ", not the expected " + serverPin},
      {"no check, unknown CA and wrong name", "mail.example", certs.OtherServer(), noCheck, {}, ""},
      {"no check, expired", "localhost", certs.Expired(), noCheck, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from settings for its host; the case's setter then chooses how the server
    // is checked.
    TlsSettings settings(c.host);
    c.check(settings);
    MemoryServer server(c.served);
    TlsSession client(settings);
    try {
      // ConnectInMemory throws TlsError when the handshake fails, which sends the case to the
      // catch below.
      ConnectInMemory(client, server);
      EXPECT_FALSE(c.failure.has_value()) << "accepted";
      EXPECT_TRUE(client.HandshakeDone());
      // The server must see a finished handshake and the data.
      ASSERT_EQ(client.Write("ping"), 4u);
      server.ReceiveFrom(client);
      EXPECT_TRUE(server.HandshakeFinished());
      EXPECT_EQ(server.Read(), "ping");
    } catch (const TlsError& e) {
      ASSERT_TRUE(c.failure.has_value()) << e.what();
      EXPECT_EQ(e.Failure(), *c.failure) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
      // Refused before any application data: the server never finishes.
      server.ReceiveFrom(client);
      server.Step();
      EXPECT_FALSE(server.HandshakeFinished());
      EXPECT_EQ(server.Read(), "");
      // The failure sticks.
      EXPECT_THROW(client.Handshake(), TlsError);
      EXPECT_THROW(client.Write("late"), TlsError);
    }
  }
}

TEST_F(TlsSessionTest, SettingsThatCannotWorkFailBeforeAnyByte) {
  ScratchDirectory scratch;
  // A FIFO nobody writes to, which a read would wait on forever.
  const std::string fifo = scratch.Fifo("ca.pem");
  struct Case {
    std::string name;
    std::function<void(TlsSettings&)> setUp;
    std::string words;
  };
  const Case cases[] = {
      {"missing CA file", [](TlsSettings& s) { s.UseCaFile("/nonexistent/ca.pem"); },
       "Cannot load the CA file \"/nonexistent/ca.pem\": No such file or directory"},
      {"CA file without certificates", [](TlsSettings& s) { s.UseCaFile(Certs().Server().key); },
       "Cannot load the CA file \"" + Certs().Server().key + "\""},
      {"chain check without host", [](TlsSettings& s) { s.SetHost(""); }, "No host name to check"},
      // Preparing never waits for a file.
      {"CA file a FIFO nobody writes to", [&fifo](TlsSettings& s) { s.UseCaFile(fifo); },
       "Cannot load the CA file \"" + fifo + "\": it could not be read within 0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsSettings settings("localhost");
    c.setUp(settings);
    TlsSession client(settings);
    try {
      // Prepare checks the settings and loads what they name before any byte is produced.
      client.Prepare();
      ADD_FAILURE() << "prepared";
    } catch (const TlsError& e) {
      EXPECT_EQ(e.Failure(), TlsFailure::kSettings);
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
    // After a failed Prepare the handshake throws too, and no ClientHello is queued.
    EXPECT_THROW(client.Handshake(), TlsError);
    EXPECT_TRUE(client.PendingOutput().empty());
  }
}

// The CA file as the program reads it before connecting: opening never
// waits, a FIFO must give all its bytes within the limit, and the bytes are
// bounded.
TEST(ReadCaFile, WithinItsLimitAndItsSize) {
  // 300 ms for each read; the check at the end of the loop allows three times that.
  constexpr auto kLimit = std::chrono::milliseconds(300);
  ScratchDirectory scratch;
  const std::string silent = scratch.Fifo("silent");
  const struct {
    std::string path;
    std::string reason;
  } failures[] = {
      {silent, "it could not be read within 1 s; is it a FIFO nobody writes to?"},
      {"/nonexistent/ca.pem", "No such file or directory"},
      {"/tmp", "Is a directory"},
      {"/dev/zero", "it is larger than 16777216 bytes"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    try {
      ReadCaFile(c.path, kLimit);
      ADD_FAILURE() << "read";
    } catch (const TlsError& e) {
      EXPECT_EQ(e.Failure(), TlsFailure::kSettings);
      EXPECT_EQ(std::string(e.what()), "Cannot load the CA file \"" + c.path + "\": " + c.reason);
    }
    // Each failure must come within 900 ms, whether it is a FIFO nobody writes to, a missing path,
    // a directory or an endless device.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * kLimit);
  }

  const std::string fed = scratch.Fifo("fed");
  // 100000 bytes, more than a default Linux pipe holds (65536 bytes), so the writer blocks until
  // the reader drains the FIFO and ReadCaFile must keep reading.
  const std::string bundle(100000, 'x');
  // The writer runs on its own thread because opening a FIFO for writing waits until there is a
  // reader.
  std::thread writer([&] {
    // Opening waits for the reader.
    const int fd = open(fed.c_str(), O_WRONLY);
    // If opening fails the thread just ends, so the join below still returns.
    if (fd < 0) return;
    EXPECT_EQ(write(fd, bundle.data(), bundle.size()), static_cast<ssize_t>(bundle.size()));
    close(fd);
  });
  std::string read;
  EXPECT_NO_THROW(read = ReadCaFile(fed, std::chrono::seconds(10)));
  // Should the read have failed before opening, the writer still gets a reader.
  const int unblock = open(fed.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  // Closed only after the join, so the writer has had its reader until the end.
  close(unblock);
  EXPECT_EQ(read, bundle);
}

TEST_F(TlsSessionTest, SendsSniForNamesOnly) {
  struct Case {
    std::string host;
    std::string sni;
  };
  const Case cases[] = {
      {"localhost", "localhost"},
      {"127.0.0.1", ""},
      {"::1", ""},
      {"[::1]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    MemoryServer server(Certs().Server());
    TlsSession client(TrustingTestCa(c.host));
    ConnectInMemory(client, server);
    // ServerName is what the server received as SNI; an empty string means none was sent, as for
    // the three address literals.
    EXPECT_EQ(server.ServerName(), c.sni);
  }
}

TEST_F(TlsSessionTest, ReportsVersionCipherAndPeer) {
  struct Case {
    int serverMax;
    std::string version;
  };
  // 0 leaves the server's maximum at its default, giving TLSv1.3; TLS1_2_VERSION caps it, giving
  // TLSv1.2.
  for (const Case& c : {Case{0, "TLSv1.3"}, Case{TLS1_2_VERSION, "TLSv1.2"}}) {
    SCOPED_TRACE(c.version);
    auto pair = Connected(Certs().Server(), c.serverMax);
    EXPECT_EQ(pair.client->Version(), c.version);
    EXPECT_FALSE(pair.client->Cipher().empty());
    EXPECT_EQ(pair.client->PeerSubject(), "CN=localhost");
    EXPECT_EQ(pair.client->PeerFingerprint(), Certs().Fingerprint("server"));
  }
  // Before any handshake the version and the peer's subject are empty strings rather than errors.
  TlsSession fresh(TrustingTestCa("localhost"));
  EXPECT_EQ(fresh.Version(), "");
  EXPECT_EQ(fresh.PeerSubject(), "");
}

TEST_F(TlsSessionTest, PlainTextAnswerIsToldApart) {
  struct Case {
    std::string answer;
    std::string shown;
  };
  const Case cases[] = {
      {"220 mail.example ESMTP Postfix\r\n", "\"220 mail.example ESMTP Postfix\""},
      {"2", "\"2\""},  // judged on the first byte, without waiting for more
      {"HTTP/1.1 400 Bad Request\r\n\r\n", "\"HTTP/1.1 400 Bad Request\""},
      {std::string("\x00\x01\xfe", 3), "\"\\x00\\x01\\xfe\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    TlsSession client(TrustingTestCa("localhost"));
    // The first Handshake queues the ClientHello and asks for input.
    ASSERT_EQ(client.Handshake(), HandshakeStatus::kNeedInput);
    EXPECT_FALSE(client.PendingOutput().empty());  // the ClientHello
    // The ClientHello is dropped as if it had been sent, so only the answer fed next matters.
    client.ConsumeOutput(client.PendingOutput().size());
    client.Feed(c.answer);
    try {
      client.Handshake();
      ADD_FAILURE() << "handshake went on";
    } catch (const TlsError& e) {
      EXPECT_EQ(e.Failure(), TlsFailure::kPlainTextPeer);
      EXPECT_NE(
          std::string(e.what()).find("answered in plain text where TLS was expected: " + c.shown),
          std::string::npos)
          << e.what();
    }
  }
}

// A server below TLS 1.2 either answers with a ServerHello of its version
// (older stacks) or refuses the ClientHello with an alert.
TEST_F(TlsSessionTest, ServerBelowTls12IsRefusedNamingItsVersion) {
  // minor is the only byte that varies; the lengths are single bytes taken from sizes: the body is
  // 2 + 32 + 4 = 38 bytes, the handshake 4 + 38 = 42 and the whole record 5 + 42 = 47, so each
  // part must stay under 256 bytes.
  const auto serverHello = [](char minor) {
    // Version, random, empty session id, a cipher suite, no compression.
    std::string body = std::string("\x03", 1) + minor + std::string(32, '\x5a') +
                       std::string("\x00\xc0\x14\x00", 4);
    std::string handshake = std::string("\x02\x00\x00", 3) + static_cast<char>(body.size()) + body;
    return std::string("\x16\x03", 2) + minor + std::string(1, '\0') +
           static_cast<char>(handshake.size()) + handshake;
  };
  struct Case {
    std::string name;
    std::string answer;
    std::string words;
  };
  const Case cases[] = {
      {"ServerHello TLS 1.1", serverHello('\x02'), "offers only TLS 1.1;"},
      {"ServerHello TLS 1.0", serverHello('\x01'), "offers only TLS 1.0;"},
      {"protocol_version alert", std::string("\x15\x03\x03\x00\x02\x02\x46", 7),
       "offers only a TLS version older than 1.2;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsSession client(TrustingTestCa("localhost"));
    // The ClientHello is left pending here; only the fed answer is judged.
    ASSERT_EQ(client.Handshake(), HandshakeStatus::kNeedInput);
    client.Feed(c.answer);
    try {
      client.Handshake();
      ADD_FAILURE() << "handshake went on";
    } catch (const TlsError& e) {
      EXPECT_EQ(e.Failure(), TlsFailure::kProtocolVersion) << e.what();
      // The version named in the message comes from the bytes fed in, or is left unnamed for the
      // alert.
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
}

TEST_F(TlsSessionTest, PeerClosingDuringTheHandshakeIsAHandshakeFailure) {
  TlsSession client(TrustingTestCa("localhost"));
  MemoryServer server(Certs().Server());
  ASSERT_EQ(client.Handshake(), HandshakeStatus::kNeedInput);
  // The server receives the ClientHello and gets one step, which produces its whole first flight.
  server.ReceiveFrom(client);
  server.Step();
  const std::string flight = server.TakeOutput();
  // Only the first half of the flight is fed, so the handshake must still ask for more input.
  client.Feed(flight.substr(0, flight.size() / 2));
  ASSERT_EQ(client.Handshake(), HandshakeStatus::kNeedInput);
  // FeedEnd marks that the transport has ended, with the flight still unfinished.
  client.FeedEnd();
  try {
    client.Handshake();
    ADD_FAILURE() << "handshake went on";
  } catch (const TlsError& e) {
    EXPECT_EQ(e.Failure(), TlsFailure::kHandshake);
    EXPECT_STREQ(e.what(), "The server closed the connection during the TLS handshake.");
  }
}

// Input cut at every size, down to single bytes: records and the handshake
// come together from pieces.
TEST_F(TlsSessionTest, InputInPiecesOfAnySize) {
  // 40000 random bytes from seed 7.
  const std::string message = RandomBytes(40000, 7);  // three records
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{7},
                            std::size_t{1000}, std::size_t{16389}}) {
    SCOPED_TRACE(chunk);
    MemoryServer server(Certs().Server());
    TlsSession client(TrustingTestCa("localhost"));
    // ConnectInMemory passes the handshake bytes in pieces of chunk bytes as well.
    ConnectInMemory(client, server, chunk);
    server.Write(message);
    const std::string ciphertext = server.TakeOutput();
    std::string received;
    char buffer[3000];
    // Ciphertext goes in chunk bytes at a time; after each piece the loop reads until Read stops
    // returning data. With chunk 1, most pieces complete no record and give nothing.
    for (std::size_t at = 0; at < ciphertext.size(); at += chunk) {
      client.Feed(std::string_view(ciphertext).substr(at, chunk));
      // Each Read takes up to 3000 bytes, so one decrypted record can take several reads before
      // the status changes.
      for (ReadResult r; (r = client.Read(buffer, sizeof buffer)).status == ReadStatus::kData;) {
        received.append(buffer, r.count);
      }
    }
    EXPECT_EQ(received, message);
  }
}

TEST_F(TlsSessionTest, PendingPlaintextAndReadReadyFollowWholeRecords) {
  auto pair = Connected();
  TlsSession& client = *pair.client;
  EXPECT_EQ(client.PendingPlaintext(), 0u);
  EXPECT_FALSE(client.ReadReady());

  pair.server->Write("abc");
  pair.server->Write("defg");
  // Each Write became its own record, which is why only 3 bytes are pending once the first record
  // is complete.
  const std::string records = pair.server->TakeOutput();
  // Ten bytes are not a whole record, so nothing can be decrypted yet.
  client.Feed(records.substr(0, 10));  // a record header and a little more
  EXPECT_EQ(client.PendingPlaintext(), 0u);
  EXPECT_FALSE(client.ReadReady());
  client.Feed(records.substr(10));
  // Only the first record is decrypted; "defg" waits in the second until a read gets to it.
  EXPECT_EQ(client.PendingPlaintext(), 3u);  // the first record, decrypted
  EXPECT_TRUE(client.ReadReady());

  char buffer[2];
  // A 2-byte buffer takes "ab" and leaves 1 byte pending.
  ReadResult r = client.Read(buffer, sizeof buffer);
  EXPECT_EQ(r.status, ReadStatus::kData);
  EXPECT_EQ(std::string(buffer, r.count), "ab");
  EXPECT_EQ(client.PendingPlaintext(), 1u);
  ReadStatus stop;
  // The remaining "c" comes first, then "defg" from the second record, then the input has run out.
  EXPECT_EQ(ReadAvailable(client, stop), "cdefg");
  EXPECT_EQ(stop, ReadStatus::kNeedInput);
  EXPECT_FALSE(client.ReadReady());

  // The peer's close makes a read ready too, with nothing pending.
  pair.server->SendCloseNotify();
  client.Feed(pair.server->TakeOutput());
  // The close_notify alone makes ReadReady true, so a caller waiting on it will read and see the
  // end.
  EXPECT_TRUE(client.ReadReady());
  EXPECT_EQ(client.PendingPlaintext(), 0u);
  EXPECT_EQ(client.Read(buffer, sizeof buffer).status, ReadStatus::kCloseNotify);
}

TEST_F(TlsSessionTest, ThePeersCloseIsToldCleanOrNot) {
  struct Case {
    std::string name;
    bool closeNotify;  // the server sends close_notify before closing
    bool cutRecord;    // the last record arrives incomplete
    ReadStatus end;
    std::string text;
  };
  const Case cases[] = {
      {"close_notify", true, false, ReadStatus::kCloseNotify, "221 bye\r\n"},
      {"end without close_notify", false, false, ReadStatus::kEndWithoutClose, "221 bye\r\n"},
      {"end inside a record", false, true, ReadStatus::kEndWithoutClose, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = Connected();
    TlsSession& client = *pair.client;
    pair.server->Write("221 bye\r\n");
    if (c.closeNotify) pair.server->SendCloseNotify();
    std::string bytes = pair.server->TakeOutput();
    // Dropping the last byte leaves the final record incomplete, so its "221 bye" is never
    // decrypted and the text read is empty.
    if (c.cutRecord) bytes.pop_back();
    client.Feed(bytes);
    // FeedEnd marks the transport's end; with no close_notify the session reports
    // kEndWithoutClose.
    client.FeedEnd();
    ReadStatus stop;
    EXPECT_EQ(ReadAvailable(client, stop), c.text);
    EXPECT_EQ(stop, c.end);
    // Told again, not turned into a failure; nothing queued for a peer that is gone.
    char buffer[16];
    // A second Read gives the same status instead of throwing.
    EXPECT_EQ(client.Read(buffer, sizeof buffer).status, c.end);
    EXPECT_TRUE(client.ReadReady());
    EXPECT_TRUE(client.PendingOutput().empty());
  }
}

TEST_F(TlsSessionTest, CorruptRecordFailsAndTheFailureSticks) {
  auto pair = Connected();
  pair.server->Write("250 OK\r\n");
  std::string bytes = pair.server->TakeOutput();
  // Flipping one bit inside the last record makes its authentication fail when the client decrypts
  // it.
  bytes[bytes.size() - 3] ^= 0x40;
  pair.client->Feed(bytes);
  char buffer[64];
  try {
    pair.client->Read(buffer, sizeof buffer);
    ADD_FAILURE() << "read a corrupt record";
  } catch (const TlsError& e) {
    EXPECT_EQ(e.Failure(), TlsFailure::kProtocol);
    EXPECT_NE(std::string(e.what()).find("TLS error: "), std::string::npos) << e.what();
    // The message must carry a real reason rather than the fallback text.
    EXPECT_EQ(std::string(e.what()).find("no reason given"), std::string::npos) << e.what();
  }
  EXPECT_THROW(pair.client->Read(buffer, sizeof buffer), TlsError);
  EXPECT_THROW(pair.client->Write("x"), TlsError);
  // ReadReady stays true after the failure, so a caller waiting for input calls Read and meets the
  // error.
  EXPECT_TRUE(pair.client->ReadReady());
  // No close_notify after a failure.
  const auto before = pair.client->PendingOutput().size();
  pair.client->Shutdown();
  EXPECT_EQ(pair.client->PendingOutput().size(), before);
}

TEST_F(TlsSessionTest, ShutdownQueuesOneCloseNotify) {
  auto pair = Connected();
  pair.client->Shutdown();
  // Copied into a string, so it can be compared after the second Shutdown.
  const std::string closeNotify(pair.client->PendingOutput());
  EXPECT_FALSE(closeNotify.empty());
  // A second Shutdown queues nothing more; the pending output stays exactly the first
  // close_notify.
  pair.client->Shutdown();
  EXPECT_EQ(pair.client->PendingOutput(), closeNotify);
  pair.server->ReceiveFrom(*pair.client);
  // The server reads no application data, only the close.
  EXPECT_EQ(pair.server->Read(), "");
  EXPECT_TRUE(pair.server->SawCloseNotify());

  TlsSession unstarted(TrustingTestCa("localhost"));
  // A session that never started the handshake queues nothing on Shutdown.
  unstarted.Shutdown();
  EXPECT_TRUE(unstarted.PendingOutput().empty());
}

// OpenSSL keeps its errors in a per-thread queue: a stale entry must neither
// fail a session nor linger after one.
TEST_F(TlsSessionTest, OpenSslErrorQueueIsLeftEmpty) {
  // A stale error from unrelated OpenSSL use before each call.
  const auto stale = [] {
    // Opening a path that does not exist puts an error on this thread's queue; the ASSERT returns
    // only from the lambda if it does not.
    BIO_free(BIO_new_file("/nonexistent/quillo", "r"));
    ASSERT_NE(ERR_peek_error(), 0u);
  };
  stale();
  auto pair = Connected();
  // After the handshake the queue is empty, so the session neither tripped on the stale entry nor
  // left its own behind.
  EXPECT_EQ(ERR_peek_error(), 0u);
  stale();
  EXPECT_EQ(pair.client->Write("x"), 1u);
  EXPECT_EQ(ERR_peek_error(), 0u);
  pair.server->Write("still fine");
  pair.client->Feed(pair.server->TakeOutput());
  stale();
  // 10 is the length of "still fine", decrypted and held by the session.
  EXPECT_EQ(pair.client->PendingPlaintext(), 10u);
  EXPECT_EQ(ERR_peek_error(), 0u);
  stale();
  ReadStatus stop;
  EXPECT_EQ(ReadAvailable(*pair.client, stop), "still fine");
  EXPECT_EQ(stop, ReadStatus::kNeedInput);
  EXPECT_EQ(ERR_peek_error(), 0u);

  TlsSettings wrongCa("localhost");
  wrongCa.UseCaFile(Certs().OtherCaFile());
  MemoryServer server(Certs().Server());
  TlsSession failing(wrongCa);
  // A failing handshake must leave the queue empty too.
  EXPECT_THROW(ConnectInMemory(failing, server), TlsError);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TlsSessionTest, UseBeforeTheHandshakeIsRefused) {
  TlsSession client(TrustingTestCa("localhost"));
  char buffer[4];
  EXPECT_THROW(client.Write("MAIL"), TlsError);
  EXPECT_THROW(client.Read(buffer, sizeof buffer), TlsError);
  // Before the handshake ReadReady says no instead of throwing.
  EXPECT_FALSE(client.ReadReady());
  // The mistake does not break the session.
  MemoryServer server(Certs().Server());
  ConnectInMemory(client, server);
  // The same session, once connected, writes normally after the refused calls.
  EXPECT_EQ(client.Write("MAIL"), 4u);
}

// Megabytes each way: Write takes big pieces, holds back while the output
// backlog is full, and every byte arrives in order.
TEST_F(TlsSessionTest, LargeTransfersRoundTripExactly) {
  auto pair = Connected();
  TlsSession& client = *pair.client;
  // 5 MiB plus 123 bytes from seed 1, well past the output limit.
  const std::string upload = RandomBytes(5 * 1024 * 1024 + 123, 1);

  // Without draining, the backlog stops Write at the limit.
  std::size_t taken = client.Write(upload);
  // With nothing drained, the first Write takes exactly kOutputLimit bytes and refuses the rest.
  EXPECT_EQ(taken, TlsSession::kOutputLimit);
  EXPECT_EQ(client.Write(std::string_view(upload).substr(taken)), 0u);
  EXPECT_GE(client.PendingOutput().size(), TlsSession::kOutputLimit);

  std::string received;
  while (taken < upload.size()) {
    // Drain in uneven pieces, as a socket would take them.
    const std::string_view out = client.PendingOutput();
    // Drained 100000 bytes at a time, an amount unrelated to record sizes.
    const std::size_t sent = std::min<std::size_t>(out.size(), 100000);
    pair.server->Receive(out.substr(0, sent));
    // ConsumeOutput drops the bytes just handed to the server from the front of the pending
    // output.
    client.ConsumeOutput(sent);
    received += pair.server->Read();
    // As the backlog shrinks, Write takes more of the rest; the loop ends when the whole upload
    // has been taken.
    taken += client.Write(std::string_view(upload).substr(taken));
  }
  // The last queued output goes to the server, so the rest of the upload can be read.
  pair.server->ReceiveFrom(client);
  received += pair.server->Read();
  EXPECT_TRUE(received == upload) << "upload differs; sizes " << received.size() << " and "
                                  << upload.size();

  const std::string download = RandomBytes(3 * 1024 * 1024 + 77, 2);
  pair.server->Write(download);
  // The close_notify follows the download, so the last read ends with kCloseNotify.
  pair.server->SendCloseNotify();
  const std::string ciphertext = pair.server->TakeOutput();
  std::string got;
  ReadStatus stop = ReadStatus::kNeedInput;
  for (std::size_t at = 0; at < ciphertext.size(); at += 65536) {
    // Ciphertext is copied straight into the session's input space instead of going through Feed;
    // CommitInput then makes those count bytes input.
    std::span<char> space = client.InputSpace(65536);
    const std::size_t count = std::min<std::size_t>(65536, ciphertext.size() - at);
    std::copy_n(ciphertext.data() + at, count, space.data());
    client.CommitInput(count);
    // Reads after each commit; stop keeps the status of the last read, which must be kCloseNotify
    // once the last piece is in.
    got += ReadAvailable(client, stop);
  }
  EXPECT_TRUE(got == download) << "download differs; sizes " << got.size() << " and "
                               << download.size();
  EXPECT_EQ(stop, ReadStatus::kCloseNotify);
}

}  // namespace
}  // namespace quillo
