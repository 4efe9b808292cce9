// The cycle's paths on Windows, on real folders (under Wine in the Windows
// build): who may change a folder or a file is read from its access list
// on the held handle. Wine keeps a list as the Unix mode, so the cases are
// those a mode can hold: everyone reading, or everyone changing.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <string>

#include "platform/path_trust.h"
#include "support/program_run.h"

namespace dravolk {
namespace {

// Both rights are kept as text because setEveryone pastes them into the rights field of an access
// entry.
constexpr const char* everyoneReads = "0x1200a9";
constexpr const char* everyoneChanges = "0x1301bf";  // Modify: write and delete

// Gives the account that runs the test in the "S-1-..." form that an access entry takes. The
// checks are EXPECT and not ASSERT, because a fatal assertion can stand only in a function that
// returns void.
std::string runnerSid() {
  HANDLE token = nullptr;
  EXPECT_NE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token), 0);
  // Holds the TOKEN_USER and, behind it, the SID that its pointer leads to, so it must live until
  // the SID has been turned into text. The token itself may be closed earlier.
  char buffer[512];
  DWORD size = 0;
  EXPECT_NE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size), 0);
  CloseHandle(token);
  LPSTR text = nullptr;
  EXPECT_NE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text), 0);
  std::string sid = text;
  // The system allocated the text, so it goes back through LocalFree once the string has its copy.
  LocalFree(text);
  return sid;
}

// Wine's ntdll.dll exports this function and the one of Windows does not, so finding it is enough;
// it is not called.
bool underWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// The runner, SYSTEM and Administrators in full, and Everyone with `rights`.
void setEveryone(const std::string& path, const char* rights, bool folder) {
  // On a folder, OICI hands the entry on to files and folders made inside it later. A file has
  // nothing to hand on.
  const std::string inherit = folder ? "OICI" : "";
  // The P keeps entries of the parent folder from being added, so the four entries written here
  // are the whole list. For a folder the last one reads (A;OICI;0x1200a9;;;WD) when everyone
  // reads.
  const std::string sddl = "D:P(A;" + inherit + ";FA;;;SY)(A;" + inherit + ";FA;;;BA)(A;" + inherit + ";FA;;;" +
                           runnerSid() + ")(A;" + inherit + ";" + rights + ";;;WD)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr),
            0);
  const BOOL set =
      SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor);
  // Freed before the result is asserted, as a failed ASSERT would return and leave the descriptor
  // behind.
  LocalFree(descriptor);
  ASSERT_NE(set, 0) << path << ": error " << GetLastError();
}

class WindowsPathTrust : public ::testing::Test {
 protected:
  // Both folders get an explicit list, so that the outcome does not hang on what the temporary
  // directory would hand down.
  void SetUp() override {
    outer_ = dir_.path().string() + "\\node";
    inner_ = outer_ + "\\work";
    ASSERT_NE(CreateDirectoryA(outer_.c_str(), nullptr), 0);
    ASSERT_NE(CreateDirectoryA(inner_.c_str(), nullptr), 0);
    setEveryone(outer_, everyoneReads, true);
    setEveryone(inner_, everyoneReads, true);
  }

  // The refusal, or "" where the folder was judged and held.
  static std::string judged(const std::string& path) {
    const JudgedDirectory directory = openJudgedDirectory(path, "C:\\");
    if (directory.handle >= 0) _close(directory.handle);
    // Handle and refusal exclude each other: a folder that is held has no refusal text, and one
    // that is not held must say why.
    EXPECT_EQ(directory.handle >= 0, directory.refusal.empty()) << directory.refusal;
    return directory.refusal;
  }

  testing::TempDir dir_;
  std::string outer_;
  std::string inner_;
};

TEST_F(WindowsPathTrust, AFolderIsRefusedWhereEveryoneMayChangeItOrTheWayToIt) {
  const struct {
    const char* what;
    const char* outerRights;
    const char* innerRights;
    const char* refusedAt;  // nullptr: judged and held
  } rows[] = {
      {"everyone reads", everyoneReads, everyoneReads, nullptr},
      {"everyone changes the folder acted in", everyoneReads, everyoneChanges, "work"},
      {"everyone changes a folder on the way", everyoneChanges, everyoneReads, "node"},
  };
  // Both lists are set for each row, because the rights of the row before are still on the
  // folders.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    setEveryone(outer_, row.outerRights, true);
    setEveryone(inner_, row.innerRights, true);
    const std::string refusal = judged(inner_);
    if (row.refusedAt == nullptr) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    // The refusal must name the folder at fault, not the one asked for: in the last row "work" is
    // opened but "node" is named.
    const std::string at = row.refusedAt == std::string("work") ? inner_ : outer_;
    // rfind with position 0 can match at the start alone, so this checks that the refusal begins
    // with the path.
    EXPECT_EQ(refusal.rfind(at + ": others may change it: ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("Everyone ("), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("mend: icacls \"" + at + "\" /inheritance:d && icacls \"" + at + "\" /grant "),
              std::string::npos)
        << refusal;
    // S-1-1-0 is the fixed SID of Everyone, which icacls takes after a star whatever the system's
    // language.
    EXPECT_NE(refusal.find("icacls \"" + at + "\" /remove:g *S-1-1-0"), std::string::npos) << refusal;
  }
}

TEST_F(WindowsPathTrust, AFileThatEveryoneMayWriteIsRefusedWhereNoOneElseMayWrite) {
  const std::string path = inner_ + "\\cycle.conf";
  const HANDLE made = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  // Opened once and kept for all rows. The folder's list stays the same, so the file's list and
  // the last argument alone decide the verdicts.
  const JudgedDirectory directory = openJudgedDirectory(inner_, "C:\\");
  ASSERT_GE(directory.handle, 0) << directory.refusal;
  const struct {
    const char* what;
    const char* rights;
    bool noOthersWrite;
    FileVerdict verdict;
  } rows[] = {
      {"everyone reads", everyoneReads, true, FileVerdict::opened},
      {"everyone writes, and no one else may", everyoneChanges, true, FileVerdict::writableByOthers},
      {"everyone writes, which the use allows", everyoneChanges, false, FileVerdict::opened},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    setEveryone(path, row.rights, false);
    // The last two rows have the same rights on the file and differ in noOthersWrite alone, which
    // turns writableByOthers into opened.
    const JudgedFile file = openJudgedFile(directory.handle, "cycle.conf", FileUse::read, true, row.noOthersWrite);
    if (file.handle >= 0) _close(file.handle);
    EXPECT_EQ(file.verdict, row.verdict);
  }
  _close(directory.handle);
}

// Any handle that may read a file may lock it: the cycle's lock is made
// the runner's alone.
TEST_F(WindowsPathTrust, AFileOthersMayReadIsToldAndMadeTheRunnersAlone) {
  const JudgedDirectory directory = openJudgedDirectory(inner_, "C:\\");
  ASSERT_GE(directory.handle, 0) << directory.refusal;
  const JudgedFile made = openJudgedFile(directory.handle, "dravolk-cycle.lock", FileUse::readWriteCreate, false, false);
  ASSERT_EQ(made.verdict, FileVerdict::opened);
  _close(made.handle);
  setEveryone(inner_ + "\\dravolk-cycle.lock", everyoneReads, false);
  // The same use that made the file now opens the existing one. That others may read it is no
  // refusal: the verdict stays opened, and the mode carries the news.
  const JudgedFile readable =
      openJudgedFile(directory.handle, "dravolk-cycle.lock", FileUse::readWriteCreate, false, false);
  ASSERT_EQ(readable.verdict, FileVerdict::opened);
  // 077 masks the bits for group and others, so any bit left means that someone besides the owner
  // has a right.
  EXPECT_NE(readable.mode & 077, 0u);
  EXPECT_TRUE(makeRunnersAlone(readable.handle));
  _close(readable.handle);
  if (underWine()) {
    // GTEST_SKIP returns from the test, so the folder has to be closed first.
    _close(directory.handle);
    GTEST_SKIP() << "Wine keeps a list as the Unix mode and leaves its bits for others as they were";
  }
  // Opened again so that the mode is read from the list as it now stands on the file, not from the
  // earlier result.
  const JudgedFile alone = openJudgedFile(directory.handle, "dravolk-cycle.lock", FileUse::readWriteCreate, false, false);
  ASSERT_EQ(alone.verdict, FileVerdict::opened);
  EXPECT_EQ(alone.mode & 077, 0u);
  _close(alone.handle);
  _close(directory.handle);
}

}  // namespace
}  // namespace dravolk
