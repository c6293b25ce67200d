/*
 * Hands the arguments after the program name to run_asset_probe and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/asset_probe/asset_probe.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return asset_probe::run_asset_probe(args, std::cout, std::cerr);
}
