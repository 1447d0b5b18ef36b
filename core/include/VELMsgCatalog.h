// Message catalogs: "<folder>/<catalog name>.msg", UTF-8, one Key=Text a line, "#" comments, "\n"
// and "\\" escapes, %1 ... %10 for the parameters (parameter index 0 is %1), %% for a percent
// sign. Lines that are not of that form are skipped. The empty directory text means the catalogs
// installed with the library: "share/kt4initenv/catalogs" beside the core library's own folder
// (<prefix>/lib or <prefix>/bin), so the build tree, an installed copy and the DLL all find it.
#ifndef VEL_MSG_CATALOG_H
#define VEL_MSG_CATALOG_H

#include <memory>

#include "VELCoreExport.h"
#include "VELString.h"
#include "VELUnicodeString.h"

class KT4GROUP_API VELMsg {
 public:
  VELMsg();
  explicit VELMsg(const VELUnicodeString& text);
  VELMsg(const VELMsg& other);
  VELMsg& operator=(const VELMsg& other);
  ~VELMsg();

  // Non-zero when the catalog held no text for the key.
  int IsEmpty() const;
  // The text with %1 ... %count replaced by params[0] ... params[count - 1] (count at most 10).
  // A null params gives the text without parameters; a placeholder without a parameter is left as
  // written; an inserted parameter is never expanded again.
  VELUnicodeString BuildMessage(const VELUnicodeString* params, int count = 10) const;

 private:
  VELUnicodeString text_;
  bool empty_ = true;
};

class KT4GROUP_API VELMsgCatalog {
 public:
  VELMsgCatalog();
  ~VELMsgCatalog();
  VELMsgCatalog(const VELMsgCatalog&) = delete;
  VELMsgCatalog& operator=(const VELMsgCatalog&) = delete;

  // 1 when the catalog was loaded, 0 when it was not found or could not be read.
  int LoadMsgCatalog(const VELString& name, const char* directory);
  VELMsg GetCatalogMsg(const VELString& key) const;

  // The text of key in the installed catalog of that name, built with count parameters, or the
  // default text when the catalog or the key is not found.
  static VELUnicodeString BuildMessage(const VELString& catalog, const VELString& key,
                                       const VELUnicodeString* params, int count,
                                       const VELUnicodeString& defaultText);
  // Folder of the installed catalogs.
  static VELString GetInstalledCatalogDir();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

#endif
