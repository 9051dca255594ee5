#include "platform/system.hpp"

#include <glib.h>
#include <pthread.h>
#include <sys/utsname.h>

#include <cstring>

namespace dusklight::platform {

OsInfo os_info() {
  utsname name{};
  if (uname(&name) != 0) return {"linux", ""};
  return {"linux", name.release};
}

std::expected<std::filesystem::path, std::string> local_data_folder() {
  return std::filesystem::path(g_get_user_data_dir());
}

std::expected<std::filesystem::path, std::string> roaming_data_folder() {
  return std::filesystem::path(g_get_user_config_dir());
}

// Linux has no drive root a user may write to, so the folder target lives in the user's state
// folder.
std::expected<std::filesystem::path, std::string> log_folder_target(std::string_view identifier) {
  return std::filesystem::path(g_get_user_state_dir()) / identifier / "logs";
}

void attach_parent_console() {}

void limit_library_search() {}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::unexpected("cannot prepare the thread");
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  auto start = [](void* data) -> void* {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
  };
  const int created = pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  if (created != 0) return std::unexpected(std::strerror(created));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace dusklight::platform
