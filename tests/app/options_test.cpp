// The option parser: where options end and positionals begin, both value
// forms, grouping, repetition, every mistake with its reason; and the help
// text made from the option table.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_errors.h"

namespace quillo {
namespace {

// Joins with "|" and no separators at the ends; an empty list gives "" and a list of one empty
// string also gives "", which is why "--cc=" shows as "cc=" with nothing after it.
std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : "|") + item;
  return text;
}

std::string Repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// The command line as one text, only the fields that are set.
std::string Describe(const CommandLine& line) {
  std::string text;
  auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  if (line.help) add("help");
  if (line.version) add("version");
  if (line.verbose) add("verbose");
  if (line.dryRun) add("dry-run");
  if (line.noProgress) add("no-progress");
  if (line.port) add("port=" + std::to_string(*line.port));
  // timeout and retryFor are shown as second counts, so "--retry-for=10m" appears as 600 and "1h"
  // as 3600.
  if (line.timeout) add("timeout=" + std::to_string(line.timeout->count()));
  if (line.heloName) add("helo=" + *line.heloName);
  if (!line.cc.empty()) add("cc=" + Join(line.cc));
  if (!line.bcc.empty()) add("bcc=" + Join(line.bcc));
  if (!line.attachments.empty()) add("attach=" + Join(line.attachments));
  for (const HeaderField& h : line.headers) add("header=" + h.name + ":" + h.value);
  if (line.startTls) add("starttls");
  if (line.implicitTls) add("tls");
  if (line.caFile) add("ca-file=" + *line.caFile);
  // Only the first eight characters of the fingerprint text are shown; both input forms, "0a1B…"
  // and "0A:1B:cc…", must give "0A:1B:CC", so the text is upper case with colons.
  if (line.fingerprint) add("fingerprint=" + line.fingerprint->Text().substr(0, 8));
  if (line.insecure) add("insecure");
  if (line.retries) add("retry=" + std::to_string(*line.retries));
  if (line.retryFor) add("retry-for=" + std::to_string(line.retryFor->count()));
  if (line.retryQuota) add("retry-quota");
  // Only the sysexits choice is shown; "--exit-codes=default" leaves nothing in the text.
  if (line.exitCodes == ExitCodes::kSysexits) add("sysexits");
  if (line.json) add("json");
  if (line.syslog) add("syslog");
  // optionCount counts options, not their values, and each letter of a group counts: "-vV -v"
  // gives 3. firstPositional is the index of the first positional argument, and a "--" moves it
  // without being counted: {"--"} gives options=0 first=1.
  add("options=" + std::to_string(line.optionCount));
  add("first=" + std::to_string(line.firstPositional));
  add("[" + Join(line.positionals) + "]");
  return text;
}

struct ParseCase {
  std::vector<std::string> args;
  // A leading "!" marks a case that must throw UsageError; the rest need only appear somewhere in
  // its message.
  std::string expected;  // Describe() of the result, or "!" and a part of the UsageError text
};

TEST(ParseCommandLine, OptionsThenPositionals) {
  const ParseCase cases[] = {
      {{}, "options=0 first=0 []"},
      {{"a", "b", "c", "d", "e"}, "options=0 first=0 [a|b|c|d|e]"},
      // The first argument without "-" ends the options; later ones are positionals.
      {{"-v", "a", "--dry-run"}, "verbose options=1 first=1 [a|--dry-run]"},
      // A lone "-" is a positional (BODYFILE from standard input).
      {{"-", "b"}, "options=0 first=0 [-|b]"},
      {{"--verbose", "-", "x"}, "verbose options=1 first=1 [-|x]"},
      // "--" ends the options and is not counted; what follows may begin with "-".
      {{"--dry-run", "--", "-a", "--b"}, "dry-run options=1 first=2 [-a|--b]"},
      {{"--"}, "options=0 first=1 []"},
      // Both value forms; the next argument is the value even when it begins with "-".
      {{"--port", "2525", "--timeout=30", "x"}, "port=2525 timeout=30 options=2 first=3 [x]"},
      {{"--helo", "-odd.example", "x"}, "helo=-odd.example options=1 first=2 [x]"},
      {{"--cc=", "x"}, "cc= options=1 first=1 [x]"},
      {{"--cc", "a@x", "--cc=b@x;c@x", "--bcc", "d@x"},
       "cc=a@x|b@x;c@x bcc=d@x options=3 first=5 []"},
      {{"--attach", "one.pdf", "--attach", "two.png"},
       "attach=one.pdf|two.png options=2 first=4 []"},
      {{"--header", "X-Tag:  spaced value ", "--header=List-Id: <l.example>"},
       "header=X-Tag:spaced value header=List-Id:<l.example> options=2 first=3 []"},
      {{"--header", "X-Empty:"}, "header=X-Empty: options=1 first=2 []"},
      // Short flags, alone and grouped; flags may repeat.
      {{"-h"}, "help options=1 first=1 []"},
      {{"-vV", "-v"}, "version verbose options=3 first=2 []"},
      {{"--no-progress", "--no-progress"}, "no-progress options=2 first=2 []"},
      {{"--starttls", "--ca-file", "ca.pem", "x"}, "starttls ca-file=ca.pem options=2 first=3 [x]"},
      {{"--tls", "--insecure"}, "tls insecure options=2 first=2 []"},
      {{"--fingerprint", "0a1B" + std::string(60, 'c')},
       "fingerprint=0A:1B:CC options=1 first=2 []"},
      {{"--fingerprint=0A:1B" + Repeated(":cc", 30)}, "fingerprint=0A:1B:CC options=1 first=1 []"},
      // Mistakes.
      {{"--bogus"}, "!unknown option --bogus"},
      {{"--password=hunter2"}, "!unknown option --password ("},
      {{"-x"}, "!unknown option -x"},
      {{"-vx"}, "!unknown option -x"},
      {{"--verb"}, "!unknown option --verb"},
      {{"--port"}, "!option --port needs a value"},
      {{"--verbose=yes"}, "!option --verbose takes no value"},
      {{"--port", "0"}, "!--port: \"0\" is not a port number"},
      {{"--port", "65536"}, "!--port: \"65536\""},
      {{"--port", "25x"}, "!--port: \"25x\""},
      {{"--port", "25", "--port", "26"}, "!option --port may be given only once"},
      {{"--timeout", "0"}, "!--timeout: \"0\" is not a whole number of seconds from 1 to 2000000"},
      {{"--timeout", "-5"}, "!--timeout: \"-5\""},
      {{"--timeout", "1.5"}, "!--timeout: \"1.5\""},
      {{"--timeout", "2000001"}, "!--timeout: \"2000001\""},
      {{"--retry", "3", "--retry-for", "90s", "--retry-quota", "a"},
       "retry=3 retry-for=90 retry-quota options=3 first=5 [a]"},
      {{"--retry-for=10m", "--exit-codes", "sysexits", "--json", "--syslog", "a"},
       "retry-for=600 sysexits json syslog options=4 first=5 [a]"},
      {{"--retry-for", "1h", "--exit-codes=default", "a"}, "retry-for=3600 options=2 first=3 [a]"},
      {{"--retry-for", "168h", "a"}, "retry-for=604800 options=1 first=2 [a]"},
      {{"--retry", "0"}, "!--retry: \"0\" is not a whole number from 1 to 100"},
      {{"--retry", "101"}, "!--retry: \"101\""},
      {{"--retry-for", "169h"}, "!--retry-for: \"169h\" is not a duration"},
      {{"--retry-for", "10"}, "!--retry-for: \"10\""},
      {{"--retry-for", "m"}, "!--retry-for: \"m\""},
      {{"--retry-for", "0s"}, "!--retry-for: \"0s\""},
      {{"--retry-for", "5d"}, "!--retry-for: \"5d\""},
      {{"--retry-for", "-5m"}, "!--retry-for: \"-5m\""},
      {{"--exit-codes", "bsd"}, "!--exit-codes: \"bsd\" is not default or sysexits"},
      {{"--helo", ""}, "!--helo: \"\" is not a host name"},
      {{"--helo", "a b"}, "!--helo: \"a b\""},
      {{"--helo", "a\r\nMAIL FROM:<x@y>"}, "!--helo:"},
      {{"--header", "NoColon"}, "!--header: \"NoColon\" is not \"Name: value\""},
      {{"--header", ": value"}, "!--header: \": value\""},
      {{"--header", "Bad Name: value"}, "!--header: \"Bad Name: value\""},
      {{"--header", "From: x@y"}, "!quillo writes the \"From\" header itself"},
      {{"--header", "content-type: text/html"}, "!\"content-type\" header itself"},
      {{"--header", "MESSAGE-ID: <a@b>"}, "!\"MESSAGE-ID\" header itself"},
      {{"--header", "X-Mailer: other"}, "!\"X-Mailer\" header itself"},
      // It would show the blind copies to everyone.
      {{"--header", "Bcc: hidden@x.test"},
       "!--header: a \"Bcc\" header shows its addresses to every recipient; give them with --bcc"},
      {{"--header", "bcc:"}, "!\"bcc\" header shows"},
      {{"--fingerprint", "abc"}, "!--fingerprint: \"abc\" is not a SHA-256 fingerprint"},
      {{"--fingerprint", std::string(63, 'a') + "g"}, "!--fingerprint: \""},
      {{"--fingerprint", std::string(66, 'a')}, "!--fingerprint: \""},
      {{"--ca-file="}, "!--ca-file: the file name is empty"},
      {{"--ca-file", "a", "--ca-file", "b"}, "!option --ca-file may be given only once"},
      {{"--notify", "never,success"}, "!--notify: \"never,success\" is not never, nor a list"},
      {{"--notify", "success,,delay"}, "!--notify: \"success,,delay\""},
      {{"--notify", "failure,failure"}, "!--notify: \"failure,failure\""},
      {{"--notify", ""}, "!--notify: \"\""},
      {{"--notify", "success,"}, "!--notify: \"success,\""},
      {{"--notify", "bounce"}, "!--notify: \"bounce\""},
      {{"--notify", "never", "--notify", "delay"}, "!option --notify may be given only once"},
      {{"--ret", "headers"}, "!--ret: \"headers\" is not full or hdrs"},
      {{"--ret", ""}, "!--ret: \"\""},
      {{"--envid", ""}, "!--envid: \"\" is not 1 to 100 printable ASCII characters"},
      {{"--envid", std::string(101, 'e')}, "!--envid: \""},
      {{"--envid", "a\r\nRSET"}, "!--envid: \""},
      {{"--envid", "caf\xC3\xA9"}, "!--envid: \""},
  };
  // A parse that succeeds is compared whole, so a "!" case that does not throw fails, since
  // Describe never begins with "!". A thrown UsageError must be expected and its message must
  // contain the given part.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(Join(c.args));
    try {
      const std::string got = Describe(ParseCommandLine(c.args));
      EXPECT_EQ(got, c.expected);
    } catch (const UsageError& e) {
      ASSERT_TRUE(c.expected.starts_with("!")) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expected.substr(1)), std::string::npos) << e.what();
    }
  }
}

TEST(ParseCommandLine, AnUnknownOptionsValueIsNeverRepeated) {
  try {
    // The misspelled option carries a value, and that value must not appear anywhere in the
    // message.
    ParseCommandLine(std::vector<std::string>{"--pasword=hunter2", "a"});
    FAIL() << "no UsageError";
  } catch (const UsageError& e) {
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
  }
}

// Only plain decimal digits from 1 to the limit are accepted; leading zeros are allowed ("010"
// gives 10), while signs, spaces, exponents, hex, zero and a value too large for any integer give
// nullopt.
TEST(ParsePositiveNumber, DigitsOnlyFromOneToTheLimit) {
  EXPECT_EQ(ParsePositiveNumber("1", 10), 1u);
  EXPECT_EQ(ParsePositiveNumber("010", 10), 10u);
  EXPECT_EQ(ParsePositiveNumber("11", 10), std::nullopt);
  EXPECT_EQ(ParsePositiveNumber("99999999999999999999999", 10), std::nullopt);
  for (const char* bad : {"", "0", "00", "+1", "-1", " 1", "1 ", "1e3", "0x1"}) {
    EXPECT_EQ(ParsePositiveNumber(bad, 100), std::nullopt) << bad;
  }
}

TEST(HelpText, ListsEveryOptionArgumentExitCodeAndVariable) {
  const std::string help = HelpText();
  EXPECT_TRUE(help.starts_with(
      "Usage: quillo [OPTION]... FROM TO BODYFILE HOST[:PORT] SUBJECT [USER PASSWORD]\n"));
  // Each table row must appear as two spaces, an optional "-s, ", then "--long" and its value
  // name, then a space: for example "  -v, --verbose ".
  for (const OptionRow& row : OptionTable()) {
    std::string label = "--" + std::string(row.longName);
    if (!row.valueName.empty()) label += " " + std::string(row.valueName);
    if (row.shortName != '\0') label = std::string("-") + row.shortName + ", " + label;
    EXPECT_NE(help.find("  " + label + " "), std::string::npos) << label;
    // The first word of its text follows on the same line.
    const std::string firstWord(row.help.substr(0, row.help.find(' ')));
    // The text from the label to the end of its line must hold the first word of the row's help,
    // so the description starts on the label's line.
    const std::size_t at = help.find("  " + label + " ");
    EXPECT_NE(help.substr(at, help.find('\n', at) - at).find(firstWord), std::string::npos)
        << label;
  }
  // The positional names, the exit codes 0 to 3 and the QUILLO_TIMEOUT variable must each be
  // listed with two spaces in front.
  for (const char* part :
       {"  FROM ", "  TO ", "  BODYFILE ", "  HOST[:PORT] ", "  SUBJECT ", "  USER PASSWORD ",
        "  0 ", "  1 ", "  2 ", "  3 ", "  QUILLO_TIMEOUT "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  std::size_t start = 0;
  // Each line, without its line end, may be at most 79 characters long.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  // start reaches the end of the text only if the last character is a newline, so no unterminated
  // last line is left.
  EXPECT_EQ(start, help.size()) << "ends with a line end";
  EXPECT_EQ(help.find('\r'), std::string::npos);
}

TEST(VersionText, NamesTheProgramAndTheLibrary) {
  // The whole version text is fixed, including the library's name and the closing newline.
  EXPECT_EQ(VersionText(), "quillo 1.08 (Quillo Mail Library 1.0)\n");
}

}  // namespace
}  // namespace quillo
