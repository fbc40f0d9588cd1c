// quillo FROM TO BODYFILE HOST SUBJECT [USER PASSWORD]
#include <clocale>
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/send_mail.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const int count = quillo::CountArguments(argc, argv);
  if (count < 5) {
    const std::string usage = quillo::UsageText();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  int result = 0;
  if (count == 5 || count == 7) {
    const std::string user = count == 7 ? argv[6] : "";
    const std::string password = count == 7 ? argv[7] : "";
    if (count == 7) {
      quillo::ScrubArgument(argv[6]);
      quillo::ScrubArgument(argv[7]);
    }
    result = quillo::SendMail(argv[1], argv[2], argv[3], argv[4], argv[5], user, password,
                              quillo::SendOptionsFromEnvironment());
  }
  if (result != 0) std::printf("error: %d\r\n", result);
  return result;
}
