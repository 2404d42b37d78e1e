#include <cstdio>

int main() {
  std::puts("Pellamo: download manager and file manager. The window is not built yet.");
  return 0;
}
