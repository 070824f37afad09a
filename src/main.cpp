#include <cstdio>

int main() {
  std::puts("Pixlatch: the desktop application is not built yet.");
  return 0;
}
