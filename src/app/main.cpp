// quillo [OPTION]... FROM TO BODYFILE HOST[:PORT] SUBJECT [USER PASSWORD]
#include <clocale>

#include "app/program.h"

int main(int argc, char** argv) {
  // Only the character type is consulted (the terminal's code set); each
  // other category would cost a file read at every start.
  std::setlocale(LC_CTYPE, "");
  return quillo::RunProgram(argc, argv);
}
