// The batch's one reading of its key, name and data of every value in one enumeration, by
// several threads for a key of many values (each its own range of indexes), and the batch's
// memory of what it read.
#include "RegistryParts.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#ifdef KT4_TEST_HOOKS
#include "VELTestHooks.h"
#endif

namespace vel::win32::reg {

// ---------------------------------------------------------------------------------------------
// Reading a large key with several threads
//
// Under Wine every request is a round trip to the Wine server, which answers one request at a
// time but spends little of a round trip on the answer itself: the round trips of several
// threads overlap. A key of 8,000 values, each thread taking its own range of indexes, was read
// 1.8 to 2.2 times as fast with 2 threads and 2.6 to 3.3 times with 4 as with one; more threads
// gained nothing. An enumeration by index keeps no state in the handle, so the threads share
// one, and the count of requests is that of a read in one thread.

namespace {

constexpr DWORD kValuesPerReader = 256;  // below that a thread costs about what it saves
constexpr unsigned kMostReaders = 4;

unsigned Processors() {
  static const unsigned count = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<unsigned>(std::max<DWORD>(1, info.dwNumberOfProcessors));
  }();
  return count;
}

#ifdef KT4_TEST_HOOKS
// For the tests only (VELTestRegistryAfterParallelRead): called once the threads have read
// their ranges, before the read is checked, so that a test can change the key under the read.
std::atomic<void (*)()> g_afterParallelRead{nullptr};
#endif

// One thread's part of a key: the values of the indexes [from, to), in that order.
struct ValueRange {
  HKEY key = nullptr;
  DWORD from = 0, to = 0;
  bool threaded = false;
  std::vector<OldValue> values;
  LONG rc = ERROR_SUCCESS;  // ERROR_NO_MORE_ITEMS: the key ended before the range did
};

void ReadRange(ValueRange& range) noexcept {
  try {
    const NativeRegistry& native = Native();
    std::vector<BYTE> buffer(4096);
    range.values.reserve(range.to - range.from);
    for (DWORD index = range.from; index < range.to;) {
      ULONG needed = 0;
      Counted();
      const LONG status = native.enumerateValueKey(range.key, index, kKeyValueFullInformation,
                                                   buffer.data(),
                                                   static_cast<ULONG>(buffer.size()), &needed);
      if (DoesNotFit(status)) {
        buffer.resize(std::max<size_t>(needed, buffer.size() * 2));
        continue;
      }
      if (status == kStatusNoMoreEntries) {
        range.rc = ERROR_NO_MORE_ITEMS;
        return;
      }
      if (status != 0) {
        range.rc = native.Error(status);
        return;
      }
      ++index;
      const auto* info = reinterpret_cast<const FullValueInformation*>(buffer.data());
      range.values.push_back(
          {std::wstring(info->name, info->nameLength / sizeof(wchar_t)), info->type,
           std::string(reinterpret_cast<const char*>(buffer.data() + info->dataOffset),
                       info->dataLength),
           true});
    }
  } catch (const std::bad_alloc&) {
    range.rc = ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD WINAPI ReadRangeThread(void* range) {
  ReadRange(*static_cast<ValueRange*>(range));
  return 0;
}

// The count values of the key (as the registry counted them just before), in its index order,
// read by several threads. False when that is not worth it, or when the key changed under the
// read (a range ended early, a value lies past the count) or a call failed: the caller then
// reads the key in one thread, which also gives the error of a call that fails again.
bool ReadInParallel(HKEY key, DWORD count, std::vector<OldValue>& out) {
  const unsigned readers = std::min({kMostReaders, Processors(),
                                     static_cast<unsigned>(count / kValuesPerReader)});
  if (readers < 2 || !Native().Usable(key)) return false;
  std::vector<ValueRange> ranges(readers);
  std::vector<UniqueHandle> threads;
  std::vector<HANDLE> waits;
  for (unsigned i = 0; i < readers; ++i) {
    ranges[i].key = key;
    ranges[i].from = static_cast<DWORD>(static_cast<unsigned long long>(count) * i / readers);
    ranges[i].to = static_cast<DWORD>(static_cast<unsigned long long>(count) * (i + 1) / readers);
  }
  for (unsigned i = 1; i < readers; ++i) {
    UniqueHandle thread(::CreateThread(nullptr, 64 * 1024, ReadRangeThread, &ranges[i],
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) continue;  // read below in this thread
    ranges[i].threaded = true;
    waits.push_back(thread.Get());
    threads.push_back(std::move(thread));
  }
  ReadRange(ranges[0]);
  for (unsigned i = 1; i < readers; ++i)
    if (!ranges[i].threaded) ReadRange(ranges[i]);
  if (!waits.empty() &&
      ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, INFINITE) ==
          WAIT_FAILED) {
    // Not one of them may outlive its range: wait for each on its own.
    for (HANDLE thread : waits) ::WaitForSingleObject(thread, INFINITE);
  }
#ifdef KT4_TEST_HOOKS
  if (auto hook = g_afterParallelRead.load()) hook();
#endif
  for (const ValueRange& range : ranges)
    if (range.rc != ERROR_SUCCESS) return false;
  // The request a read in one thread ends with: nothing past the last index.
  {
    ValueRange past;
    past.key = key;
    past.from = count;
    past.to = count + 1;
    ReadRange(past);
    if (past.rc != ERROR_NO_MORE_ITEMS) return false;
  }
  out.clear();
  out.reserve(count);
  for (ValueRange& range : ranges)
    for (OldValue& value : range.values) out.push_back(std::move(value));
  return true;
}

}  // namespace

// Reads K's values once, for the batch's reads of K and for the commit (see Target::old); the
// values noted as removed are left out. A K that is not there has none. A key of many values is
// read by several threads; when the key changed under that read (a name twice among the values
// is one more sign), it is read again in one thread.
LONG ReadOld(VELRootKey root, Target& t) {
  if (t.oldRead) return ERROR_SUCCESS;
  Key key;
  LONG rc = OpenKey(RootOf(root), t.path, KEY_QUERY_VALUE, key);
  if (rc == ERROR_FILE_NOT_FOUND) {
    t.oldRead = true;
    return ERROR_SUCCESS;
  }
  DWORD values = 0;
  if (rc == ERROR_SUCCESS) rc = KeyCounts(key.Get(), t.oldKeys, values);
  std::vector<OldValue> read;
  if (rc == ERROR_SUCCESS && ReadInParallel(key.Get(), values, read)) {
    bool twice = false;
    for (OldValue& value : read) {
      std::wstring folded = Folded(value.name);
      if (!t.deleted.empty() && t.deleted.count(folded)) continue;
      if (!t.oldIndex.emplace(std::move(folded), t.old.size()).second) {
        twice = true;
        break;
      }
      t.old.push_back(std::move(value));
    }
    if (!twice) {
      t.oldRead = true;
      return ERROR_SUCCESS;
    }
    t.old.clear();
    t.oldIndex.clear();
  }
  if (rc == ERROR_SUCCESS)
    rc = EnumerateValues(key.Get(), [&](std::wstring_view name, DWORD type, const BYTE* data,
                                        DWORD size) {
      std::wstring folded = Folded(name);
      if (!t.deleted.empty() && t.deleted.count(folded)) return;
      t.oldIndex.emplace(std::move(folded), t.old.size());
      t.old.push_back({std::wstring(name), type,
                       std::string(reinterpret_cast<const char*>(data), size), true});
    });
  if (rc != ERROR_SUCCESS) {
    t.old.clear();
    t.oldIndex.clear();
    return rc;
  }
  t.oldRead = true;
  return ERROR_SUCCESS;
}

// The value of K as the batch found it, while the batch has neither written nor removed it.
OldValue* LiveOld(Target& t, const std::wstring& folded) {
  auto it = t.oldIndex.find(folded);
  if (it == t.oldIndex.end() || !t.old[it->second].live) return nullptr;
  return &t.old[it->second];
}

// K is empty for the rest of the batch (it was removed).
void ForgetOld(Target& t) {
  t.old.clear();
  t.oldIndex.clear();
  t.written.clear();
  t.oldKeys = 0;
  t.oldRead = true;
}

}  // namespace vel::win32::reg

#ifdef KT4_TEST_HOOKS
void VELTestRegistryAfterParallelRead(void (*hook)()) {
  vel::win32::reg::g_afterParallelRead.store(hook);
}
#endif
