#include <cstdio>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  const bool quit_for_install = vellumark::installer_requested_quit(arguments);
  const vellumark::AppContext context = vellumark::build_app_context(vellumark::embedded_page_files());
  std::printf("%s %s quit=%d\n", context.identity.product_name.c_str(), context.identity.version.c_str(),
              quit_for_install);
  return 0;
}
