// The command-line analysis (VELAdmOpt) on arbitrary arguments.
//
// Input: the arguments after the program name, separated by zero bytes; the first byte's lowest
// bit turns the development traces on, so that the analysis is also dumped (to the standard
// output, sent to /dev/null). The arguments are handed over as a tool hands them over, through
// VELAdmMainEnv::SetArgcArgv. Checked beside the sanitizers: every option value is one of the
// arguments; the answers are the words the queries document; and a second analysis of the same
// arguments, after every object is gone, answers exactly as the first did.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <KT4INITENV.h>
#include <VELAdmMainEnv.h>

#include "FuzzSupport.h"

namespace {

// Bounded so that one input stays quick; the analysis itself takes any number.
constexpr size_t kMaxArguments = 256;

constexpr VELAdmOpt::Option kOptions[] = {
    VELAdmOpt::EnvName, VELAdmOpt::EnvDir,  VELAdmOpt::EnvPath,    VELAdmOpt::EnvVar,
    VELAdmOpt::EnvLP,   VELAdmOpt::EnvUpd,  VELAdmOpt::EnvRep,     VELAdmOpt::EnvCom,
    VELAdmOpt::EnvCN,   VELAdmOpt::EnvPXA,  VELAdmOpt::EnvCopy,    VELAdmOpt::EnvOptInc,
    VELAdmOpt::EnvMandInc};
constexpr VELAdmOpt::Command kCommands[] = {
    VELAdmOpt::Server,  VELAdmOpt::Del,        VELAdmOpt::Tools,   VELAdmOpt::Reg,
    VELAdmOpt::Unreg,   VELAdmOpt::Help,       VELAdmOpt::Append,  VELAdmOpt::NoTms,
    VELAdmOpt::RmIncludes, VELAdmOpt::Refresh, VELAdmOpt::Litteral, VELAdmOpt::Short};
constexpr VELAdmOpt::CommandYesNo kYesNo[] = {VELAdmOpt::New,     VELAdmOpt::Desktop,
                                              VELAdmOpt::I,       VELAdmOpt::Verbose,
                                              VELAdmOpt::StartM,  VELAdmOpt::Icone};

// Everything the queries answer, as text, so that two analyses can be compared.
std::string Answers(const std::vector<std::string>& args) {
  VELAdmOpt opt;
  VELAdmOpt copy(opt);
  std::string out;
  // The -var values are texts of the core, so an argument that is no valid UTF-8 comes back
  // with U+FFFD in place of its bad bytes.
  auto isArgument = [&](const char* value) {
    for (const auto& a : args)
      if (a == value || VELUnicodeString(a.c_str()).ToUtf8() == value) return true;
    return false;
  };
  for (auto o : kOptions) {
    const char* value = copy.GetOption(o);
    if (value) {
      kt4fuzz::Check(isArgument(value), "an option value is one of the arguments");
      out.append(value);
    }
    out.append("\x01");
  }
  const int count = opt.GetNbOfVarOption();
  kt4fuzz::Check(count >= 0, "the number of -var values is not negative");
  VELUnicodeString* vars = opt.GetVarOption();
  kt4fuzz::Check((count > 0) == (vars != nullptr), "the -var values are there exactly when counted");
  for (int i = 0; i < count; ++i) {
    kt4fuzz::Check(isArgument(vars[i].ConvertToChar()), "a -var value is one of the arguments");
    out.append(vars[i].ToUtf8()).append("\x02");
  }
  for (auto c : kCommands) {
    const auto answer = opt.IsCommand(c);
    kt4fuzz::Check(answer >= VELAdmOpt::NoOption && answer <= VELAdmOpt::Undefined,
                   "a command is answered with one of the four words");
    out.push_back(static_cast<char>('0' + answer));
  }
  for (auto c : kYesNo) {
    const auto answer = opt.IsCommand(c);
    kt4fuzz::Check(answer >= VELAdmOpt::NoOption && answer <= VELAdmOpt::Undefined,
                   "a yes/no command is answered with one of the four words");
    out.push_back(static_cast<char>('0' + answer));
  }
  const auto mode = opt.IsCommand(VELAdmOpt::EnvMode);
  kt4fuzz::Check(mode >= VELAdmOpt::NoMode && mode <= VELAdmOpt::UndefinedMode,
                 "the mode is one of the four words");
  out.push_back(static_cast<char>('0' + mode));
  for (unsigned allowed : {0u, ~0u, 0x5555'5555u, 0x2AAA'AAAAu}) {
    const auto answer = opt.IsOtherOpt(static_cast<VELAdmOpt::AllOpt>(allowed));
    kt4fuzz::Check(answer == VELAdmOpt::Yes || answer == VELAdmOpt::No,
                   "IsOtherOpt answers yes or no");
    out.push_back(static_cast<char>('0' + answer));
  }
  out.push_back(static_cast<char>('0' + opt.IsInvalidCommandLine()));
  out.append(opt.GetUnknownOpt().ToUtf8());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kt4fuzz::Sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kt4fuzz::Sandbox();
  VELSetDevelopmentStage(data[0] & 1);
  std::vector<std::string> args;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const char* end = reinterpret_cast<const char*>(data) + size;
  while (bytes < end && args.size() < kMaxArguments) {
    const char* zero = static_cast<const char*>(std::memchr(bytes, '\0', end - bytes));
    const char* stop = zero ? zero : end;
    args.emplace_back(bytes, stop);
    bytes = stop + 1;
  }

  std::vector<const char*> argv{"admtool"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  VELAdmMainEnv::SetArgcArgv(static_cast<int>(argv.size() - 1), argv.data());

  const std::string first = Answers(args);
  const std::string second = Answers(args);
  kt4fuzz::Check(first == second, "a second analysis of the same arguments answers the same");
  VELSetDevelopmentStage(0);
  return 0;
}
