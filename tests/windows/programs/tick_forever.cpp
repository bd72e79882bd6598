// tick_forever FILE: appends a line to FILE every 200 ms and never ends. The file keeps growing
// for as long as the process lives, so a test sees from outside whether the judge stopped it.
#include <windows.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  for (;;) {
    // Opened and closed every time, so that the size on disk is always up to date.
    if (std::FILE* file = std::fopen(argv[1], "ab")) {
      std::fputs("tick\r\n", file);
      std::fclose(file);
    }
    Sleep(200);
  }
}
