// The clock watch on Linux. Three sources, each an event of the system:
// - logind's PrepareForSleep(false) on the system bus: the machine woke up;
// - one timerfd on the real-time clock, armed at the zone's next offset change with
//   cancel-on-set: it fires at the change, and is cancelled by the kernel when the time is set
//   and on every wake (time asleep, boot-time less monotonic time, tells the two apart);
// - a file monitor on /etc/localtime: the zone itself was changed.
// A system without a system bus or without logind still has the other two; that is said once.

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/linux/clock_zone.hpp"
#include "platform/linux/gobject.hpp"

namespace dusklight::platform {

namespace linux_backend {

std::chrono::seconds local_offset_at(std::chrono::sys_seconds moment) {
  // The C library reads the zone again only when asked to: a changed /etc/localtime is seen here.
  tzset();
  const std::time_t t = moment.time_since_epoch().count();
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds{0};
  return std::chrono::seconds{local.tm_gmtoff};
}

std::optional<std::chrono::sys_seconds> next_local_offset_change(std::chrono::sys_seconds from) {
  return next_offset_change(local_offset_at, from);
}

}  // namespace linux_backend

namespace {

using linux_backend::GErrorPtr;
using linux_backend::GObjectPtr;
using std::chrono::sys_seconds;

constexpr const char* zone_file = "/etc/localtime";
constexpr const char* logind_name = "org.freedesktop.login1";
// A replaced zone file is seen as several file events in a row; they settle into one change.
constexpr guint zone_settle_ms = 300;
// Sleep shorter than this is not told apart from setting the clock.
constexpr std::chrono::milliseconds slept_at_least{500};
// logind's wake signal this long after the kernel told of a wake is the same wake; so is the
// kernel's cancel this long after logind's signal.
constexpr std::chrono::seconds signal_after_wake{30};
constexpr std::chrono::seconds cancel_after_wake{5};

sys_seconds now_seconds() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Time spent asleep since boot: the boot-time clock counts it, the monotonic clock does not.
std::chrono::nanoseconds time_asleep() {
  timespec boot{};
  timespec monotonic{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  const auto total = [](const timespec& t) {
    return std::chrono::seconds{t.tv_sec} + std::chrono::nanoseconds{t.tv_nsec};
  };
  return total(boot) - total(monotonic);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The watch's state, shared with the one asynchronous step (getting the system bus), which may
// finish after the watch is gone and then finds nothing to do.
class Watch final : public std::enable_shared_from_this<Watch> {
 public:
  explicit Watch(ClockWatchHooks hooks) : hooks_(std::move(hooks)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  ~Watch() {
    if (timer_source_ != 0) g_source_remove(timer_source_);
    if (zone_settle_source_ != 0) g_source_remove(zone_settle_source_);
    if (zone_monitor_) g_signal_handlers_disconnect_by_data(zone_monitor_.get(), this);
    if (sleep_subscription_ != 0) g_dbus_connection_signal_unsubscribe(system_bus_.get(), sleep_subscription_);
    if (logind_watch_ != 0) g_bus_unwatch_name(logind_watch_);
    g_cancellable_cancel(cancel_.get());
  }

  std::expected<void, std::string> start() {
    if (timer_.get() < 0) return std::unexpected(std::string("cannot create a real-time timer: ") + strerror(errno));
    arm_timer();
    timer_source_ = g_unix_fd_add(timer_.get(), G_IO_IN, &Watch::timer_ready, this);
    watch_zone_file();
    get_system_bus();
    return {};
  }

 private:
  // The hooks run inside GLib's callbacks.
  void notice(const std::string& text) const noexcept { hooks_.notice(text); }
  void changed(ClockChange change) const noexcept { hooks_.change(change); }

  // Arms the timer at the zone's next offset change, or at the end of the search when there is
  // none, and has the kernel cancel it whenever the real-time clock is set.
  void arm_timer() {
    const auto now = now_seconds();
    offset_ = linux_backend::local_offset_at(now);
    const auto next = linux_backend::next_local_offset_change(now).value_or(now + offset_search_horizon);
    itimerspec when{};
    when.it_value.tv_sec = next.time_since_epoch().count();
    if (timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) != 0) {
      notice(std::string("cannot arm the clock timer: ") + strerror(errno));
    }
  }

  static gboolean timer_ready(gint fd, GIOCondition, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    std::uint64_t expirations = 0;
    const ssize_t got = read(fd, &expirations, sizeof(expirations));
    if (got < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    const bool set = got < 0 && errno == ECANCELED;
    const auto before = watch->offset_;
    watch->arm_timer();
    if (set) {
      // The kernel cancels the timer on every wake too (the real-time clock moved on while the
      // monotonic one stood still). Time spent asleep since the last look tells the two apart,
      // and tells of a wake even where logind is missing. The cancel that follows logind's own
      // signal of a wake is the same wake.
      if (watch->slept()) {
        watch->tell_wake();
      } else if (!watch->wake_told_within(cancel_after_wake)) {
        watch->changed(ClockChange::time_set);
      }
    } else if (watch->offset_ != before) {
      watch->changed(ClockChange::offset_changed);
    }
    // The end of a search that found no change: armed again, nothing to tell.
    return G_SOURCE_CONTINUE;
  }

  void watch_zone_file() {
    zone_ = read_file(zone_file).value_or("");
    GObjectPtr<GFile> file(g_file_new_for_path(zone_file));
    GError* raw = nullptr;
    zone_monitor_.reset(g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &raw));
    const GErrorPtr error(raw);
    if (!zone_monitor_) {
      notice(std::string("cannot follow changes of the time zone in ") + zone_file + ": " + error->message);
      return;
    }
    g_signal_connect(zone_monitor_.get(), "changed", G_CALLBACK(&Watch::zone_file_changed), this);
  }

  static void zone_file_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (watch->zone_settle_source_ != 0) g_source_remove(watch->zone_settle_source_);
    watch->zone_settle_source_ = g_timeout_add(zone_settle_ms, &Watch::zone_settled, watch);
  }

  static gboolean zone_settled(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    watch->zone_settle_source_ = 0;
    // A file touched or rewritten with the same zone changes nothing.
    std::string zone = read_file(zone_file).value_or("");
    if (zone == watch->zone_) return G_SOURCE_REMOVE;
    watch->zone_ = std::move(zone);
    watch->arm_timer();
    watch->changed(ClockChange::zone_changed);
    return G_SOURCE_REMOVE;
  }

  void get_system_bus() {
    auto* weak = new std::weak_ptr<Watch>(weak_from_this());
    g_bus_get(G_BUS_TYPE_SYSTEM, cancel_.get(), &Watch::system_bus_ready, weak);
  }

  static void system_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::weak_ptr<Watch>> weak(static_cast<std::weak_ptr<Watch>*>(data));
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    const GErrorPtr error(raw);
    const auto watch = weak->lock();
    if (!watch) return;
    if (!bus) {
      watch->notice(std::string("no system bus, so a wake from sleep is noticed only through the clock: ") +
                    error->message);
      return;
    }
    watch->system_bus_ = std::move(bus);
    watch->sleep_subscription_ = g_dbus_connection_signal_subscribe(
        watch->system_bus_.get(), logind_name, "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Watch::prepare_for_sleep, watch.get(), nullptr);
    watch->logind_watch_ =
        g_bus_watch_name_on_connection(watch->system_bus_.get(), logind_name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                       &Watch::logind_vanished, watch.get(), nullptr);
  }

  static void prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_to_sleep = TRUE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    auto* watch = static_cast<Watch*>(data);
    // A wake told before this sleep is no wake of this sleep: the next one must be told again.
    if (going_to_sleep != FALSE) {
      watch->woke_at_.reset();
      return;
    }
    watch->slept();
    // The kernel's cancel of the real-time timer usually tells of the wake first.
    if (watch->wake_told_within(signal_after_wake)) return;
    watch->tell_wake();
  }

  // Whether the machine slept since the last look.
  bool slept() {
    const auto asleep = time_asleep();
    const bool slept = asleep - asleep_ > slept_at_least;
    asleep_ = asleep;
    return slept;
  }

  [[nodiscard]] bool wake_told_within(std::chrono::seconds span) const {
    return woke_at_ && std::chrono::steady_clock::now() - *woke_at_ < span;
  }

  void tell_wake() {
    woke_at_ = std::chrono::steady_clock::now();
    // Asleep, the kernel held the real-time timer back; it is set again for the time it is now.
    arm_timer();
    changed(ClockChange::resumed);
  }

  // Called at once when logind is not on the bus, and again whenever it leaves: said once.
  static void logind_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (watch->said_no_logind_) return;
    watch->said_no_logind_ = true;
    watch->notice(std::string(logind_name) +
                  " is not on the system bus, so a wake from sleep is noticed only through the clock");
  }

  ClockWatchHooks hooks_;
  FileDescriptor timer_{timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)};
  guint timer_source_ = 0;
  std::chrono::seconds offset_{0};
  std::chrono::nanoseconds asleep_ = time_asleep();
  std::optional<std::chrono::steady_clock::time_point> woke_at_;
  std::string zone_;
  GObjectPtr<GFileMonitor> zone_monitor_;
  guint zone_settle_source_ = 0;
  GObjectPtr<GCancellable> cancel_{g_cancellable_new()};
  GObjectPtr<GDBusConnection> system_bus_;
  guint sleep_subscription_ = 0;
  guint logind_watch_ = 0;
  bool said_no_logind_ = false;
};

class LinuxClockWatch final : public ClockWatch {
 public:
  explicit LinuxClockWatch(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}

 private:
  std::shared_ptr<Watch> watch_;
};

}  // namespace

std::expected<std::unique_ptr<ClockWatch>, std::string> watch_clock(ClockWatchHooks hooks) {
  auto watch = std::make_shared<Watch>(std::move(hooks));
  if (auto started = watch->start(); !started) return std::unexpected(started.error());
  return std::make_unique<LinuxClockWatch>(std::move(watch));
}

}  // namespace dusklight::platform
