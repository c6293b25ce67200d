// Compound files for tests: version 3 (512-byte sectors), streams at the root or in one
// storage, small streams in the mini stream, a sibling tree that is a valid search tree.
#pragma once
#include <string>
#include <vector>

namespace ptest {

struct CfbStream {
  std::string name;
  std::string data;
  std::string storage;  // empty: directly under the root
};

std::string make_cfb(const std::vector<CfbStream>& streams);

}  // namespace ptest
