// What a VELAdmOpt object answers, read through its queries as a map from a short key to a text;
// only what differs from the initial state appears, so a comparison with an expected map also
// catches anything set by mistake. Shared by the in-process tests and the admopt_probe program.
#ifndef KT4_ADM_OPT_SNAPSHOT_H
#define KT4_ADM_OPT_SNAPSHOT_H

#include <cstdio>
#include <map>
#include <string>

#include <VELAdmOpt.h>

namespace admopt {

using Snapshot = std::map<std::string, std::string>;

// Every bit a tool can allow: with all of them, IsOtherOpt says Yes only for a refused argument.
inline VELAdmOpt::AllOpt AllBits() { return static_cast<VELAdmOpt::AllOpt>(0x7FFFFFFFu); }

inline Snapshot Take(VELAdmOpt& opt) {
  Snapshot s;
  static const char* const optionKeys[] = {"-e",  "-d",   "-p",  "-var", "-cs",         "-u",
                                           "-k",  "-com", "-cn", "-pxa", "-cf", "-add_opt_inc",
                                           "-add_mand_inc"};
  for (int i = 0; i < 13; ++i) {
    if (i == VELAdmOpt::EnvVar) continue;  // below, with every entry
    const char* value = opt.GetOption(static_cast<VELAdmOpt::Option>(i));
    if (value) s[optionKeys[i]] = value;
  }
  static const char* const commandKeys[] = {"server",  "del",   "tools",       "regserver",
                                            "unregserver", "help", "append", "notms",
                                            "rm_includes", "refresh", "litteral", "short"};
  for (int i = 0; i < 12; ++i) {
    int answer = opt.IsCommand(static_cast<VELAdmOpt::Command>(i));
    if (answer != VELAdmOpt::NoOption) s[commandKeys[i]] = std::to_string(answer);
  }
  static const char* const yesNoKeys[] = {"new", "desktop", "i", "verbose", "menu", "icone"};
  for (int i = 0; i < 6; ++i) {
    int answer = opt.IsCommand(static_cast<VELAdmOpt::CommandYesNo>(i));
    if (answer != VELAdmOpt::NoOption) s[yesNoKeys[i]] = std::to_string(answer);
  }
  int mode = opt.IsCommand(VELAdmOpt::EnvMode);
  if (mode != VELAdmOpt::NoMode) s["mode"] = std::to_string(mode);

  // "-var" values joined by '|', in order; the first must also be what GetOption gives.
  const int count = opt.GetNbOfVarOption();
  const VELUnicodeString* vars = opt.GetVarOption();
  if (count > 0) {
    std::string joined;
    for (int i = 0; i < count; ++i) {
      if (i) joined += '|';
      joined += vars ? vars[i].ConvertToChar() : "<null list>";
    }
    s["vars"] = joined;
    const char* first = opt.GetOption(VELAdmOpt::EnvVar);
    if (!first || !vars || std::string(first) != vars[0].ConvertToChar())
      s["-var"] = first ? first : "<null>";
  } else if (vars || opt.GetOption(VELAdmOpt::EnvVar)) {
    s["vars"] = "<list without values>";
  }

  if (opt.IsOtherOpt(AllBits()) == VELAdmOpt::Yes) s["refused"] = "1";
  VELUnicodeString unknown = opt.GetUnknownOpt();
  if (!unknown.IsEmpty()) s["unknown"] = unknown.ConvertToChar();
  return s;
}

}  // namespace admopt

#endif
