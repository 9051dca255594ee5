// One instance per user: later launches in processes of their own hand over to this test process.
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "platform/windows/hand_over.hpp"
#include "support.hpp"

namespace dusklight::windows_tests {
namespace {

using platform::HandOver;
using platform::windows_backend::decode_hand_over;
using platform::windows_backend::hand_over_mark;
using namespace std::string_literals;

// Each test claims an identifier of its own, so a claim left by one cannot meet another.
std::string identifier_for(const char* test) { return std::string("com.Dusklight.test.") + test; }

struct Claimed {
  std::unique_ptr<platform::SingleInstanceClaim> claim;
  std::vector<HandOver> received;
};

void claim(Claimed& claimed, const std::string& identifier) {
  auto role = platform::claim_single_instance(identifier, [&](HandOver h) { claimed.received.push_back(h); });
  ASSERT_TRUE(role.has_value()) << role.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::SingleInstanceClaim>>(*role));
  claimed.claim = std::move(std::get<std::unique_ptr<platform::SingleInstanceClaim>>(*role));
}

// Starts instance_launch, pumping this thread's messages (the running instance's UI thread) until it
// ends; its exit status.
int launch(const std::wstring& args, const std::wstring& cwd = {}) {
  auto started = start(L"\"" + helper_path(L"instance_launch") + L"\" " + args, cwd);
  if (!started.process) return -1;
  const HANDLE process = started.process.get();
  if (!pump_until([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; })) return -2;
  return wait_exit(process);
}

TEST(WindowsSingleInstance, LaterLaunchHandsOverArgumentsAndDirectoryAndEnds) {
  const std::string identifier = identifier_for("handover");
  Claimed claimed;
  claim(claimed, identifier);

  // A working directory with a space and letters beyond ASCII.
  wchar_t temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0U);
  const std::wstring cwd = std::wstring(temp) + L"D\u00e4mmerung \u591c";
  CreateDirectoryW(cwd.c_str(), nullptr);
  EXPECT_EQ(launch(widen(identifier) + L" \"two words\" \u00fcn\u00efc\u00f6d\u00e9 \u65e5\u672c", cwd), 0);
  ASSERT_TRUE(pump_until([&] { return !claimed.received.empty(); }));

  ASSERT_EQ(claimed.received.size(), 1U);
  const HandOver& got = claimed.received[0];
  ASSERT_EQ(got.args.size(), 5U);
  EXPECT_NE(got.args[0].find("instance_launch"), std::string::npos) << got.args[0];
  EXPECT_EQ(got.args[1], identifier);
  EXPECT_EQ(got.args[2], "two words");
  EXPECT_EQ(got.args[3],
            "\xc3\xbcn\xc3\xaf"
            "c\xc3\xb6"
            "d\xc3\xa9");
  EXPECT_EQ(got.args[4], "\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(got.cwd, narrow(cwd));
  EXPECT_NE(got.cwd.find("D\xc3\xa4mmerung \xe5\xa4\x9c"), std::string::npos);
  RemoveDirectoryW(cwd.c_str());

  // Another identifier is another program: it becomes an instance of its own.
  EXPECT_EQ(launch(widen(identifier_for("other"))), 3);
}

TEST(WindowsSingleInstance, MessagesThatAreNoHandOverAreIgnored) {
  const std::wstring good = L"C:\\\0a.exe\0"s;
  const std::wstring no_end = L"C:\\\0a.exe"s;
  const struct {
    const char* what;
    ULONG_PTR mark;
    const void* data;
    DWORD bytes;
    bool taken;
  } cases[] = {
      {"a hand-over", hand_over_mark, good.data(), static_cast<DWORD>(good.size() * 2), true},
      {"another mark", hand_over_mark + 1, good.data(), static_cast<DWORD>(good.size() * 2), false},
      {"no data", hand_over_mark, nullptr, 0, false},
      {"empty", hand_over_mark, good.data(), 0, false},
      {"odd size", hand_over_mark, good.data(), static_cast<DWORD>(good.size() * 2 - 1), false},
      {"no final NUL", hand_over_mark, no_end.data(), static_cast<DWORD>(no_end.size() * 2), false},
      {"too large", hand_over_mark, good.data(), platform::windows_backend::max_hand_over_bytes + 2, false},
  };
  for (const auto& test : cases) {
    const COPYDATASTRUCT message{test.mark, test.bytes, const_cast<void*>(test.data)};
    EXPECT_EQ(decode_hand_over(message).has_value(), test.taken) << test.what;
  }

  // Sent to the real window, a bad message is refused and changes nothing; a good one still works.
  const std::string identifier = identifier_for("shapes");
  Claimed claimed;
  claim(claimed, identifier);
  const std::wstring key = platform::windows_backend::instance_key(identifier);
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, platform::windows_backend::hand_over_window_class, key.c_str());
  ASSERT_NE(window, nullptr);
  for (const auto& test : cases) {
    if (test.bytes > good.size() * 2) continue;  // WM_COPYDATA copies what it is told, not past the data
    COPYDATASTRUCT message{test.mark, test.bytes, const_cast<void*>(test.data)};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message)), test.taken ? TRUE : FALSE)
        << test.what;
  }
  ASSERT_TRUE(pump_until([&] { return !claimed.received.empty(); }));
  pump_until([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_EQ(claimed.received.size(), 1U);
  EXPECT_EQ(claimed.received[0].cwd, "C:\\");
  EXPECT_EQ(claimed.received[0].args, std::vector<std::string>{"a.exe"});
}

// An instance that was killed leaves no claim behind: the next launch becomes the instance.
TEST(WindowsSingleInstance, LaunchAfterTheInstanceDiedBecomesTheInstance) {
  const std::string identifier = identifier_for("died");
  auto holder = start(L"\"" + helper_path(L"instance_launch") + L"\" " + widen(identifier) + L" --hold", {}, true);
  ASSERT_TRUE(holder.process);
  char line[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(holder.output.get(), line, 7, &got, nullptr));
  ASSERT_EQ(std::string(line, got), "claimed");

  EXPECT_EQ(launch(widen(identifier)), 0) << "the holder takes the hand-over while it runs";
  TerminateProcess(holder.process.get(), 9);
  wait_exit(holder.process.get());
  EXPECT_EQ(launch(widen(identifier)), 3);
}

}  // namespace
}  // namespace dusklight::windows_tests
