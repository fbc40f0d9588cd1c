// The configuration file through the quillo program: a table of files with
// the settings --show-config reports (precedence, where the file is looked
// for, selection by match_from, every refusal with its file, line and key,
// the rule for a password in the file); sends with an account through a
// scripted server; provider limits that refuse before any connection; the
// advice a provider's reply gets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "coders/base64_encoder.h"
#include "program_runner.h"
#include "support/scripted_peer.h"

namespace quillo {
namespace {

using test::Expect;
using test::ExpectAnyLine;
using test::ExpectLinesUntil;
using test::Outcome;
using test::PeerStep;
using test::RunQuillo;
using test::RunSettings;
using test::ScriptedPeer;
using test::Send;
using test::SendLine;

// A folder of files for one case, removed with the object.
class TempFolder {
 public:
  // mkdtemp replaces the XXXXXX in place and creates the folder, so it needs a writable buffer,
  // which std::string::data() gives since C++17.
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillo-config-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    // Errors go into ignored so a failed removal cannot throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so exactly one object removes the folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes a file under the folder, its folders made first.
  std::string Write(const std::string& name, std::string_view text, mode_t mode = 0600) const {
    // name may hold subfolders, such as "xdg/quillo/config.toml", which are made before the file
    // is written.
    const std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // chmod runs.
    std::ofstream(file, std::ios::binary) << text;
    // chmod sets the mode exactly, regardless of the umask, which the rows with 0644 and 0640
    // files rely on.
    chmod(file.c_str(), mode);
    // The full path is returned for use as a --config or QUILLO_CONFIG value.
    return file.string();
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Every "{dir}" in text replaced by dir.
std::string Expand(std::string text, const std::string& dir) {
  // 5 is the length of "{dir}"; each search starts again from the front, so any number of
  // placeholders are replaced.
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// The environment of a case: no file found unless the case puts one there.
std::vector<std::string> Isolated(const std::string& dir, std::vector<std::string> extra) {
  std::vector<std::string> environment;
  // The row's own entries come first, with "{dir}" expanded.
  for (std::string& entry : extra) environment.push_back(Expand(entry, dir));
  // HOME and XDG_CONFIG_HOME point inside the case folder, where nothing exists until a row writes
  // it, so a configuration under the real home folder is not picked up.
  environment.insert(environment.end(),
                     {"XDG_CONFIG_HOME=" + dir + "/xdg", "HOME=" + dir + "/home"});
  return environment;
}

struct File {
  std::string name;  // under the case's folder
  std::string text;
  // 0600 by default, so a password in the file is accepted unless a row sets a looser mode.
  mode_t mode = 0600;
};

// With exitCode 0, lines are compared with standard output; otherwise with standard error.
struct ShowCase {
  const char* name;
  std::vector<File> files;
  std::vector<std::string> args;  // "{dir}": the case's folder
  std::vector<std::string> environment;
  int exitCode;
  // Lines of standard output, or the one line of standard error, each
  // exactly ("{dir}" expanded).
  std::vector<std::string> lines;
};

const std::string kLayers =
    "default_account = \"work\"\n"              // 1
    "[defaults]\n"                              // 2
    "timeout = 60\n"                            // 3
    "helo = \"defaults.example\"\n"             // 4
    "[account.work]\n"                          // 5
    "provider = \"gmail\"\n"                    // 6
    "port = 2525\n"                             // 7
    "helo = \"work.example\"\n"                 // 8
    "user = \"ann@example.org\"\n"              // 9
    "password_command = \"echo topsecret\"\n";  // 10

// Accounts whose names sort otherwise than the file has them.
const std::string kMatching =
    "default_account = \"alpha\"\n"                         // 1
    "[account.zeta]\n"                                      // 2
    "host = \"zeta.example\"\n"                             // 3
    "match_from = [\"*@lists.example.org\"]\n"              // 4
    "[account.beta]\n"                                      // 5
    "host = \"beta.example\"\n"                             // 6
    "match_from = [\"news@*\", \"*@LISTS.example.org\"]\n"  // 7
    "[account.alpha]\n"                                     // 8
    "host = \"alpha.example\"\n";                           // 9

// Rows come in groups. The first show how layers combine: the command line and the environment
// over the account, the account over [defaults] and the provider profile, and those over built-in
// values. Each printed line names its source. Later groups show how match_from picks an account
// and where the file is found. The refusals each exit with 1 and print one line of standard error
// naming the file, line and key.
TEST(AccountProgram, ShowConfigOfConfigurationFiles) {
  // A fingerprint of 64 "a" digits, as --show-config writes it.
  std::string pinned = "AA";
  // One group plus 31 more gives 32 colon-separated pairs for 64 digits; the row passes 64
  // lower-case 'a' and expects this upper-case form.
  for (int i = 1; i < 32; ++i) pinned += ":AA";
  // A row is its name, files to write, arguments, extra environment, exit code and expected lines.
  // In the second row, QUILLO_TIMEOUT=7 beats the timeout of 60 from [defaults]. QUILLO_PASSWORD
  // replaces password_command as the secret's source, and only that source is shown, never the
  // value.
  const ShowCase cases[] = {
      {"each value from the strongest place that sets it",
       {{"c.toml", kLayers}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       0,
       {"# file: {dir}/c.toml", "# account: work (chosen by default_account)",
        "provider = \"gmail\"  # {dir}/c.toml:6", "host = \"smtp.gmail.com\"  # profile gmail",
        "port = 2525  # {dir}/c.toml:7", "tls = \"starttls\"  # profile gmail",
        "auth = [\"XOAUTH2\", \"PLAIN\", \"LOGIN\"]  # profile gmail",
        "user = \"ann@example.org\"  # {dir}/c.toml:9",
        "secret = password_command  # {dir}/c.toml:10", "helo = \"work.example\"  # {dir}/c.toml:8",
        "timeout = 60  # {dir}/c.toml:3 [defaults]", "max_recipients = 100  # profile gmail",
        "max_message_size = 35882577  # profile gmail"}},
      {"the command line and the environment over the file",
       {{"c.toml", kLayers}},
       {"--config", "{dir}/c.toml", "--show-config", "--port", "465", "--tls", "--helo",
        "me.example", "--user", "bob"},
       {"QUILLO_TIMEOUT=7", "QUILLO_PASSWORD=pw"},
       0,
       {"# file: {dir}/c.toml", "# account: work (chosen by default_account)",
        "provider = \"gmail\"  # {dir}/c.toml:6", "host = \"smtp.gmail.com\"  # profile gmail",
        "port = 465  # command line", "tls = \"tls\"  # command line",
        "auth = [\"XOAUTH2\", \"PLAIN\", \"LOGIN\"]  # profile gmail",
        "user = \"bob\"  # command line", "secret = QUILLO_PASSWORD  # environment",
        "helo = \"me.example\"  # command line", "timeout = 7  # QUILLO_TIMEOUT",
        "max_recipients = 100  # profile gmail", "max_message_size = 35882577  # profile gmail"}},
      {"an OAuth login: its keys, a command by its place only",
       {{"c.toml",
         "[account.w]\nhost = \"h\"\noauth2_provider = \"microsoft\"\n"
         "oauth2_client_id = \"cid\"\noauth2_scopes = [\"a\", \"b\"]\n"
         "oauth2_client_secret_command = \"echo appsecret\"\n"
         "oauth2_token_store_command = \"keep --key k3y\"\n"}},
       {"--config", "{dir}/c.toml", "-a", "w", "--show-config"},
       {},
       0,
       {"# file: {dir}/c.toml", "# account: w (chosen by --account)",
        "host = \"h\"  # {dir}/c.toml:2", "tls = \"none\"  # built-in",
        "oauth2_provider = \"microsoft\"  # {dir}/c.toml:3",
        "oauth2_client_id = \"cid\"  # {dir}/c.toml:4",
        "oauth2_client_secret_command = <command>  # {dir}/c.toml:6",
        "oauth2_scopes = \"a b\"  # {dir}/c.toml:5",
        "oauth2_token_store_command = <command>  # {dir}/c.toml:7", "timeout = 600  # built-in"}},
      {"an account overrides a profile's limit",
       {{"c.toml",
         "[account.a]\nprovider = \"ses\"\nregion = \"eu-west-1\"\nmax_recipients = 10\n"}},
       {"--config", "{dir}/c.toml", "-a", "a", "--show-config"},
       {},
       0,
       {"# file: {dir}/c.toml", "# account: a (chosen by --account)",
        "provider = \"ses\"  # {dir}/c.toml:2", "region = \"eu-west-1\"  # {dir}/c.toml:3",
        "host = \"email-smtp.eu-west-1.amazonaws.com\"  # profile ses", "port = 587  # profile ses",
        "tls = \"starttls\"  # profile ses", "auth = [\"LOGIN\", \"PLAIN\"]  # profile ses",
        "timeout = 600  # built-in", "max_recipients = 10  # {dir}/c.toml:4",
        "max_message_size = 41943040  # profile ses"}},
      // Selection: --account, else the first match in file order, else default_account.
      {"match_from: the first account in file order",
       {{"c.toml", kMatching}},
       {"--config", "{dir}/c.toml", "--show-config", "--from", "News <news@lists.example.org>"},
       {},
       0,
       {"# file: {dir}/c.toml", "# account: zeta (chosen by match_from)",
        "host = \"zeta.example\"  # {dir}/c.toml:3", "tls = \"none\"  # built-in",
        "from = \"News <news@lists.example.org>\"  # command line", "timeout = 600  # built-in",
        "match_from = [\"*@lists.example.org\"]  # {dir}/c.toml:4"}},
      {"match_from: letters of either case alike, a later pattern of an account",
       {{"c.toml", kMatching}},
       {"--config", "{dir}/c.toml", "--show-config", "--from", "x@Lists.Example.org"},
       {},
       0,
       {"# file: {dir}/c.toml", "# account: zeta (chosen by match_from)",
        "host = \"zeta.example\"  # {dir}/c.toml:3", "tls = \"none\"  # built-in",
        "from = \"x@Lists.Example.org\"  # command line", "timeout = 600  # built-in",
        "match_from = [\"*@lists.example.org\"]  # {dir}/c.toml:4"}},
      {"match_from: the sender of the positional form",
       {{"c.toml", kMatching}},
       {"--config", "{dir}/c.toml", "--show-config", "news@example.com", "b@x.test", "f", "h", "s"},
       {},
       0,
       {"# file: {dir}/c.toml", "# account: beta (chosen by match_from)",
        "host = \"beta.example\"  # {dir}/c.toml:6", "tls = \"none\"  # built-in",
        "timeout = 600  # built-in",
        "match_from = [\"news@*\", \"*@LISTS.example.org\"]  # {dir}/c.toml:7"}},
      {"no match: default_account",
       {{"c.toml", kMatching}},
       {"--config", "{dir}/c.toml", "--show-config", "--from", "me@example.net"},
       {},
       0,
       {"# file: {dir}/c.toml", "# account: alpha (chosen by default_account)",
        "host = \"alpha.example\"  # {dir}/c.toml:9", "tls = \"none\"  # built-in",
        "from = \"me@example.net\"  # command line", "timeout = 600  # built-in"}},
      {"--account wins over match_from",
       {{"c.toml", kMatching}},
       {"--config", "{dir}/c.toml", "--show-config", "-a", "alpha", "--from",
        "x@lists.example.org"},
       {},
       0,
       {"# file: {dir}/c.toml", "# account: alpha (chosen by --account)",
        "host = \"alpha.example\"  # {dir}/c.toml:9", "tls = \"none\"  # built-in",
        "from = \"x@lists.example.org\"  # command line", "timeout = 600  # built-in"}},
      // Where the file is looked for.
      {"QUILLO_CONFIG before XDG_CONFIG_HOME",
       {{"q.toml", "[defaults]\nhost = \"q.example\"\n"},
        {"xdg/quillo/config.toml", "[defaults]\nhost = \"xdg.example\"\n"}},
       {"--show-config"},
       {"QUILLO_CONFIG={dir}/q.toml"},
       0,
       {"# file: {dir}/q.toml", "# account: none",
        "host = \"q.example\"  # {dir}/q.toml:2 [defaults]", "tls = \"none\"  # built-in",
        "timeout = 600  # built-in"}},
      {"--config before QUILLO_CONFIG",
       {{"q.toml", "[defaults]\nhost = \"q.example\"\n"},
        {"c.toml", "[defaults]\nhost = \"c.example\"\n"}},
       {"--show-config", "--config={dir}/c.toml"},
       {"QUILLO_CONFIG={dir}/q.toml"},
       0,
       {"# file: {dir}/c.toml", "# account: none",
        "host = \"c.example\"  # {dir}/c.toml:2 [defaults]", "tls = \"none\"  # built-in",
        "timeout = 600  # built-in"}},
      {"XDG_CONFIG_HOME before ~/.config",
       {{"xdg/quillo/config.toml", "[defaults]\nhost = \"xdg.example\"\n"},
        {"home/.config/quillo/config.toml", "[defaults]\nhost = \"home.example\"\n"}},
       {"--show-config"},
       {},
       0,
       {"# file: {dir}/xdg/quillo/config.toml", "# account: none",
        "host = \"xdg.example\"  # {dir}/xdg/quillo/config.toml:2 [defaults]",
        "tls = \"none\"  # built-in", "timeout = 600  # built-in"}},
      {"~/.config without XDG_CONFIG_HOME",
       {{"home/.config/quillo/config.toml", "[defaults]\nhost = \"home.example\"\n"}},
       {"--show-config"},
       {"XDG_CONFIG_HOME="},
       0,
       {"# file: {dir}/home/.config/quillo/config.toml", "# account: none",
        "host = \"home.example\"  # {dir}/home/.config/quillo/config.toml:2 [defaults]",
        "tls = \"none\"  # built-in", "timeout = 600  # built-in"}},
      {"no file: the command line and the built-in defaults",
       {},
       {"--show-config", "--starttls", "--port", "2525", "--fingerprint", std::string(64, 'a')},
       {},
       0,
       {"# file: none", "# account: none", "port = 2525  # command line",
        "tls = \"starttls\"  # command line", "fingerprint = \"" + pinned + "\"  # command line",
        "timeout = 600  # built-in"}},
      // Refusals: the file, the line and the key.
      {"--config names no file",
       {},
       {"--config", "{dir}/none.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: configuration file {dir}/none.toml (named by --config) does not "
        "exist"}},
      {"QUILLO_CONFIG names no file",
       {},
       {"--show-config"},
       {"QUILLO_CONFIG={dir}/none.toml"},
       1,
       {"quillo: local failure: configuration file {dir}/none.toml (named by QUILLO_CONFIG) does "
        "not exist"}},
      {"--account without a file",
       {},
       {"-a", "work", "--show-config"},
       {},
       1,
       {"quillo: local failure: --account work: no configuration file (give --config FILE or "
        "QUILLO_CONFIG, or "
        "create ~/.config/quillo/config.toml)"}},
      {"a syntax error: line and column",
       {{"c.toml", "[account.a]\nhost = \"x\nport = 1\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:2:10: Error while parsing string: unescaped control "
        "characters "
        "other than TAB (U+0009) are explicitly prohibited"}},
      {"an unknown key",
       {{"c.toml", "[account.a]\nhost = \"x\"\nhostname = \"y\"\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:3: hostname: unknown key"}},
      {"an unknown key at the top",
       {{"c.toml", "default_acount = \"a\"\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:1: default_acount: unknown key"}},
      {"a wrong type",
       {{"c.toml", "[defaults]\n\nport = \"25\"\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:3: port: is a string, not an integer"}},
      {"a port out of range",
       {{"c.toml", "[account.a]\nport = 65536\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:2: port: 65536 is not a whole number from 1 to "
        "65535"}},
      {"a TLS mode that is none",
       {{"c.toml", "[account.a]\ntls = \"ssl\"\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:2: tls: \"ssl\" is not none, starttls or tls"}},
      {"an account that is no table",
       {{"c.toml", "[account]\nwork = \"x\"\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:2: work: is not a table"}},
      {"two secret sources",
       {{"c.toml",
         "[account.a]\nuser = \"u\"\npassword_file = \"/p\"\noauth2_token_command = \"t\"\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:4: oauth2_token_command: a second secret source "
        "beside "
        "password_file (line 3): give one of them"}},
      {"match_from in [defaults]",
       {{"c.toml", "[defaults]\nmatch_from = \"*\"\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:2: match_from: belongs in an [account.NAME] table"}},
      {"a profile that does not exist",
       {{"c.toml", "[account.a]\nprovider = \"hotmail\"\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:2: provider: \"hotmail\" is no provider profile "
        "(known: gmail, "
        "microsoft365, outlook, fastmail, icloud, yahoo, ses, sendgrid, mailgun)"}},
      {"ses without a region",
       {{"c.toml", "[account.a]\nprovider = \"ses\"\n"}},
       {"--config", "{dir}/c.toml", "-a", "a", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:2: provider: provider \"ses\" needs region (such as "
        "\"eu-west-1\")"}},
      {"an account that is not there",
       {{"c.toml", kMatching}},
       {"--config", "{dir}/c.toml", "-a", "work", "--show-config"},
       {},
       1,
       {"quillo: local failure: no account \"work\" in {dir}/c.toml (accounts: zeta, beta, "
        "alpha)"}},
      {"default_account names no account",
       {{"c.toml", "\ndefault_account = \"work\"\n[account.home]\nhost = \"h\"\n"}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:2: default_account: no account \"work\" in "
        "{dir}/c.toml "
        "(accounts: home)"}},
      // A password in the file: only in a file of the user's closed to others.
      {"a password in a file others can read",
       {{"c.toml", "[account.a]\nuser = \"u\"\npassword = \"hunter2\"\n", 0644}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:3: password: a password in the file needs a regular "
        "file of your "
        "own that nobody else can read (0644); chmod 600 {dir}/c.toml, or use password_command, "
        "password_file or password_env"}},
      {"a password in a file the group can read",
       {{"c.toml", "[account.a]\nuser = \"u\"\npassword = \"hunter2\"\n", 0640}},
       {"--config", "{dir}/c.toml", "--show-config"},
       {},
       1,
       {"quillo: local failure: {dir}/c.toml:3: password: a password in the file needs a regular "
        "file of your "
        "own that nobody else can read (0640); chmod 600 {dir}/c.toml, or use password_command, "
        "password_file or password_env"}},
      {"a password in a file of mode 600: shown by its source only",
       {{"c.toml", "[account.a]\nuser = \"u\"\npassword = \"hunter2\"\n", 0600}},
       {"--config", "{dir}/c.toml", "-a", "a", "--show-config"},
       {},
       0,
       {"# file: {dir}/c.toml", "# account: a (chosen by --account)", "tls = \"none\"  # built-in",
        "user = \"u\"  # {dir}/c.toml:2", "secret = password  # {dir}/c.toml:3",
        "timeout = 600  # built-in"}},
  };
  for (const ShowCase& c : cases) {
    // Names the row in any failure message from this iteration.
    SCOPED_TRACE(c.name);
    // The system-wide file (quillo-mta installs one) is found when no other
    // is: the rows about having no file at all need a machine without it.
    const bool needsNoFile = std::any_of(c.lines.begin(), c.lines.end(), [](const std::string& l) {
      return l == "# file: none" || l.find("no configuration file") != std::string::npos;
    });
    // The row is skipped with a printed note and continue, rather than GTEST_SKIP, so the
    // remaining rows still run.
    if (needsNoFile && std::filesystem::exists("/etc/quillo/config.toml")) {
      std::cout << "[ SKIPPED  ] " << c.name << ": /etc/quillo/config.toml exists\n";
      continue;
    }
    // A fresh folder per row, removed at the end of the iteration.
    const TempFolder folder;
    const std::string& dir = folder.Path();
    // Each file gets its row's mode.
    for (const File& file : c.files) folder.Write(file.name, file.text, file.mode);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg, dir));
    // The runner's own QUILLO_TIMEOUT would hide the file's.
    std::vector<std::string> environment = c.environment;
    environment.push_back("QUILLO_TIMEOUT=");
    // Isolated adds HOME and XDG_CONFIG_HOME under the row's folder after the row's own entries.
    const Outcome out = RunQuillo(args, test::WithEnvironment(Isolated(dir, environment)));
    EXPECT_EQ(out.exitCode, c.exitCode) << out.error;
    std::string expected;
    // Each expected line ends in "\n" and the whole text is compared, so an extra or missing line
    // fails the row.
    for (const std::string& line : c.lines) expected += Expand(line, dir) + "\n";
    if (c.exitCode == 0) {
      EXPECT_EQ(out.output, expected);
      EXPECT_EQ(out.error, "");
    } else {
      // A refusal still writes "error: 1\r\n" to standard output; its message goes to standard
      // error.
      EXPECT_EQ(out.output, "error: 1\r\n");
      EXPECT_EQ(out.error, expected);
    }
    // Neither the literal password nor what a command would print.
    for (const std::string& text : {out.output, out.error}) {
      // hunter2 is the literal password of the password rows, and topsecret is what kLayers'
      // password_command would print.
      EXPECT_EQ(text.find("hunter2"), std::string::npos);
      EXPECT_EQ(text.find("topsecret"), std::string::npos);
    }
  }
}

// Builds the expected arguments of AUTH lines from the plain credentials.
std::string Base64(std::string_view bytes) {
  return EncodeOnce<Base64Encoder>(bytes);
}

// A plain session: greeting, EHLO answered ehlo, RSET, then steps.
std::vector<PeerStep> Opening(std::string_view ehlo, std::vector<PeerStep> steps) {
  std::vector<PeerStep> all = {SendLine("220 ready"), ExpectAnyLine(), Send(ehlo), Expect("RSET"),
                               SendLine("250 ok")};
  all.insert(all.end(), steps.begin(), steps.end());
  return all;
}

// One sender and one recipient. ExpectLinesUntil(".") takes the message lines up to the closing
// dot, and the script ends expecting QUIT.
std::vector<PeerStep> Transaction(const std::string& from, const std::string& to) {
  return {Expect("MAIL FROM:<" + from + ">"),
          SendLine("250 ok"),
          Expect("RCPT TO:<" + to + ">"),
          SendLine("250 ok"),
          Expect("DATA"),
          SendLine("354 go"),
          ExpectLinesUntil("."),
          SendLine("250 queued"),
          Expect("QUIT")};
}

struct SendCase {
  const char* name;
  // Every "{port}" is replaced before the file is written.
  std::string config;  // "{port}": the scripted server's
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::optional<std::string> input;
  std::vector<PeerStep> script;
  int exitCode;
  // Matched with std::regex_match, so this is a regular expression over the whole of standard
  // error; an empty one requires no output at all.
  std::string error;                  // standard error exactly
  // Each part must occur somewhere in what the server received; an empty list checks nothing
  // there.
  std::vector<std::string> received;  // parts of what the server received
};

// The second row overrides this file's X-Tag header with a --header of the same name.
const std::string kWork =
    "[account.work]\n"
    "host = \"127.0.0.1\"\n"
    "port = {port}\n"
    "from = \"Ann <ann@x.test>\"\n"
    "headers = [\"X-Tag: work\"]\n";

TEST(AccountProgram, SendsWithAnAccount) {
  // Opening sends its argument raw, so this reply carries its own CRLF and offers no AUTH, and the
  // client goes straight from RSET to MAIL FROM.
  const std::string kOk = "250 ok\r\n";
  // In the third row, the AUTH PLAIN argument is an empty authorization id, then NUL and the user,
  // then NUL and the password: 1+1+1+7 = 10 bytes. The length is given because the NULs would end
  // a plain C string. In the fourth row, a 535 reply to a microsoft365 account must produce exit
  // code 3 and the provider's advice, with ".*" matching the server's own text.
  const SendCase cases[] = {
      {"the named form: server and sender from the account",
       kWork,
       {"-a", "work", "--to", "x@x.test", "--subject", "S", "--body", "{dir}/f.txt"},
       {},
       std::nullopt,
       Opening(kOk, Transaction("ann@x.test", "x@x.test")),
       0,
       "",
       {"\r\nFrom: \"Ann\" <ann@x.test>\r\n", "\r\nSubject: S\r\n", "\r\nX-Tag: work\r\n",
        "\r\n\r\nbody line\r\n"}},
      {"the body from standard input; the command line's header wins",
       kWork,
       {"-a", "work", "--to", "x@x.test", "--subject", "S", "--header", "X-Tag: mine"},
       {},
       "piped\n",
       Opening(kOk, Transaction("ann@x.test", "x@x.test")),
       0,
       "",
       {"\r\nX-Tag: mine\r\n", "\r\n\r\npiped\r\n"}},
      {"the positional form: match_from gives the credentials, a password of the file",
       "[account.lists]\nmatch_from = \"*@lists.x.test\"\nuser = \"u\"\npassword = \"hunter2\"\n",
       {"a@lists.x.test", "b@x.test", "{dir}/f.txt", "127.0.0.1:{port}", "s"},
       {},
       std::nullopt,
       Opening("250 AUTH PLAIN\r\n",
               {Expect("AUTH PLAIN " + Base64(std::string("\0u\0hunter2", 10))), SendLine("235 ok"),
                Expect("MAIL FROM:<a@lists.x.test>"), SendLine("250 ok"),
                Expect("RCPT TO:<b@x.test>"), SendLine("250 ok"), Expect("DATA"),
                SendLine("354 go"), ExpectLinesUntil("."), SendLine("250 queued"), Expect("QUIT")}),
       0,
       "",
       {}},
      {"a provider's reply gets its advice",
       "[account.m]\nprovider = \"microsoft365\"\nhost = \"127.0.0.1\"\nport = {port}\n"
       "tls = \"none\"\nfrom = \"ann@x.test\"\nuser = \"u\"\npassword_env = \"MY_SECRET\"\n",
       {"-a", "m", "--to", "x@x.test", "--subject", "S", "--body", "{dir}/f.txt"},
       {"MY_SECRET=hunter2"},
       std::nullopt,
       Opening("250 AUTH PLAIN LOGIN\r\n",
               {Expect("AUTH LOGIN"), SendLine("334 VXNlcm5hbWU6"), Expect(Base64("u")),
                SendLine("334 UGFzc3dvcmQ6"), Expect(Base64("hunter2")),
                SendLine("535 5.7.139 Authentication unsuccessful, basic authentication is "
                         "disabled."),
                Expect("QUIT")}),
       3,
       "quillo: credentials failure: AUTH LOGIN failed: .*; the provider has disabled basic "
       "authentication \\(a "
       "password\\) for this mailbox: use an OAuth token \\(oauth2_token_command\\), or ask the "
       "tenant's administrator to allow SMTP AUTH for it\n",
       {}},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    const std::string& dir = folder.Path();
    // Started before the configuration is written, since the file and the arguments need
    // peer.Port().
    ScriptedPeer peer(c.script);
    peer.Start();
    std::string config = c.config;
    // 6 is the length of "{port}"; the loop replaces every occurrence in the configuration.
    for (std::size_t at; (at = config.find("{port}")) != std::string::npos;) {
      config.replace(at, 6, std::to_string(peer.Port()));
    }
    // The first row expects this line after the header's blank line, with its newline sent as
    // CRLF.
    folder.Write("f.txt", "body line\n");
    std::vector<std::string> args;
    for (std::string arg : c.args) {
      arg = Expand(arg, dir);
      if (const std::size_t at = arg.find("{port}"); at != std::string::npos) {
        arg.replace(at, 6, std::to_string(peer.Port()));
      }
      args.push_back(arg);
    }
    std::vector<std::string> environment = c.environment;
    // The configuration is found through QUILLO_CONFIG, so no --config argument is needed.
    environment.push_back("QUILLO_CONFIG=" + folder.Write("c.toml", config));
    RunSettings settings = test::WithEnvironment(Isolated(dir, environment));
    // A row without input leaves standard input unset, and the body comes from --body or the
    // positional file.
    settings.input = c.input;
    const Outcome out = RunQuillo(args, settings);
    // Waits for the script to run to its end before stopping the server and checking what it saw.
    EXPECT_TRUE(peer.WaitFinished());
    peer.Stop();
    EXPECT_EQ(out.exitCode, c.exitCode) << out.error;
    EXPECT_TRUE(std::regex_match(out.error, std::regex(c.error))) << out.error;
    EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
    for (const std::string& part : c.received) {
      EXPECT_NE(peer.Received().find(part), std::string::npos) << part << "\n" << peer.Received();
    }
    // Even the failed login of the fourth row must not echo the password it sent.
    EXPECT_EQ(out.error.find("hunter2"), std::string::npos);
  }
}

// Over a limit of the provider, the message is refused before anything
// connects: nothing listens on port 1, so a connect would fail otherwise.
TEST(AccountProgram, ProviderLimitsRefuseBeforeConnecting) {
  std::string hundredAndOne;
  // i runs from 0 to 100, giving 101 addresses with a trailing comma; with the one --to address
  // that makes the 102 of the expected error.
  for (int i = 0; i <= 100; ++i) hundredAndOne += "r" + std::to_string(i) + "@x.test,";
  struct Case {
    std::string config;
    std::vector<std::string> args;
    // The placeholder "{dir}" in the pattern is expanded before matching.
    std::string error;  // a regular expression
  } cases[] = {
      {"[account.g]\nprovider = \"gmail\"\nhost = \"127.0.0.1\"\nport = 1\ntls = \"none\"\n",
       {"--to", "a@x.test", "--bcc", hundredAndOne},
       "quillo: local failure: 102 recipients: over the limit of 100 per message "
       "\\(max_recipients, profile "
       "gmail\\); send the message to fewer recipients at a time\n"},
      {"[account.g]\nprovider = \"gmail\"\nhost = \"127.0.0.1\"\nport = 1\ntls = \"none\"\n"
       "max_recipients = 2\n",
       {"--to", "a@x.test, b@x.test", "--cc", "c@x.test"},
       "quillo: local failure: 3 recipients: over the limit of 2 per message \\(max_recipients, "
       "{dir}/c.toml:6\\); "
       "send the message to fewer recipients at a time\n"},
      {"[account.g]\nprovider = \"gmail\"\nhost = \"127.0.0.1\"\nport = 1\ntls = \"none\"\n"
       "max_message_size = 300\n",
       {"--to", "a@x.test"},
       "quillo: local failure: message of [0-9]+ bytes: over the limit of 300 bytes "
       "\\(max_message_size, "
       "{dir}/c.toml:6\\); send large files another way\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const TempFolder folder;
    const std::string& dir = folder.Path();
    const std::string config = folder.Write("c.toml", c.config);
    // The --body file holds 400 bytes of x plus a newline, more than the third row's limit of 300,
    // while the first two rows hit the recipient limit first.
    std::vector<std::string> args = {
        "--config",  config,
        "-a",        "g",
        "--from",    "me@x.test",
        "--subject", "S",
        "--body",    folder.Write("f.txt", std::string(400, 'x') + "\n")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // No QUILLO_CONFIG here; --config names the file, and isolation keeps any other file from
    // being found.
    const Outcome out = RunQuillo(args, test::WithEnvironment(Isolated(dir, {})));
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.output, "error: 1\r\n");
    // In the second and third rows, "c.toml:6" is the line of the file's own max_recipients or
    // max_message_size, which overrides the profile's limit.
    EXPECT_TRUE(std::regex_match(out.error, std::regex(Expand(c.error, dir)))) << out.error;
  }
}

}  // namespace
}  // namespace quillo
