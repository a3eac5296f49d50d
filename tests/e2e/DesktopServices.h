#pragma once

// Desktop services that the end-to-end tests start for themselves: a private
// session bus, a StatusNotifierWatcher on it (a panel that shows
// notification icons), and a headless Wayland compositor. Each is its own
// process, stopped by its pid when the object goes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/E2eHarness.h"

namespace velmora::e2e {

// dbus-daemon on a socket in a folder of its own.
class TSessionBus {
public:
  TSessionBus();
  TSessionBus(const TSessionBus &) = delete;
  TSessionBus &operator=(const TSessionBus &) = delete;
  ~TSessionBus();

  // Whether the bus answers (waits for it).
  [[nodiscard]] bool Ready() const;
  [[nodiscard]] const std::string &Address() const noexcept { return FAddress; }
  // gdbus call on this bus: the method (interface.member) of the object path
  // of dest, with the arguments as gdbus takes them; its output.
  testing::TCommandResult Call(const std::string &dest, const std::string &path, const std::string &method,
                               const std::string &arguments = "") const;

private:
  testing::TTempDir FDir;
  std::string FAddress;
  std::unique_ptr<TProcess> FDaemon;
};

// The test's StatusNotifierWatcher (tests/e2e/watcher) on a bus.
class TTrayWatcher {
public:
  explicit TTrayWatcher(const TSessionBus &bus);
  TTrayWatcher(const TTrayWatcher &) = delete;
  TTrayWatcher &operator=(const TTrayWatcher &) = delete;
  ~TTrayWatcher();

  // Waits until it owns its name.
  [[nodiscard]] bool Ready() const;
  // The bus names of the items that have registered, in order.
  [[nodiscard]] std::vector<std::string> Items() const;
  [[nodiscard]] std::string Output() const;
  void Stop();

private:
  testing::TTempDir FDir;
  std::unique_ptr<TProcess> FProcess;
};

// trayer, an X11 tray host that embeds XEmbed icons, docked at the top right.
class TXEmbedTray {
public:
  TXEmbedTray();
  TXEmbedTray(const TXEmbedTray &) = delete;
  TXEmbedTray &operator=(const TXEmbedTray &) = delete;
  ~TXEmbedTray();

  [[nodiscard]] static bool Installed();
  // Waits until its window is on the screen.
  [[nodiscard]] bool Ready() const;
  [[nodiscard]] std::string Log() const;

private:
  testing::TTempDir FDir;
  std::unique_ptr<TProcess> FProcess;
};

// weston on a socket in a folder of its own: with its headless back-end
// (no input devices), or nested in the X server as a window of its own,
// which takes the X server's keyboard and pointer as its seat.
class TWeston {
public:
  enum class TBackEnd { Headless, NestedInX11 };

  explicit TWeston(TBackEnd backEnd = TBackEnd::Headless);
  TWeston(const TWeston &) = delete;
  TWeston &operator=(const TWeston &) = delete;
  ~TWeston();

  [[nodiscard]] static bool Installed();
  // Waits until clients can connect.
  [[nodiscard]] bool Ready() const;
  [[nodiscard]] std::string Log() const;
  // What an app needs to run on it ("NAME=value"): the Wayland back-end of
  // GTK and the compositor's socket.
  [[nodiscard]] std::vector<std::string> Environment() const;
  // Nested: the compositor's window on the X server (waits for it).
  [[nodiscard]] std::optional<std::string> X11Window() const;

private:
  testing::TTempDir FDir;
  std::unique_ptr<TProcess> FProcess;
};

} // namespace velmora::e2e
