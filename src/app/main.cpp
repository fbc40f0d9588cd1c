// quillo [OPTION]... FROM TO BODYFILE HOST[:PORT] SUBJECT [USER PASSWORD]
#include <clocale>

#include "app/program.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  return quillo::RunProgram(argc, argv);
}
