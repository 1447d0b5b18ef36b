// Holds an environment file the way a tool does between its read and its save:
// envholder <file> <marker> <variable> <value> <milliseconds>. Reads the file with a manager,
// creates the marker file, waits, sets the variable and saves. Exit status 0 when saved.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <KT4GROUP.h>

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  VELSysEnvManager manager;
  VELSysEnv* environment = nullptr;
  if (manager.Read(VELUnicodeString(argv[1]), 1, environment, 2) != 0 || !environment) return 3;
  if (FILE* marker = VELFOpen(argv[2], "wb")) {
    std::fclose(marker);
  } else {
    return 4;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[5])));
  environment->PutEnv(VELUnicodeString(argv[3]), VELUnicodeString(argv[4]), 1, 0,
                      VELUnicodeString());
  return manager.Write(environment, 1) == 0 ? 0 : 5;
}
