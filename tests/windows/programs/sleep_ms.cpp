// sleep_ms MS: waits MS milliseconds and ends. The players of the time limit tests use it because
// cmd.exe has no sleep of its own and Wine's ping and timeout do not wait reliably.
#include <windows.h>

#include <cstdlib>

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  Sleep(static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)));
  return 0;
}
