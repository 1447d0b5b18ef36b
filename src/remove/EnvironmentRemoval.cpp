// VELDelEnv: removes the registry part of an environment, the key
// "Software\MORVANE\VELVariables\<name>" below HKEY_LOCAL_MACHINE (install option "yes") or
// HKEY_CURRENT_USER (any other option), and the common parent key once no environment is left.
// The removal is one batch of the store: a key that cannot be removed keeps all of its values.
#include <string>

#include "AdmReport.h"
#include "KT4INITENV.h"

namespace {

AdmMessageVariables g_messages;

constexpr const char* kParentKey = "Software\\MORVANE\\VELVariables";

// The operations of one registry scope.
struct Scope {
  VELRootKey root;
  int (*removeFollowing)(VELRegistry&, VELUnicodeString&);
  int (*removeKey)(const char*);
  const char* failureKey;
  const char* failureText;
  int failureResult;
};

int RemoveUserKey(const char* path) { return MVClrEnv(path); }
int RemoveAdministratorKey(const char* path) { return MVADMClrEnv(path, nullptr); }

const Scope kAdministrator{VEL_HKEY_LOCAL_MACHINE, VELADMDelReg, RemoveAdministratorKey,
                           "ErrMessage47.Text", "Can Not Remove Administrator Environment: ", 2};
const Scope kUser{VEL_HKEY_CURRENT_USER, VELDelReg, RemoveUserKey,
                  "ErrMessage48.Text", "Can Not Remove User Environment: ", 3};

}  // namespace

int VELDelEnv(VELUnicodeString& envName, VELUnicodeString& installOption,
              VELUnicodeString& /*unused*/, int messageSwitch) {
  PrintMessages = messageSwitch;
  // Only the reason of a failure of this removal is reported with it.
  VELRegistryResetError();

  // The name becomes the last level of the key path: one the name check refuses ("..", a
  // backslash, ...) could name another key, so it is an argument error like the empty name.
  if (envName.IsEmpty() || !VELIsValidName(envName)) {
    g_messages.AdmMsgParameters[0] = envName;
    g_messages.AdmMsgParameterCount = 1;
    g_messages.AdmMsgDefault = "Argument List Not Properly Set";
    ReportAdmMessage(g_messages, "ErrMessage4.Text");
    return 1;
  }

  std::string keyPath = kParentKey;
  keyPath.push_back('\\');
  keyPath += envName.ConvertToChar();
  const Scope& scope = installOption == "yes" ? kAdministrator : kUser;

  int removed = 0;
  bool storeFailed = false;
  VELString reason;  // the store's, for a key that stays
  {
    VELRegistry key(scope.root, keyPath.c_str());
    // One unit for all the removals: on POSIX one store transaction instead of one durable commit
    // per value, on Windows the key opened once.
    VELRegistryBatch batch(scope.root, keyPath.c_str());
    const bool batched = batch.IsActive() != 0;

    // Every value of the key, the last one first, as removals one by one would go (the first
    // value last): handed to the removal of the following values before the enumeration has
    // started, so the core takes them all in one go instead of the first one apart.
    VELUnicodeString noName;
    scope.removeFollowing(key, noName);
    // A key whose values could not be read is not "a key without values".
    storeFailed = key.Failed() != 0;
    removed = scope.removeKey(keyPath.c_str());
    if (removed != 1) VELRegistryLastError(&reason);
    // Whatever became of the environment's key; the parent stays while it holds other keys.
    scope.removeKey(kParentKey);
    // A removal is all or nothing: a key that stays (it holds keys of its own) keeps its values
    // too, for the batch ends without its commit. Removals that do not last did not happen.
    if (batched && removed == 1 && !batch.Commit()) {
      VELRegistryLastError(&reason);
      removed = 0;
    }
  }

  if (removed == 1) return 0;
  g_messages.AdmMsgParameters[0] = VELUnicodeString(keyPath.c_str());
  g_messages.AdmMsgParameterCount = 1;
  g_messages.AdmMsgDefault = VELUnicodeString(scope.failureText) + g_messages.AdmMsgParameters[0];
  ReportAdmMessage(g_messages, scope.failureKey);
  // The store's reason, when it was the store that kept the key (it could not be read, or the key
  // is there and could not be removed); an environment that is not there has none.
  if (!storeFailed) {
    VELRegistry probe(scope.root, keyPath.c_str());
    storeFailed = probe.IsOpen() || probe.Failed();
    if (probe.Failed()) VELRegistryLastError(&reason);
  }
  if (storeFailed && !reason.IsEmpty()) ReportPlainText(VELUnicodeString(reason.ConvertToChar()));
  return scope.failureResult;
}
