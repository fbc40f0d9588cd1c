// quillo-oauth: reads one JSON request on standard input; see oauth_program.h.
#include <iostream>
#include <iterator>
#include <string>

#include "oauth/oauth_program.h"
#include "util/secret.h"

int main() {
  quillo::Secret request(
      std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
  return quillo::RunOAuthProgram(request.View(), std::cout, std::cerr);
}
