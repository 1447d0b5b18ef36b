// POSIX backend of the registry variables: one SQLite database per scope, "registry.db" below
// VELUserRoot (HKEY_CURRENT_USER) and VELMachineRoot (HKEY_LOCAL_MACHINE).
//
// Keys and values are compared through a folded form and keep the case they were written in, as
// the registry does: the form of CaseFold.h, every UTF-16 unit folded as the registry folds it.
// A store made before the store folded so (schema version 0) is brought to it when a process
// that may write it opens it, in one transaction; until then, and for good when two of its names
// would become one, it is read and written with the fold it was made with, so that no name it
// holds is lost (see Store::AdoptRegistryFold). As on Windows, a name written again in another
// case keeps the spelling it has, but for a creation's batch: the names it writes into its key,
// and the key's own name, take the creation's spelling, as the key a creation moves into place
// on Windows has them. The store uses the rollback journal (journal_mode DELETE) with
// synchronous FULL: every change is durable when its call returns, and a reader that may not write
// the folder (anyone reading the machine store) can still read it, which the write-ahead log would
// not allow. Every write runs in BEGIN IMMEDIATE, so two processes writing at once wait for each
// other through the busy timeout (setting VELRegistryBusyTimeout) instead of failing.
//
// A store that cannot be read is a failure, never "not there": a damaged file, one still locked
// by another process when the wait ends, an I/O error. Only a store file that does not exist
// holds nothing (and a read never makes one). Every failure names the store file.
#include <sqlite3.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../CaseFold.h"
#include "../ChangeHooks.h"
#include "../Platform.h"
#include "../RegistryBackend.h"
#include "../RegistryRemoval.h"
#include "../RegistryStore.h"
#include "../Settings.h"
#include "RegistryTurn.h"
#include "VELRegistry.h"
#include "VELUnicodeString.h"

namespace {

// Counts the forks of this process, so that a store can tell that it is in a child without a
// system call on every use (getpid is one, and a creation uses the store thousands of times).
std::atomic<unsigned> g_forks{0};

unsigned ForkGeneration() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  return g_forks.load(std::memory_order_relaxed);
}

thread_local std::string t_result;

void SetError(int code, const std::string& message) { vel::registry::SetLastError(code, message); }

// The schema version of a store whose folded forms are those of CaseFold.h (PRAGMA
// user_version); 0 is a store of the earlier fold.
constexpr int kRegistryFoldVersion = 1;

// The fold of the stores of schema version 0: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters only, each to its small form. Every two units it takes as one, the
// registry's fold takes as one too.
char16_t LegacyFoldChar(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c == 0x178) return 0xFF;
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c : static_cast<char16_t>(c + 1);
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 32);
  return c;
}

// The folded form of utf8 written into out, whose storage is reused (a run of writes folds every
// value name); legacy: the fold of a store of schema version 0. utf8 must not lie in out.
void FoldInto(std::string_view utf8, std::string& out, bool legacy) {
  // Names are nearly always ASCII: those are folded byte by byte (alike in both folds), anything
  // else through UTF-16.
  out.assign(utf8);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::u16string text = VELUtf8ToUtf16(utf8);
      for (char16_t& u : text) u = legacy ? LegacyFoldChar(u) : vel::FoldChar(u);
      out = VELUtf16ToUtf8(text);
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

std::string Fold(std::string_view utf8, bool legacy) {
  std::string out;
  FoldInto(utf8, out, legacy);
  return out;
}

// A key path as its components, empty ones dropped: "Software\\A\B" is Software, A, B.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string FoldedPath(const std::vector<std::string>& parts, size_t count, bool legacy) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out.push_back('\\');
    out += Fold(parts[i], legacy);
  }
  return out;
}

// A prepared statement, reset after each use.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* Get() const { return stmt_; }
  void Finalize() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  // Forgets the statement without touching it (a connection inherited across fork).
  void Abandon() { stmt_ = nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Binds, steps and resets a statement for one use.
class Use {
 public:
  explicit Use(const Statement& s) : stmt_(s.Get()) {}
  ~Use() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Use& Text(int i, std::string_view t) {
    sqlite3_bind_text(stmt_, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Binds without a copy: the text must outlive this use of the statement.
  Use& TextKept(int i, std::string_view t) {
    sqlite3_bind_text(stmt_, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    return *this;
  }
  Use& Int(int i, sqlite3_int64 v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
  sqlite3_int64 ColumnInt(int i) { return sqlite3_column_int64(stmt_, i); }
  // The text of column i, valid until the next Step or the end of the use.
  std::string_view ColumnView(int i) {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    return t ? std::string_view(reinterpret_cast<const char*>(t),
                                static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string_view();
  }
  std::string ColumnText(int i) {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_;
};

class Store {
 public:
  ~Store() { Close(); }

  // Opens (or reopens, when the setting changed) the store of the scope; false when it cannot be
  // used, and then Missing() tells a store file that does not exist (nothing to read; create
  // false) from one that failed (the error is set). With create, a missing store is made, and
  // the machine store refuses a process that is not an administrator.
  bool Ready(VELRootKey root, bool create) {
    missing_ = false;
    // A child process never uses the connection of its parent: SQLite connections do not
    // survive fork, and the parent may still be using the file through it.
    if (db_ && forks_ != ForkGeneration()) Abandon();
    if (batchDepth_ > 0) return db_ != nullptr;  // never switch stores inside a batch
    const bool machine = root == VEL_HKEY_LOCAL_MACHINE;
    std::string dir = vel::platform::NativePath(machine ? vel::settings::MachineRoot()
                                                        : vel::settings::UserRoot());
    if (dir.empty()) {
      // Nothing names the user's folder: the store is refused, never put below the current one.
      SetError(SQLITE_CANTOPEN, std::string("registry store: ") + vel::settings::NoUserRoot());
      return false;
    }
    std::string path = vel::settings::Join(dir, "registry.db");
    if (create && machine && ::geteuid() != 0) {
      SetError(SQLITE_READONLY,
               "registry store " + path + ": only an administrator may change the machine store");
      return false;
    }
    // The right to write the machine store is that of the process as it is now, so a process
    // that gave up its privileges reopens the store read-only. A store file that was removed
    // since (a removal took back the store it made) or replaced is opened again by its path.
    if (db_ && path == path_ && (!machine || readOnly_ == (::geteuid() != 0)) && SameFileThere())
      return true;
    Close();
    root_ = root;
    return Open(dir, path, machine, create);
  }

  // Whether the path still names the file the connection has open.
  bool SameFileThere() const {
    struct stat now{};
    return ::stat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
  }

  bool Missing() const { return missing_; }
  const std::string& Path() const { return path_; }
  bool ReadOnly() const { return readOnly_; }
  // The store still folds names as stores of schema version 0 did.
  bool LegacyFold() const { return legacyFold_; }

  // At the start of an outermost batch (its transaction begun): its key, as it names it, and
  // what it holds already. false when the store failed.
  bool BeginRespelling(const char* keyPath) {
    batchKey_ = Components(keyPath ? keyPath : "");
    batchKeyId_ = batchFirstRow_ = 0;
    batchWroteKey_ = false;
    if (batchKey_.empty()) return true;
    batchKeyId_ = FindKey(FoldedPath(batchKey_, batchKey_.size(), legacyFold_));
    if (batchKeyId_ < 0) return false;
    Use last(lastRow_);
    const int rc = last.Step();
    if (rc != SQLITE_ROW) {
      Fail(rc);
      return false;
    }
    batchFirstRow_ = last.ColumnInt(0);
    return true;
  }

  // At the commit of an outermost batch that wrote into its key: the key takes the batch's
  // spelling of its name, as the key a creation moves into place on Windows. false when the
  // store failed.
  bool RespellKey() {
    if (batchKey_.empty()) return true;
    sqlite3_int64 id = batchKeyId_;
    if (id == 0) {
      // Made by the batch, by the spelling of its first write.
      id = FindKey(FoldedPath(batchKey_, batchKey_.size(), legacyFold_));
      if (id < 0) return false;
    } else if (!batchWroteKey_) {
      return true;
    }
    if (id == 0) return true;
    Use rename(renameKey_);
    rename.Int(1, id).TextKept(2, batchKey_.back());
    const int rc = rename.Step();
    if (rc == SQLITE_DONE) return true;
    Fail(rc);
    return false;
  }
  sqlite3* Db() const { return db_; }

  bool Exec(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      SetError(rc, "registry store " + path_ + ": " + (message ? message : sqlite3_errstr(rc)));
      sqlite3_free(message);
      return false;
    }
    return true;
  }

  // Keeps the error of a statement that gave rc, with the store's own text for it.
  void Fail(int rc) {
    SetError(rc, "registry store " + path_ + ": " +
                     (db_ && sqlite3_errcode(db_) == rc ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
  }

  // Runs one write as its own durable transaction, or inside the batch in force.
  template <typename F>
  bool Write(F&& body) {
    if (readOnly_) {
      SetError(SQLITE_READONLY,
               "registry store " + path_ + ": only an administrator may change the machine store");
      return false;
    }
    if (batchDepth_ > 0) {
      // SQLite ends a transaction by itself on some errors (a full disk); the writes after that
      // would each be durable on their own, outside the batch, so they are refused.
      if (batchLost_ || sqlite3_get_autocommit(db_)) {
        batchLost_ = true;
        SetError(SQLITE_ABORT, "registry store " + path_ + ": the batch of writes was lost");
        return false;
      }
      return body();
    }
    // A write of its own takes the scope's turn first, as a batch does: the turn, then SQLite's
    // lock, in every writer.
    std::string why;
    if (!vel::posix::TakeTurn(root_, 0, why)) {
      SetError(SQLITE_BUSY, why);
      return false;
    }
    bool ok = Exec("BEGIN IMMEDIATE");
    if (ok && !body()) {
      Exec("ROLLBACK");
      ok = false;
    } else if (ok && !Exec("COMMIT")) {
      Exec("ROLLBACK");
      ok = false;
    }
    vel::posix::LeaveTurn(root_);
    return ok;
  }

  // Id of the key, 0 when it does not exist, -1 when the store could not be read (the error is
  // set).
  sqlite3_int64 FindKey(const std::string& folded) {
    if (folded.empty()) return 0;
    if (batchDepth_ > 0 && folded == cachedPath_) return cachedId_;
    Use q(findKey_);
    q.Text(1, folded);
    const int rc = q.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      Fail(rc);
      return -1;
    }
    sqlite3_int64 id = rc == SQLITE_ROW ? q.ColumnInt(0) : 0;
    if (batchDepth_ > 0 && id) {
      cachedPath_ = folded;
      cachedId_ = id;
      cachedText_.clear();
    }
    return id;
  }

  // Id of the key named by its path as given, created when missing. Inside a batch the key last
  // written to is also known by that text, so a run of writes to one key (a creation) splits and
  // folds its path once.
  // Id of the key named by its path as given, 0 when it does not exist; the text is remembered
  // as KeyForWrite does, for a run of removals from one key.
  sqlite3_int64 KeyByText(std::string_view keyText) {
    if (batchDepth_ > 0 && cachedId_ && !cachedText_.empty() && keyText == cachedText_)
      return cachedId_;
    const std::vector<std::string> parts = Components(keyText);
    sqlite3_int64 id = FindKey(FoldedPath(parts, parts.size(), legacyFold_));
    if (batchDepth_ > 0 && id > 0) cachedText_.assign(keyText);
    return id;
  }

  sqlite3_int64 KeyForWrite(std::string_view keyText) {
    if (batchDepth_ > 0 && cachedId_ && !cachedText_.empty() && keyText == cachedText_)
      return cachedId_;
    sqlite3_int64 id = EnsureKey(Components(keyText));
    if (batchDepth_ > 0 && id > 0) cachedText_.assign(keyText);
    return id;
  }

  // Id of the key, created with its missing parents; 0 on failure.
  sqlite3_int64 EnsureKey(const std::vector<std::string>& parts) {
    if (parts.empty()) return 0;
    const std::string full = FoldedPath(parts, parts.size(), legacyFold_);
    if (sqlite3_int64 id = FindKey(full)) return id < 0 ? 0 : id;
    sqlite3_int64 parent = 0;
    for (size_t n = 1; n <= parts.size(); ++n) {
      const std::string folded = FoldedPath(parts, n, legacyFold_);
      sqlite3_int64 id = FindKey(folded);
      if (id < 0) return 0;
      if (!id) {
        Use ins(insertKey_);
        ins.Int(1, parent).Text(2, parts[n - 1]).Text(3, folded);
        int rc = ins.Step();
        if (rc != SQLITE_DONE) {
          Fail(rc);
          return 0;
        }
        id = sqlite3_last_insert_rowid(db_);
      }
      parent = id;
    }
    if (batchDepth_ > 0) {
      cachedPath_ = full;
      cachedId_ = parent;
      cachedText_.clear();
    }
    return parent;
  }

  // Inside a batch, puts wait in pending_ and go to the store kPutRows at a time, in one
  // statement each: a statement's own cost (its start, its end, its reset) is most of what a
  // put of one short value costs. Everything that reads or removes values writes the waiting
  // puts first (Flush), but for a read of one value, which a waiting put answers itself; the
  // commit writes them too. A flush that fails loses the batch: puts it had already answered
  // as done would otherwise be missing from a commit that succeeds.
  static constexpr size_t kPutRows = 64;
  struct PendingPut {
    sqlite3_int64 key = 0;
    std::string name, fold, data;
  };

  // Queues a put of the batch; false when a flush it caused failed (the error is set).
  bool Queue(sqlite3_int64 key, std::string_view name, const std::string& fold, const char* data) {
    if (pendingCount_ == pending_.size()) pending_.emplace_back();
    PendingPut& p = pending_[pendingCount_++];
    p.key = key;
    p.name.assign(name);
    p.fold.assign(fold);
    p.data.assign(data);
    return pendingCount_ < kPutRows || Flush();
  }

  // The data of the last waiting put of the value, or nullptr when none waits.
  const std::string* Pending(sqlite3_int64 key, const std::string& fold) const {
    for (size_t i = pendingCount_; i-- > 0;)
      if (pending_[i].key == key && pending_[i].fold == fold) return &pending_[i].data;
    return nullptr;
  }

  // Writes the waiting puts, in the order they were made (row ids keep growing in that order,
  // and a put of a value already waiting updates it, as one put after the other does).
  bool Flush() {
    if (pendingCount_ == 0) return true;
    bool ok = true;
    size_t at = 0;
    if (pendingCount_ >= kPutRows && !putRows_.Get() && !PreparePutRows()) ok = false;
    for (; ok && pendingCount_ - at >= kPutRows; at += kPutRows) ok = StepPuts(putRows_, at, kPutRows);
    for (; ok && at < pendingCount_; ++at) ok = StepPuts(putValue_, at, 1);
    pendingCount_ = 0;
    if (!ok) batchLost_ = true;
    return ok;
  }

  void DropPending() { pendingCount_ = 0; }

  Statement findKey_, insertKey_, getValue_, putValue_, delValue_, childCount_, delKeyValues_,
      delKey_, listValues_, listKeys_, delValueRange_, putRows_, lastRow_, renameKey_;
  int batchDepth_ = 0;
  // Batches that could not be started and still live: a batch made inside one is refused too,
  // so that the writes meant for the outer one never commit on their own.
  int refusedDepth_ = 0;
  int refusedCode_ = 0;
  std::string refusedWhy_;
  bool batchLost_ = false;
  // The key of the outermost batch as the batch names it, its id when the batch began (0 when
  // it did not exist), the last row id of a value then, and whether the batch wrote into the
  // key: the names the batch writes into its key take the batch's spelling.
  std::vector<std::string> batchKey_;
  sqlite3_int64 batchKeyId_ = 0, batchFirstRow_ = 0;
  bool batchWroteKey_ = false;
  std::string cachedPath_;
  sqlite3_int64 cachedId_ = 0;
  std::string cachedText_;  // the path of cachedId_ as a writer gave it, empty when unknown

 private:
  bool PreparePutRows() {
    std::string sql = "INSERT INTO vals(key, name, fold, data) VALUES";
    for (size_t i = 0; i < kPutRows; ++i) sql += i ? ",(?,?,?,?)" : "(?,?,?,?)";
    sql += kUpsert;
    if (putRows_.Prepare(db_, sql.c_str())) return true;
    Fail(sqlite3_errcode(db_));
    return false;
  }

  // One step of a put statement of rows pending_[at, at + rows).
  bool StepPuts(const Statement& statement, size_t at, size_t rows) {
    Use put(statement);
    for (size_t i = 0; i < rows; ++i) {
      const PendingPut& p = pending_[at + i];
      const int first = static_cast<int>(4 * i);
      put.Int(first + 1, p.key).TextKept(first + 2, p.name).TextKept(first + 3, p.fold)
          .TextKept(first + 4, p.data);
    }
    BindRespelling(put);
    const int rc = put.Step();
    if (rc == SQLITE_DONE) return true;
    Fail(rc);
    return false;
  }

  std::vector<PendingPut> pending_;
  size_t pendingCount_ = 0;  // pending_ keeps its strings' storage for the next puts

 public:
  // A put of a value already there keeps its spelling, as the registry keeps it; one of the
  // batch's key that was there before the batch takes the put's (a value the batch already wrote
  // keeps the batch's first). The key and the last row before the batch are ?901 and ?902.
  static constexpr const char* kUpsert =
      " ON CONFLICT(key, fold) DO UPDATE SET data=excluded.data,"
      " name=CASE WHEN vals.key=?901 AND vals.id<=?902 THEN excluded.name ELSE vals.name END";
  void BindRespelling(Use& put) const { put.Int(901, batchKeyId_).Int(902, batchFirstRow_); }
  // Outside a batch a put respells nothing.
  void EndRespelling() {
    batchKey_.clear();
    batchKeyId_ = batchFirstRow_ = 0;
    batchWroteKey_ = false;
  }

 private:
  bool Open(const std::string& dir, const std::string& path, bool machine, bool create) {
    const bool admin = ::geteuid() == 0;
    readOnly_ = machine && !admin;
    errno = 0;
    bool existed = vel::platform::Access(path, 0) == 0;
    if (!existed && errno != ENOENT) {
      // A level of the path that is a file, a folder that may not be searched: the store may be
      // there, and cannot be reached.
      SetError(SQLITE_CANTOPEN,
               "registry store " + path + ": cannot be reached: " + std::strerror(errno));
      return false;
    }
    if (!existed && (!create || readOnly_)) {
      // No store holds no key and no value; a read does not make one.
      missing_ = true;
      return false;
    }
    if (!existed) {
      const bool made = vel::posix::MakeStoreFolder(dir, machine);
      if (!made) {
        SetError(SQLITE_CANTOPEN, "registry store " + path + ": cannot create the folder " + dir +
                                      ": " + std::strerror(errno));
        return false;
      }
    }
    int flags = SQLITE_OPEN_NOMUTEX |
                (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      SetError(rc, "registry store " + path + ": cannot be opened: " +
                       (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
      sqlite3_close(db);
      return false;
    }
    db_ = db;
    path_ = path;
    sqlite3_busy_timeout(db_, vel::posix::NoWaitActive() ? 0 : vel::settings::RegistryBusyTimeout());
    sqlite3_extended_result_codes(db_, 1);
    bool ok = Exec("PRAGMA synchronous=FULL") && Exec("PRAGMA foreign_keys=OFF");
    if (ok && !readOnly_) {
      // The schema in one transaction: a new store is made with one commit (its journal
      // written and synced once) rather than one per table. A failure leaves the transaction
      // open; closing the connection rolls it back.
      ok = Exec("PRAGMA journal_mode=DELETE") &&
           Exec((std::string("BEGIN;"
                "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                " name TEXT NOT NULL, path TEXT NOT NULL UNIQUE);"
                "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent);"
                "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL,"
                " name TEXT NOT NULL, fold TEXT NOT NULL, data TEXT NOT NULL,"
                " UNIQUE(key, fold));" +
                    std::string(existed ? "" : "PRAGMA user_version=1;") + "COMMIT").c_str()));
    }
    legacyFold_ = false;
    if (ok) {
      // A store of the earlier fold is brought to the registry's when it may be written; else it
      // is read with its own.
      int version = 0;
      ok = UserVersion(version);
      if (ok && version < kRegistryFoldVersion && !readOnly_) ok = AdoptRegistryFold(version);
      legacyFold_ = version < kRegistryFoldVersion;
    }
    if (ok) {
      ok = findKey_.Prepare(db_, "SELECT id FROM keys WHERE path=?1") &&
           insertKey_.Prepare(db_, "INSERT INTO keys(parent, name, path) VALUES(?1, ?2, ?3)") &&
           getValue_.Prepare(db_, "SELECT data FROM vals WHERE key=?1 AND fold=?2") &&
           putValue_.Prepare(db_, (std::string("INSERT INTO vals(key, name, fold, data)"
                                               " VALUES(?1, ?2, ?3, ?4)") + kUpsert).c_str()) &&
           delValue_.Prepare(db_, "DELETE FROM vals WHERE key=?1 AND fold=?2") &&
           childCount_.Prepare(db_, "SELECT count(*) FROM keys WHERE parent=?1") &&
           delKeyValues_.Prepare(db_, "DELETE FROM vals WHERE key=?1") &&
           delKey_.Prepare(db_, "DELETE FROM keys WHERE id=?1") &&
           // In the order of the key's index; the enumeration puts them in the order of their
           // rows itself, which costs less than the statement's sorting of whole rows.
           listValues_.Prepare(db_, "SELECT name, data, id FROM vals WHERE key=?1") &&
           // The values of a key past a point of its enumeration (all of them from 0), but for
           // one (?4, 0 for none): row ids grow in the order values are first stored.
           delValueRange_.Prepare(
               db_, "DELETE FROM vals WHERE key=?1 AND id>?2 AND id<=?3 AND id<>?4") &&
           listKeys_.Prepare(db_, "SELECT name FROM keys WHERE parent=?1 ORDER BY path") &&
           lastRow_.Prepare(db_, "SELECT coalesce(max(id), 0) FROM vals") &&
           renameKey_.Prepare(db_, "UPDATE keys SET name=?2 WHERE id=?1 AND name<>?2");
      if (!ok) Fail(sqlite3_errcode(db_));
    }
    if (!ok) {
      // A file that is not a store (or a damaged one) is left exactly as it is, and every call
      // fails with a message that names it (the texts above do).
      Close();
      return false;
    }
    forks_ = ForkGeneration();
    struct stat opened{};
    if (::stat(path.c_str(), &opened) == 0) {
      device_ = opened.st_dev;
      inode_ = opened.st_ino;
    }
    if (!existed && machine && admin) {
      // Anyone reads the machine store, whatever the umask; only its owner, the administrator,
      // writes it.
      ::chmod(path.c_str(), 0644);
    }
    return true;
  }

  bool UserVersion(int& version) {
    sqlite3_stmt* q = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &q, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(q);
    if (rc == SQLITE_ROW) version = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    if (rc == SQLITE_ROW) return true;
    Fail(rc);
    return false;
  }

  // Folds every name of a store of schema version 0 again, with the registry's fold, in one
  // transaction that also sets the version. Two names that the registry's fold takes as one
  // (two environments whose names differ in case only in letters the earlier fold left as they
  // are) cannot both stay: then nothing changes, the store keeps its fold (version stays 0) and
  // keeps every name apart, as it held them. version: the store's version afterwards. false
  // only when the store failed.
  bool AdoptRegistryFold(int& version) {
    if (!Exec("BEGIN IMMEDIATE")) return false;
    // Another process may have done it meanwhile.
    if (!UserVersion(version)) {
      Exec("ROLLBACK");
      return false;
    }
    if (version >= kRegistryFoldVersion) return Exec("COMMIT");
    auto each = [&](const char* sql, auto&& row) {
      sqlite3_stmt* q = nullptr;
      int rc = sqlite3_prepare_v2(db_, sql, -1, &q, nullptr);
      while (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW) rc = row(q) ? SQLITE_OK : SQLITE_ABORT;
      sqlite3_finalize(q);
      return rc == SQLITE_DONE;
    };
    auto text = [](sqlite3_stmt* q, int i) {
      const unsigned char* t = sqlite3_column_text(q, i);
      return t ? std::string(reinterpret_cast<const char*>(t),
                             static_cast<size_t>(sqlite3_column_bytes(q, i)))
               : std::string();
    };
    // Keys by id: a key's parent always came first.
    std::unordered_map<sqlite3_int64, std::string> paths;
    std::vector<std::pair<sqlite3_int64, std::string>> keys, values;
    bool ok = each("SELECT id, parent, name, path FROM keys ORDER BY id", [&](sqlite3_stmt* q) {
      const sqlite3_int64 id = sqlite3_column_int64(q, 0), parent = sqlite3_column_int64(q, 1);
      auto up = paths.find(parent);
      std::string path = parent && up != paths.end() ? up->second + "\\" : std::string();
      path += Fold(text(q, 2), false);
      if (path != text(q, 3)) keys.emplace_back(id, path);
      paths.emplace(id, std::move(path));
      return true;
    });
    ok = ok && each("SELECT id, name, fold FROM vals", [&](sqlite3_stmt* q) {
      std::string fold = Fold(text(q, 1), false);
      if (fold != text(q, 2)) values.emplace_back(sqlite3_column_int64(q, 0), std::move(fold));
      return true;
    });
    bool collided = false;
    for (const auto& [sql, rows] : {std::pair{"UPDATE keys SET path=?1 WHERE id=?2", &keys},
                                    std::pair{"UPDATE vals SET fold=?1 WHERE id=?2", &values}}) {
      sqlite3_stmt* q = nullptr;
      int rc = sqlite3_prepare_v2(db_, sql, -1, &q, nullptr);
      for (size_t i = 0; ok && !collided && rc == SQLITE_OK && i < rows->size(); ++i) {
        sqlite3_bind_text(q, 1, (*rows)[i].second.data(), static_cast<int>((*rows)[i].second.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(q, 2, (*rows)[i].first);
        rc = sqlite3_step(q);
        if ((rc & 0xFF) == SQLITE_CONSTRAINT) collided = true;
        else if (rc == SQLITE_DONE) rc = sqlite3_reset(q);
      }
      sqlite3_finalize(q);
      if (!collided && rc != SQLITE_OK && rc != SQLITE_DONE) ok = false;
    }
    if (!ok || collided) {
      Exec("ROLLBACK");
      version = 0;
      return ok;
    }
    if (!Exec("PRAGMA user_version=1") || !Exec("COMMIT")) {
      Exec("ROLLBACK");
      return false;
    }
    version = kRegistryFoldVersion;
    return true;
  }

  // Drops an inherited connection without closing it (closing would disturb the parent's locks).
  void Abandon() {
    for (Statement* s : {&findKey_, &insertKey_, &getValue_, &putValue_, &delValue_, &childCount_,
                         &delKeyValues_, &delKey_, &listValues_, &listKeys_, &delValueRange_,
                         &putRows_, &lastRow_, &renameKey_})
      s->Abandon();
    pendingCount_ = 0;
    db_ = nullptr;
    path_.clear();
    cachedPath_.clear();
    cachedText_.clear();
    cachedId_ = 0;
    batchDepth_ = 0;
    batchLost_ = false;
    EndRespelling();
  }


 public:
  void Close() {
    for (Statement* s : {&findKey_, &insertKey_, &getValue_, &putValue_, &delValue_, &childCount_,
                         &delKeyValues_, &delKey_, &listValues_, &listKeys_, &delValueRange_,
                         &putRows_, &lastRow_, &renameKey_})
      s->Finalize();
    pendingCount_ = 0;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    path_.clear();
    cachedPath_.clear();
    cachedText_.clear();
    cachedId_ = 0;
  }

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
  VELRootKey root_ = VEL_HKEY_CURRENT_USER;
  dev_t device_ = 0;  // the store file the connection opened
  ino_t inode_ = 0;
  bool readOnly_ = false;
  bool legacyFold_ = false;  // the store folds names as stores of schema version 0 did
  bool missing_ = false;  // the last Ready found no store file
  unsigned forks_ = 0;  // ForkGeneration() when the store was opened
};

Store& StoreOf(VELRootKey root) {
  thread_local Store user, machine;
  return root == VEL_HKEY_LOCAL_MACHINE ? machine : user;
}

// Splits "key path\value name" at its last backslash; false when there is none.
bool SplitName(const char* name, std::vector<std::string>& keyParts, std::string& value) {
  if (!name) return false;
  std::string_view n(name);
  size_t cut = n.rfind('\\');
  if (cut == std::string_view::npos) return false;
  keyParts = Components(n.substr(0, cut));
  value.assign(n.substr(cut + 1));
  return !keyParts.empty();
}

// The value of the entry in t_result: VEL_REGISTRY_FOUND, _ABSENT or _FAILED (error set).
int Lookup(VELRootKey root, const char* name) {
  std::vector<std::string> parts;
  std::string value;
  if (!SplitName(name, parts, value)) return VEL_REGISTRY_ABSENT;
  Store& s = StoreOf(root);
  if (!s.Ready(root, false)) return s.Missing() ? VEL_REGISTRY_ABSENT : VEL_REGISTRY_FAILED;
  const sqlite3_int64 key = s.FindKey(FoldedPath(parts, parts.size(), s.LegacyFold()));
  if (key <= 0) return key < 0 ? VEL_REGISTRY_FAILED : VEL_REGISTRY_ABSENT;
  const std::string folded = Fold(value, s.LegacyFold());
  if (const std::string* waiting = s.Pending(key, folded)) {
    t_result = *waiting;
    return VEL_REGISTRY_FOUND;
  }
  Use q(s.getValue_);
  q.Int(1, key).TextKept(2, folded);
  const int rc = q.Step();
  if (rc == SQLITE_DONE) return VEL_REGISTRY_ABSENT;
  if (rc != SQLITE_ROW) {
    s.Fail(rc);
    return VEL_REGISTRY_FAILED;
  }
  t_result = q.ColumnText(0);
  return VEL_REGISTRY_FOUND;
}

const char* Get(VELRootKey root, const char* name) {
  return Lookup(root, name) == VEL_REGISTRY_FOUND ? t_result.c_str() : nullptr;
}

const char* Put(VELRootKey root, const char* name, const char* data) {
  if (!name || !data) return nullptr;
  // "key path\value name", split at the last backslash; a key path without any component names
  // no key.
  const std::string_view full(name);
  const size_t cut = full.rfind('\\');
  if (cut == std::string_view::npos) return nullptr;
  const std::string_view keyText = full.substr(0, cut);
  if (keyText.find_first_not_of('\\') == std::string_view::npos) return nullptr;
  const std::string_view value = full.substr(cut + 1);
  Store& s = StoreOf(root);
  if (!s.Ready(root, true)) return nullptr;
  bool ok = s.Write([&] {
    sqlite3_int64 key = s.KeyForWrite(keyText);
    if (!key) return false;
    thread_local std::string folded;
    FoldInto(value, folded, s.LegacyFold());
    if (s.batchDepth_ > 0) {
      if (key == s.batchKeyId_) s.batchWroteKey_ = true;
      return s.Queue(key, value, folded, data);
    }
    Use put(s.putValue_);
    put.Int(1, key).TextKept(2, value).TextKept(3, folded).TextKept(4, data);
    s.BindRespelling(put);
    int rc = put.Step();
    if (rc != SQLITE_DONE) {
      s.Fail(rc);
      return false;
    }
    return true;
  });
  if (!ok) return nullptr;
  t_result = data;
  return t_result.c_str();
}

int Del(VELRootKey root, const char* name) {
  if (!name) return 0;
  // Split as Put splits: a key path without any component names no key.
  const std::string_view full(name);
  const size_t cut = full.rfind('\\');
  if (cut == std::string_view::npos) return 0;
  const std::string_view keyText = full.substr(0, cut);
  if (keyText.find_first_not_of('\\') == std::string_view::npos) return 0;
  const std::string_view value = full.substr(cut + 1);
  Store& s = StoreOf(root);
  // No store holds nothing to remove.
  if (!s.Ready(root, false)) return 0;
  int removed = 0;
  const bool written = s.Write([&] {
    sqlite3_int64 key = s.KeyByText(keyText);
    if (key < 0) return false;
    if (!key) return true;
    if (!s.Flush()) return false;
    const std::string folded = Fold(value, s.LegacyFold());
    Use del(s.delValue_);
    del.Int(1, key).TextKept(2, folded);
    int rc = del.Step();
    if (rc != SQLITE_DONE) {
      s.Fail(rc);
      return false;
    }
    removed = sqlite3_changes(s.Db()) > 0 ? 1 : 0;
    return true;
  });
  return written ? removed : 0;
}

int Clr(VELRootKey root, const char* path) {
  if (!path) return 0;
  std::vector<std::string> parts = Components(path);
  if (parts.empty()) return 0;
  Store& s = StoreOf(root);
  if (!s.Ready(root, false)) return 0;
  int removed = 0;
  const bool written = s.Write([&] {
    const std::string folded = FoldedPath(parts, parts.size(), s.LegacyFold());
    sqlite3_int64 key = s.FindKey(folded);
    if (key < 0) return false;
    if (!key) return true;
    if (!s.Flush()) return false;
    {
      Use count(s.childCount_);
      count.Int(1, key);
      int rc = count.Step();
      if (rc != SQLITE_ROW) {
        s.Fail(rc);
        return false;
      }
      if (count.ColumnInt(0) > 0) {
        SetError(0, "registry store " + s.Path() + ": the key " + std::string(path) +
                        " still holds other keys");
        return true;  // a key with sub-keys stays, and so do its values
      }
    }
    Use delValues(s.delKeyValues_);
    delValues.Int(1, key);
    if (int rc = delValues.Step(); rc != SQLITE_DONE) {
      s.Fail(rc);
      return false;
    }
    Use delKey(s.delKey_);
    delKey.Int(1, key);
    if (int rc = delKey.Step(); rc != SQLITE_DONE) {
      s.Fail(rc);
      return false;
    }
    if (s.cachedPath_ == folded) {
      s.cachedPath_.clear();
      s.cachedText_.clear();
      s.cachedId_ = 0;
    }
    removed = 1;
    return true;
  });
  return written ? removed : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The front's operations (RegistryBackend.h)

namespace vel::registry::backend {

const vel::changes::RegistryCalls kCalls{Get, Put, Del, Clr};

int Read(VELRootKey root, const char* name, const char** value) {
  const int result = Lookup(root, name);
  if (result == VEL_REGISTRY_FOUND && value) *value = t_result.c_str();
  return result;
}

std::string KeyPath(const char* keyPath) {
  std::string path;
  for (const auto& part : Components(keyPath)) {
    if (!path.empty()) path.push_back('\\');
    path += part;
  }
  return path;
}

namespace {

// Id of the key, 0 when there is none (no store, no key) or the store failed (failed is set).
sqlite3_int64 KeyId(const VELRegistry::Impl& r) {
  Store& s = StoreOf(r.root);
  if (r.path.empty()) return 0;
  if (!s.Ready(r.root, false)) {
    r.failed = r.failed || !s.Missing();
    return 0;
  }
  const std::vector<std::string> parts = Components(r.path);
  const sqlite3_int64 id = s.FindKey(FoldedPath(parts, parts.size(), s.LegacyFold()));
  if (id < 0) r.failed = true;
  return id > 0 ? id : 0;
}

}  // namespace

bool KeyExists(const VELRegistry::Impl& r) { return KeyId(r) != 0; }

// The values as they are when the enumeration starts, in the order they were first stored.
void LoadValues(VELRegistry::Impl& r) {
  if (sqlite3_int64 key = KeyId(r)) {
    Store& s = StoreOf(r.root);
    if (!s.Flush()) {
      r.failed = true;
      return;
    }
    Use q(s.listValues_);
    q.Int(1, key);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
      r.values.Add(q.ColumnView(0), q.ColumnView(1));
      r.rows.push_back(q.ColumnInt(2));
    }
    if (rc != SQLITE_DONE) {
      // A part of the values is no answer: none is given.
      s.Fail(rc);
      r.failed = true;
      r.values.clear();
      r.rows.clear();
      return;
    }
    // The order values were first stored in: that of their rows (often that of their names
    // already).
    if (!std::is_sorted(r.rows.begin(), r.rows.end())) {
      std::vector<uint32_t> order(r.rows.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&r](uint32_t a, uint32_t b) { return r.rows[a] < r.rows[b]; });
      std::vector<long long> rows;
      rows.reserve(order.size());
      for (uint32_t i : order) rows.push_back(r.rows[i]);
      r.values.Reorder(order);
      r.rows.swap(rows);
    }
  }
}

void LoadKeys(VELRegistry::Impl& r) {
  if (sqlite3_int64 key = KeyId(r)) {
    Store& s = StoreOf(r.root);
    Use q(s.listKeys_);
    q.Int(1, key);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) r.keys.push_back(q.ColumnText(0));
    if (rc != SQLITE_DONE) {
      s.Fail(rc);
      r.failed = true;
      r.keys.clear();
    }
  }
}

int DeleteRemaining(VELRegistry& cursor, VELRegistry::Impl& r, VELRootKey from) {
  // The values from first on, for the record: moved out of the enumeration, which ends.
  auto going = [&r](size_t first) {
    std::vector<std::pair<std::string, std::string>> values = r.values.From(first);
    r.next = r.values.size();
    return values;
  };
  if (vel::changes::Planning()) {
    // A plan removes nothing: the values it sees (the store's, as the plan changed them, as an
    // enumeration gives them) are recorded as removed.
    vel::registry::LoadSeenValues(r);
    if (r.failed || r.next >= r.values.size()) return 0;
    return vel::changes::RecordedDeleteValues(r.root, r.path, going(r.next),
                                              [](size_t) { return false; });
  }
  // An enumeration that a plan changed (the object outlived the plan) has values that are no
  // rows of the store: those go by name.
  if (r.loaded && r.rows.size() != r.values.size())
    return vel::registry::DeleteOneByOne(cursor, from);
  // Only a record reads what the values held.
  const bool recording = vel::changes::Active();
  if (!r.loaded && recording) {
    r.loaded = true;
    LoadValues(r);
  }
  if (r.failed) return 0;
  // The rows past the point the enumeration reached: (after, last].
  sqlite3_int64 after = 0, last = INT64_MAX;
  if (r.loaded) {
    if (r.next >= r.values.size()) return 0;
    after = r.next > 0 ? r.rows[r.next - 1] : 0;
    last = r.rows.back();
  }
  const size_t first = r.next;
  // Ends the enumeration, whatever becomes of the removal.
  auto end = [&] {
    r.loaded = true;
    r.next = r.values.size();
  };
  const sqlite3_int64 key = KeyId(r);
  if (!key) {
    end();
    return 0;
  }
  Store& s = StoreOf(r.root);
  int removed = 0;
  auto remove = [&](sqlite3_int64 kept) {
    return s.Write([&] {
      if (!s.Flush()) return false;
      Use del(s.delValueRange_);
      del.Int(1, key).Int(2, after).Int(3, last).Int(4, kept);
      if (int rc = del.Step(); rc != SQLITE_DONE) {
        s.Fail(rc);
        return false;
      }
      removed = sqlite3_changes(s.Db());
      return true;
    });
  };
  if (!recording) {
    remove(0);
    end();
    return removed;
  }
  const std::vector<sqlite3_int64> rows(r.rows.begin() + static_cast<std::ptrdiff_t>(first),
                                        r.rows.end());
  std::vector<std::pair<std::string, std::string>> values = going(first);
  end();
  return vel::changes::RecordedDeleteValues(r.root, r.path, values, [&](size_t skip) {
    return remove(skip < rows.size() ? rows[skip] : 0);
  });
}

}  // namespace vel::registry::backend

// ---------------------------------------------------------------------------------------------
// VELRegistryBatch

struct VELRegistryBatch::Impl {
  VELRootKey root;
  bool active = false;
  bool planned = false;  // the batch of a plan
  bool turn = false;     // the batch took (or nested in) the scope's turn
  bool refused = false;  // it could not be started (counted in the store's refusedDepth_)
};

VELRegistryBatch::VELRegistryBatch(VELRootKey root, const char* keyPath)
    : VELRegistryBatch(root, &keyPath, 1) {}

// The keys of a batch are all in the one store transaction: only the scope counts here, and the
// first key, whose names the batch writes in its own spelling.
VELRegistryBatch::VELRegistryBatch(VELRootKey root, const char* const* keyPaths, int count)
    : impl_(std::make_unique<Impl>()) {
  const char* keyPath = count > 0 && keyPaths ? keyPaths[0] : nullptr;
  impl_->root = root;
  // A plan changes nothing: its batch starts nothing, and is there when the real one would be
  // (the machine's store is written only by an administrator). It records the store folder that
  // the real one would make.
  if (vel::changes::Planning()) {
    impl_->planned = true;
    impl_->active = root != VEL_HKEY_LOCAL_MACHINE || ::geteuid() == 0;
    std::string why;
    if (vel::posix::TakeTurn(root, VEL_TURN_MAKE, why)) vel::posix::LeaveTurn(root);
    return;
  }
  Store& s = StoreOf(root);
  // Inside a batch that could not be started: refused as it was, its reason kept.
  if (s.refusedDepth_ > 0) {
    impl_->refused = true;
    ++s.refusedDepth_;
    SetError(s.refusedCode_, s.refusedWhy_);
    return;
  }
  auto refuse = [&] {
    impl_->refused = true;
    ++s.refusedDepth_;
    s.refusedCode_ = vel::registry::LastErrorCode();
    s.refusedWhy_ = vel::registry::LastErrorMessage();
  };
  // The scope's turn first, then the store's own lock: the order of every writer.
  std::string why;
  if (!vel::posix::TakeTurn(root, VEL_TURN_MAKE, why)) {
    SetError(SQLITE_BUSY, why);
    refuse();
    return;
  }
  impl_->turn = true;
  if (!s.Ready(root, true)) {
    refuse();
    return;
  }
  if (s.ReadOnly()) {
    SetError(SQLITE_READONLY, "registry store " + s.Path() +
                                  ": only an administrator may change the machine store");
    refuse();
    return;
  }
  if (s.batchDepth_ == 0) {
    if (!s.Exec("BEGIN IMMEDIATE")) {
      refuse();
      return;
    }
    if (!s.BeginRespelling(keyPath)) {
      s.Exec("ROLLBACK");
      refuse();
      return;
    }
  }
  ++s.batchDepth_;
  impl_->active = true;
}

namespace {

// Ends a batch that was not committed: nothing of it stays once the outermost one ends.
void EndUncommitted(VELRegistryBatch::Impl& batch) {
  if (!batch.active || batch.planned) return;
  Store& s = StoreOf(batch.root);
  if (s.batchDepth_ <= 0) return;  // the connection was dropped (a forked child)
  if (--s.batchDepth_ == 0) {
    // Ending without Commit: nothing of the batch stays.
    s.DropPending();
    s.EndRespelling();
    if (!sqlite3_get_autocommit(s.Db())) s.Exec("ROLLBACK");
    s.batchLost_ = false;
    s.cachedPath_.clear();
    s.cachedText_.clear();
    s.cachedId_ = 0;
  }
}

}  // namespace

VELRegistryBatch::~VELRegistryBatch() {
  if (impl_->refused) --StoreOf(impl_->root).refusedDepth_;
  EndUncommitted(*impl_);
  // What the batch leaves is settled; then the turn goes.
  if (impl_->turn) vel::posix::LeaveTurn(impl_->root);
}

int VELRegistryBatch::IsActive() const { return impl_->active ? 1 : 0; }

int VELRegistryBatch::Commit() {
  if (!impl_->active) return 0;
  if (impl_->planned) {
    impl_->active = false;
    return 1;
  }
  Store& s = StoreOf(impl_->root);
  impl_->active = false;
  if (s.batchDepth_ <= 0) return 0;
  if (--s.batchDepth_ > 0) return s.batchLost_ ? 0 : 1;  // the outer batch decides
  s.cachedPath_.clear();
  s.cachedText_.clear();
  s.cachedId_ = 0;
  const bool lost = s.batchLost_ || sqlite3_get_autocommit(s.Db());
  // A flush that fails keeps its own error: it says what the store met.
  const bool flushed = !lost && s.Flush() && s.RespellKey();
  s.EndRespelling();
  s.DropPending();
  s.batchLost_ = false;
  if (!flushed) {
    if (!sqlite3_get_autocommit(s.Db())) s.Exec("ROLLBACK");
    if (lost)
      SetError(SQLITE_ABORT,
               "registry store " + s.Path() + ": the batch of writes was lost before its commit");
    return 0;
  }
  if (s.Exec("COMMIT")) return 1;
  s.Exec("ROLLBACK");
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The store's own file (RegistryStore.h)

namespace vel::posix {

void SetRegistryError(int code, const std::string& message) { SetError(code, message); }

namespace {
thread_local int t_noWait = 0;

// The wait of the thread's open stores, as NoWait wants it now.
void ApplyWait() {
  for (VELRootKey root : {VEL_HKEY_CURRENT_USER, VEL_HKEY_LOCAL_MACHINE}) {
    Store& s = StoreOf(root);
    if (s.Db()) sqlite3_busy_timeout(s.Db(), t_noWait > 0 ? 0 : vel::settings::RegistryBusyTimeout());
  }
}
}  // namespace

bool NoWaitActive() { return t_noWait > 0; }

}  // namespace vel::posix

namespace vel::registry {

std::string StoreFolder(VELRootKey root) { return vel::posix::StoreFolder(root); }

void SettleCommits(VELRootKey, const std::vector<std::string>&) {}

NoWait::NoWait() {
  ++vel::posix::t_noWait;
  vel::posix::ApplyWait();
}

NoWait::~NoWait() {
  --vel::posix::t_noWait;
  vel::posix::ApplyWait();
}

bool DropEmptyStore(VELRootKey root) {
  const std::string path = vel::settings::Join(vel::posix::StoreFolder(root), "registry.db");
  if (vel::platform::Access(path, 0) != 0) return true;
  Store& s = StoreOf(root);
  if (!s.Ready(root, false)) return s.Missing();
  if (s.batchDepth_ > 0 || s.ReadOnly() || !vel::posix::HoldsTurnLock(root)) return false;
  // Alone on the store: no reader in the middle of a read, no writer (they all take the turn).
  if (!s.Exec("BEGIN EXCLUSIVE")) return false;
  bool empty = false;
  {
    Statement any;
    if (any.Prepare(s.Db(), "SELECT 1 FROM keys LIMIT 1")) {
      Use q(any);
      empty = q.Step() == SQLITE_DONE;
    }
  }
  const bool dropped = empty && ::unlink(path.c_str()) == 0;
  s.Exec("ROLLBACK");
  s.Close();
  return dropped;
}

}  // namespace vel::registry
