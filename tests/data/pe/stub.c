/* A small Windows program for the resource tests: it writes its RCDATA
   resource VELDATA to standard output as it is, or ends with 3 when it has
   none. Its icon and version information must survive the resource writer. */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

int main(void) {
  HRSRC found = FindResourceW(NULL, L"VELDATA", MAKEINTRESOURCEW(10));
  if (found == NULL) {
    return 3;
  }
  const void *bytes = LockResource(LoadResource(NULL, found));
  const DWORD size = SizeofResource(NULL, found);
  if (bytes == NULL && size > 0) {
    return 4;
  }
  _setmode(_fileno(stdout), _O_BINARY);
  return fwrite(bytes, 1, size, stdout) == size ? 0 : 5;
}
