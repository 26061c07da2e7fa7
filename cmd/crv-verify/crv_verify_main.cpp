/*
 * Hands the arguments after the program name to VerifyMain, with the standard streams.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cmd/crv-verify/verify.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return crv::cmd::VerifyMain(args, std::cout, std::cerr);
}
