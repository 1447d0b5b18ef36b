// Several tool processes at once on one registry store, one environment file and one log.
#include <set>
#include <string>
#include <vector>

#include "ReliabilityTest.h"

namespace kt4test {
namespace {

class Concurrency : public ReliabilityTest {};

TEST_F(Concurrency, EightProcessesCreatingAndRemovingLeaveEveryEnvironmentWhole) {
  const int processes = 8, rounds = 100;
  // The whole environment, as one creation alone gives it.
  const std::string reference = NewEnv();
  ASSERT_EQ(Create(reference), 0);
  const Entries whole = Stored(VEL_HKEY_CURRENT_USER, reference);
  ASSERT_GT(whole.size(), 10u);

  std::vector<Process> workers(processes);
  std::vector<std::string> prefixes;
  for (int p = 0; p < processes; ++p) {
    prefixes.push_back(UniqueName("KT4CC") + "_" + std::to_string(p) + "_");
    for (int i = 0; i < rounds; ++i) Forget(prefixes.back() + std::to_string(i));
    workers[p].args = {"cycle", prefixes.back(), std::to_string(rounds), SampleRoots(), Os()};
  }
  RunAtOnce(workers, Worker());
  for (const Process& w : workers)
    EXPECT_EQ(w.status, 0) << "a call failed on the shared store:\n" << w.output;

  // Every odd-numbered environment stays, complete; every even-numbered one is gone.
  int remaining = 0;
  for (const std::string& prefix : prefixes) {
    for (int i = 0; i < rounds; ++i) {
      const std::string env = prefix + std::to_string(i);
      const Entries stored = Stored(VEL_HKEY_CURRENT_USER, env);
      if (i % 2 == 0) {
        EXPECT_TRUE(stored.empty()) << env << " was removed but holds " << stored.size();
        EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str()).IsOpen()) << env;
        continue;
      }
      ++remaining;
      ASSERT_EQ(stored.size(), whole.size()) << env;
      for (size_t k = 0; k < whole.size(); ++k) {
        // The environment's own entry carries its name; every other entry is the reference's.
        const std::string name = whole[k].first == reference ? env : whole[k].first;
        EXPECT_EQ(stored[k].first, name) << env;
        EXPECT_EQ(stored[k].second, whole[k].second) << env << "\\" << name;
      }
    }
  }
  EXPECT_EQ(remaining, processes * rounds / 2);
}

TEST_F(Concurrency, TwoProcessesChangingOneFileLoseNoChange) {
  const int rounds = 100;
  const std::string file = Work("env/Shared.env");
  const std::string head = "# shared\r\nKEEP=as it was\r\n";
  WriteFile(file, head);
  std::vector<Process> workers(2);
  workers[0].args = {"change", file, "FIRST", std::to_string(rounds)};
  workers[1].args = {"change", file, "SECOND", std::to_string(rounds)};
  RunAtOnce(workers, Worker());
  // Each worker checks before every change that its previous one is still in the file.
  for (const Process& w : workers) EXPECT_EQ(w.status, 0) << w.output;

  const std::string last = std::to_string(rounds - 1);
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_EQ(text.size(), head.size() + ("FIRST=FIRST-" + last + "\r\n").size() +
                             ("SECOND=SECOND-" + last + "\r\n").size())
      << text;
  EXPECT_NE(text.find("\r\nFIRST=FIRST-" + last + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nSECOND=SECOND-" + last + "\r\n"), std::string::npos) << text;
  // No temporary file of a save stays behind, and the lock made no file.
  EXPECT_EQ(ListFiles(Work("env")), std::vector<std::string>{"Shared.env"});
}

TEST_F(Concurrency, ReportsOfConcurrentProcessesNeverInterleaveInTheLog) {
  const int processes = 8, rounds = 50;
  std::vector<Process> workers(processes);
  for (int p = 0; p < processes; ++p)
    workers[p].args = {"report", std::string(1, static_cast<char>('A' + p)), std::to_string(rounds)};
  RunAtOnce(workers, Worker());
  for (const Process& w : workers) ASSERT_EQ(w.status, 0) << w.output;

  // The log is the messages one after another, each whole: "ErrMessage3.Text" with the
  // installation paths "<T i:TTT...>" and the refused name.
  const std::string log = Log("kt4initenv");
  const std::string start = "Argument list not properly set\nConcatenation: <";
  std::set<std::string> seen;
  size_t pos = 0;
  while (pos < log.size()) {
    ASSERT_EQ(log.compare(pos, start.size(), start), 0)
        << "an entry does not start where the previous one ended, at " << pos;
    const size_t colon = log.find(':', pos + start.size());
    ASSERT_NE(colon, std::string::npos);
    const std::string id = log.substr(pos + start.size(), colon - pos - start.size());
    const std::string message = start + id + ":" + std::string(3000, id[0]) +
                                ">\nConcatName: refused/name\n";
    ASSERT_EQ(log.compare(pos, message.size(), message), 0) << "entry " << id << " is not whole";
    EXPECT_TRUE(seen.insert(id).second) << id << " twice";
    pos += message.size();
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(processes * rounds));
}

}  // namespace
}  // namespace kt4test
