/*
 * Hands the arguments after the program name to Run and exits with its result.
 */
#include <string>
#include <vector>

#include "cmd/crv/client.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return crv::client::Run(args);
}
