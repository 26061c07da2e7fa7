/*
 * Hands the process arguments to crv::cmd::Main and returns its result.
 */
#include "cmd/crv-server/run.h"

int main(int argc, char** argv) { return crv::cmd::Main(argc, argv); }
