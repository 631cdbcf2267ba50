// Stands in for a PDF program whose engine crashes half way through a parse:
// reads part of its input, then aborts without a reply.

#include <cstdio>
#include <cstdlib>

int main() {
  char buffer[16];
  if (std::fread(buffer, 1, sizeof buffer, stdin) == 0) return 2;
  std::abort();
}
