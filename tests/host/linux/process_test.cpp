// The switch hooks' files and processes on Linux, for real: which folders and files are judged the
// user's alone, that the file judged is the file run, and what a hook gets from the host (its
// descriptors, its environment) and may leave behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/linux/engine_tuning.hpp"
#include "platform/process.hpp"

namespace dusklight::platform {
namespace {

namespace fs = std::filesystem;

// Someone else on the machine, for files planted by another user (the tests run as root, which
// may hand a file to anyone).
constexpr uid_t other_user = 65534;

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HookProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("dusklight-hook-files-" + std::to_string(getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "config" / "hooks");
    fs::permissions(base_, fs::perms(0700));
    folder_ = base_ / "config" / "hooks";
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path write_hook(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const auto file = folder_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    chmod(file.c_str(), mode);
    return file;
  }

  std::expected<ProcessOutcome, std::string> run(const fs::path& file) {
    const auto hook = open_hook_file(file);
    EXPECT_EQ(hook.kind(), HookFileKind::runnable) << file;
    return run_program(hook, {"dark"}, {{"DUSKLIGHT_MODE", "dark"}}, std::chrono::seconds(5));
  }

  fs::path base_;
  fs::path folder_;
};

TEST_F(HookProcessTest, OnlyAFolderNoOneElseMayChangeServes) {
  struct Case {
    const char* what;
    mode_t config;
    mode_t hooks;
    gid_t hooks_group;
    std::string refusal;  // empty: it serves
  };
  const std::string hooks = folder_.string();
  const std::string config = (base_ / "config").string();
  const std::vector<Case> cases{
      {"private", 0755, 0700, getegid(), ""},
      {"the user's own group may write", 0775, 0775, getegid(), ""},
      {"a shared parent with the sticky bit", 01777, 0755, getegid(), ""},
      {"anyone may write the folder", 0755, 0777, getegid(), "others may write to " + hooks},
      {"the sticky bit does not serve the folder itself", 0755, 01777, getegid(), "others may write to " + hooks},
      {"another group may write the folder", 0755, 0775, 4242, "others may write to " + hooks},
      {"anyone may write a parent", 0777, 0755, getegid(), "others may write to " + config},
  };
  for (const auto& c : cases) {
    chmod((base_ / "config").c_str(), c.config);
    chown(folder_.c_str(), geteuid(), c.hooks_group);
    chmod(folder_.c_str(), c.hooks);
    const auto judged = check_hooks_folder(folder_);
    EXPECT_EQ(judged ? std::string() : judged.error(), c.refusal) << c.what;
  }
  chmod((base_ / "config").c_str(), 0755);
  chown((base_ / "config").c_str(), other_user, getegid());
  const auto foreign = check_hooks_folder(folder_);
  EXPECT_EQ(foreign ? std::string() : foreign.error(), config + " belongs to another user");
}

TEST_F(HookProcessTest, AFileOrLinkOfAnotherUserIsRefusedAndTheUsersOwnLinkServes) {
  const auto mine = write_hook("mine", "exit 0");
  const auto theirs = write_hook("theirs", "exit 0");
  chown(theirs.c_str(), other_user, getegid());
  fs::create_symlink(mine, folder_ / "10-my-link");
  fs::create_symlink(mine, folder_ / "20-their-link");
  ASSERT_EQ(lchown((folder_ / "20-their-link").c_str(), other_user, getegid()), 0);
  fs::create_symlink(theirs, folder_ / "30-my-link-to-theirs");
  const auto shared = write_hook("shared", "exit 0", 0757);

  EXPECT_EQ(open_hook_file(mine).kind(), HookFileKind::runnable);
  EXPECT_EQ(open_hook_file(folder_ / "10-my-link").kind(), HookFileKind::runnable);
  EXPECT_EQ(open_hook_file(folder_ / "20-their-link").kind(), HookFileKind::not_owned);
  EXPECT_EQ(open_hook_file(theirs).kind(), HookFileKind::not_owned);
  EXPECT_EQ(open_hook_file(folder_ / "30-my-link-to-theirs").kind(), HookFileKind::not_owned);
  EXPECT_EQ(open_hook_file(shared).kind(), HookFileKind::writable_by_others);
  EXPECT_EQ(open_hook_file(write_hook("notes", "exit 0", 0644)).kind(), HookFileKind::not_a_program);
  EXPECT_EQ(open_hook_file(folder_ / "missing").kind(), HookFileKind::not_a_program);
}

// What was judged is what runs: a program put in the hook's place after the check (a rename over
// it, as another user swapping files would) is not the one started.
TEST_F(HookProcessTest, AHookSwappedAfterItsCheckRunsAsItWasChecked) {
  const auto hook = write_hook("10-hook", "echo checked");
  const auto opened = open_hook_file(hook);
  ASSERT_EQ(opened.kind(), HookFileKind::runnable);
  const auto other = write_hook("planted", "echo planted");
  fs::rename(other, hook);
  const auto outcome = run_program(opened, {"dark"}, {}, std::chrono::seconds(5));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->output, "checked\n");

  // A program (not a script) is run from its open file as well.
  fs::copy_file("/usr/bin/true", folder_ / "20-program");
  const auto program = open_hook_file(folder_ / "20-program");
  fs::copy_file("/usr/bin/false", base_ / "planted-program");
  fs::rename(base_ / "planted-program", folder_ / "20-program");
  const auto ran = run_program(program, {}, {}, std::chrono::seconds(5));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
}

TEST_F(HookProcessTest, AScriptWhoseInterpreterIsMissingCannotStart) {
  const auto file = folder_ / "10-hook";
  std::ofstream(file) << "#!/nowhere/sh\nexit 0\n";
  chmod(file.c_str(), 0755);
  const auto outcome = run(file);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "cannot start it: No such file or directory");
}

// The hook gets the user's environment, not the host's settings for its own web engine, and no
// descriptor of the host's but its standard three (a script's interpreter reads the script
// through one more, which names the hook itself).
TEST_F(HookProcessTest, AHookGetsNoDescriptorAndNoEngineSettingOfTheHosts) {
  unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
  linux_backend::tune_web_engine();
  ASSERT_NE(getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), nullptr);
  setenv("DUSKLIGHT_TEST_USER_SETTING", "kept", 1);
  const int leaked = open("/dev/urandom", O_RDONLY);  // not close-on-exec, as a library's might be
  ASSERT_GE(leaked, 0);

  const auto hook = write_hook("10-hook",
                               "echo \"engine=${WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR-unset} "
                               "user=$DUSKLIGHT_TEST_USER_SETTING mode=$DUSKLIGHT_MODE\"\n"
                               "ls -l /proc/$$/fd");
  const auto outcome = run(hook);
  close(leaked);
  unsetenv("DUSKLIGHT_TEST_USER_SETTING");
  ASSERT_TRUE(outcome) << outcome.error();
  std::istringstream lines(outcome->output);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "engine=unset user=kept mode=dark");
  int descriptors = 0;
  while (std::getline(lines, line)) {
    // "lr-x------ 1 user group 64 Jan  4 18:00 3 -> /path"
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto name = line.rfind(' ', arrow - 1);
    const int fd = std::stoi(line.substr(name + 1, arrow - name - 1));
    const std::string target = line.substr(arrow + 4);
    ++descriptors;
    if (fd == 0) {
      EXPECT_EQ(target, "/dev/null");
    } else if (fd <= 2) {
      EXPECT_TRUE(target.starts_with("pipe:")) << line;
    } else {
      EXPECT_EQ(target, hook.string()) << "descriptor " << fd << " is not the hook's own";
    }
  }
  EXPECT_GE(descriptors, 3);

  // A program sees the same environment.
  fs::copy_file("/usr/bin/env", folder_ / "20-env");
  const auto env =
      run_program(open_hook_file(folder_ / "20-env"), {}, {{"DUSKLIGHT_MODE", "dark"}}, std::chrono::seconds(5));
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->output.find("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), std::string::npos);
  EXPECT_NE(env->output.find("\nDUSKLIGHT_MODE=dark\n"), std::string::npos) << env->output;
}

// A helper the hook started in the background outlives the hook, and printing after the hook
// ended does not end it.
TEST_F(HookProcessTest, AHelperLeftRunningMayPrintAfterTheHookEnded) {
  const auto marker = base_ / "helper-printed";
  const auto hook = write_hook(
      "10-hook", "echo started\n(sleep 0.5; echo late; echo late >&2; echo done > " + marker.string() + ") &\nexit 0");
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run(hook);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->output, "started\n");
  for (int i = 0; i < 300 && read(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read(marker), "done\n");
}

}  // namespace
}  // namespace dusklight::platform
