// Shows return codes of the environment manager as a tool does:
// displayerror <catalog|-> <code>... Prints "PrintMessages=<initial value>" first, then turns the
// message switch off (VELEnvDisplayErrorMsg prints whatever it says) and displays each code;
// a line "result=<n>" follows each display.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <KT4INITENV.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::printf("PrintMessages=%d\n", PrintMessages);
  std::fflush(stdout);
  PrintMessages = 0;
  const char* catalog = std::string(argv[1]) == "-" ? nullptr : argv[1];
  for (int i = 2; i < argc; ++i) {
    const int result =
        VELEnvDisplayErrorMsg(static_cast<VELSysEnvManager::ReturnCode>(std::atoi(argv[i])), catalog);
    std::printf("result=%d\n", result);
    std::fflush(stdout);
  }
  return 0;
}
