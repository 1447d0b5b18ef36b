// get, set and lines: one variable of an environment file, and the product lines of an
// installation.
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "EnvAdm.h"
#include "Report.h"

namespace envadm {

namespace {

// The one "-var" of get and set, or the exit status of its refusal.
int TheVariable(const Request& request, std::string& variable) {
  if (!request.Given(VELAdmOpt::EnvDir)) return Refuse(VELSysEnvManager::InvalidEnvDirOption);
  const int count = request.Options().GetNbOfVarOption();
  if (count == 0) return Refuse(VELSysEnvManager::EnvVarOptionNotFound);
  if (count > 1) {
    const int code = Refuse(VELSysEnvManager::BadOptions);
    Note("-var is taken once");
    return code;
  }
  variable = request.Value(VELAdmOpt::EnvVar);
  return 0;
}

bool Readable(const std::string& file) { return VELFileAccess(file.c_str(), 4) == 0; }

// The texts of get and set in the narrow text of the library's plain entry points (the ANSI code
// page on Windows: UTF-8 for envadm, whose manifest asks for it). false, with a note, when the
// code page lacks one of their characters.
bool Narrow(std::initializer_list<std::pair<const std::string*, std::string*>> texts) {
  for (const auto& [utf8, narrow] : texts) {
    if (!VELUtf8ToNarrow(*utf8, *narrow)) {
      Note("\"%s\" cannot be given to the library in the %s of this process", utf8->c_str(),
           VELNarrowCodePage().c_str());
      return false;
    }
  }
  return true;
}

// Why the last read or save of an environment file failed (the file and the reason), empty when
// it did not.
std::string FileFailure() {
  VELString reason;
  return VELEnvFileLastError(&reason) != 0 ? std::string(reason.ConvertToChar()) : std::string();
}

}  // namespace

int Get(const Request& request) {
  std::string variable;
  if (const int refused = TheVariable(request, variable)) return refused;
  if (variable.empty()) return Refuse(VELSysEnvManager::InvalidEnvVarOption);
  const std::string file = request.Value(VELAdmOpt::EnvDir);
  std::string narrowFile, narrowVariable;
  if (!Narrow({{&file, &narrowFile}, {&variable, &narrowVariable}})) return 1;

  char* value = nullptr;
  // Expanded with the environment's own variables only: what the file says, wherever it is read.
  const VELLibStatus status =
      request.Flag(VELAdmOpt::Litteral)
          ? VELReadVELEnv(narrowFile.c_str(), narrowVariable.c_str(), &value)
          : VELReadVELEnvExp(narrowFile.c_str(), narrowVariable.c_str(), &value, 0);
  if (status != 0 || !value) {
    std::free(value);
    const std::string failure = FileFailure();
    if (VELEnvFileLastError(nullptr) == VELEnvValueTooLarge) {
      // The variable is there, but its expansion would build more text than one may.
      Note("%s", failure.c_str());
      return VELSysEnvManager::Failure;
    }
    if (!failure.empty() && Readable(file)) {
      // There is a file, but no environment file could be read from it (a device, a pipe, a
      // folder, a file past the size limit).
      const int code = Refuse(VELSysEnvManager::EnvFileNotReadable);
      Note("%s", failure.c_str());
      return code;
    }
    return Refuse(Readable(file) ? VELSysEnvManager::NoSuchVariable
                                 : VELSysEnvManager::EnvFileNotFound);
  }
  std::string text;
  VELNarrowToUtf8(value, text);
  std::free(value);
  if (request.Json()) {
    Json doc = Document("get");
    doc["file"] = file;
    doc["variable"] = variable;
    doc["literal"] = request.Flag(VELAdmOpt::Litteral);
    doc["status"] = 0;
    doc["value"] = text;
    PrintJson(doc);
  } else {
    Line(text);
  }
  return 0;
}

int Set(const Request& request) {
  std::string variable;
  if (const int refused = TheVariable(request, variable)) return refused;
  const size_t equals = variable.find('=');
  if (equals == std::string::npos || equals == 0)
    return Refuse(VELSysEnvManager::InvalidEnvVarOption);
  const std::string name = variable.substr(0, equals);
  const std::string value = variable.substr(equals + 1);
  const std::string file = request.Value(VELAdmOpt::EnvDir);
  if (!Readable(file)) return Refuse(VELSysEnvManager::EnvFileNotFound);
  std::string narrowFile, narrowName, narrowValue;
  if (!Narrow({{&file, &narrowFile}, {&name, &narrowName}, {&value, &narrowValue}})) return 1;

  if (VELChVELEnv(narrowFile.c_str(), narrowName.c_str(), narrowValue.c_str()) != 0) {
    // The library tells why in its log; the core, when it was the file.
    const std::string failure = FileFailure();
    if (!failure.empty()) Note("%s", failure.c_str());
    Note("%s was not set in %s; the log %s tells why", name.c_str(), file.c_str(),
         VELSysLog::GetLogFilePath().ConvertToChar());
    return 1;
  }
  VELString inPlace;
  if (VELEnvFileLastSaveInPlace(&inPlace)) Note("%s", inPlace.ConvertToChar());
  if (request.Json()) {
    Json doc = Document("set");
    doc["file"] = file;
    doc["variable"] = name;
    doc["status"] = 0;
    doc["value"] = value;
    PrintJson(doc);
  }
  return 0;
}

int Lines(const Request& request) {
  // (The installation directories are required: checked before the verb runs.)
  VELUnicodeString installPath(request.Value(VELAdmOpt::EnvPath).c_str());
  VELListValVELUnicodeString lines;
  // Mode 1: a product line counts as present when its product-line file is installed.
  const int count = VELGetListOfAvailablePrdLines(installPath, lines, 1);
  if (request.Json()) {
    Json doc = Document("lines");
    doc["installPaths"] = request.Value(VELAdmOpt::EnvPath);
    doc["status"] = 0;
    Json names = Json::array();
    for (int i = 1; i <= count; ++i) names.push_back(lines[i].ToUtf8());
    doc["productLines"] = std::move(names);
    PrintJson(doc);
    return 0;
  }
  for (int i = 1; i <= count; ++i) Line(lines[i].ToUtf8());
  return 0;
}

}  // namespace envadm
