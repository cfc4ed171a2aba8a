// Serves a folder with the WebUI server until its standard input closes, for
// scripts/bench-webui.sh, which compares its CPU time per request with nginx's.
//   zelvoro_webui_serve FOLDER PORT
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/webui/webui_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zelvoro_webui_serve FOLDER PORT\n", stderr);
    return 2;
  }
  zelvoro::WebUiServer server;
  server.set_webui_dir(argv[1]);
  auto port = server.start(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (!port) {
    std::cerr << port.error() << "\n";
    return 1;
  }
  std::cout << "serving on " << *port << std::endl;
  while (std::cin.get() != EOF) {
  }
  server.stop();
  return 0;
}
