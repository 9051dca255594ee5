#include "shell/facilities.hpp"

#include "shell/logging.hpp"

namespace dusklight::shell {

namespace {

Facility without_start_work(std::string name) {
  return {std::move(name), [](Application&) -> std::expected<void, std::string> { return {}; }};
}

// Uninstalls the process-wide log before the facility goes away with the application.
struct InstalledLog {
  explicit InstalledLog(LogFacility facility) : log(std::move(facility)) { install_log(&log); }
  ~InstalledLog() { install_log(nullptr); }
  InstalledLog(const InstalledLog&) = delete;
  InstalledLog& operator=(const InstalledLog&) = delete;
  LogFacility log;
};

}  // namespace

Facility os_info_facility() {
  return {"os", [](Application& app) -> std::expected<void, std::string> {
            app.set_os_info(platform::os_info());
            return {};
          }};
}

Facility logging_facility() {
  return {"log", [](Application& app) -> std::expected<void, std::string> {
            const auto& identity = app.config().identity;
            auto folder_target = platform::log_folder_target(identity.identifier);
            if (!folder_target) return std::unexpected(folder_target.error());
            auto local = platform::local_data_folder();
            if (!local) return std::unexpected(local.error());
            LogSettings settings{
                .folder_target_dir = *folder_target,
                .folder_target_base = "app.log",
                .per_user_dir = *local / identity.identifier / "logs",
                .package_name = identity.package_name,
            };
            auto started = LogFacility::start(settings, [&app](int level, std::string_view line) {
              app.events().emit("log", {{"level", level}, {"message", line}});
            });
            if (!started) return std::unexpected(started.error());
            app.manage(std::make_shared<InstalledLog>(std::move(*started)));
            return {};
          }};
}

Facility persisted_scope_facility() { return without_start_work("persisted-scope"); }

}  // namespace dusklight::shell
