// tessera-count [FILE...]: prints the cl100k_base token count of each file's
// whole content, one line per file in the order named; reads standard input
// when no file is named. A file that cannot be read gets a message on
// standard error and the exit status 1; the other files are still counted.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "compression/tokenizer.h"

namespace compression = tessera::compression;

namespace {

bool ReadWhole(std::istream& in, std::string* content) {
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *content = std::move(buffer).str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  compression::Init();
  std::string content;
  if (argc < 2) {
    if (!ReadWhole(std::cin, &content)) {
      std::cerr << "tessera-count: cannot read standard input\n";
      return 1;
    }
    std::cout << compression::CountTokens(content) << '\n';
    return 0;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file || !ReadWhole(file, &content)) {
      std::cerr << "tessera-count: cannot read " << argv[i] << '\n';
      status = 1;
      continue;
    }
    std::cout << compression::CountTokens(content) << '\n';
  }
  return status;
}
