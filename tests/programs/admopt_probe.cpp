// Analyses its own process arguments with VELAdmOpt and prints what the analysis holds, one
// "@ key=hex" line per answer that differs from the initial state (hex keeps any bytes intact
// through the pipe), then "@ end". The command-line trace, when on, comes first on the same output.
#include <cstdio>
#include <string>

#include <VELAdmOpt.h>

#include "../options/AdmOptSnapshot.h"

int main() {
  admopt::Snapshot snapshot;
  {
    VELAdmOpt opt;
    snapshot = admopt::Take(opt);
  }
  static const char digits[] = "0123456789abcdef";
  for (const auto& [key, value] : snapshot) {
    std::string hex;
    for (unsigned char c : value) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    std::printf("@ %s=%s\n", key.c_str(), hex.c_str());
  }
  std::printf("@ end\n");
  return 0;
}
