// The stand-in host: loads the core into the process (global symbols, so the
// binding finds it in the process's own symbol table), then the App library,
// and opens the window its arguments name.
//
//   tellmora_host [--core <path>] [--app <path>] [--config-dir <dir>] [--exit-when-open] [--link
//   <uri>]
//                 [--simulate-plugin] [--demo-peers] [--logged-out] [--incoming-only]
//                 [--file-transfer <peer id> | --port-forward <peer id> | --rdp <peer id> | window
//                 arguments...]
//
// --exit-when-open ends the host once the window is open (a smoke run); it
// fails when the arguments open no window. --link gives the link the
// application is opened with; when a host runs already, the link goes to it
// and this one ends at once. --simulate-plugin turns on the stand-in core's
// demo plugin; --demo-peers seeds recent, favourite and discovered peers;
// --logged-out starts without the demo login (the login dialog's flows);
// --incoming-only makes the core report the incoming-only build.
// --file-transfer, --port-forward and --rdp open that session window for the
// peer in place of the window arguments. Transfers of the simulated sessions
// are paced, so their progress shows. What the user sets (not the secrets)
// is kept in --config-dir, by default "standin-core" in this user's
// configuration directory beside the service's, so it outlives a restart.
#include "account_setup.h"
#include "app_entry.h"
#include "link_relay.h"
#include "recording_host.h"
#include "window_host.h"

#include "config/config_paths.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// SIGINT, SIGTERM and SIGHUP (its terminal closed) end the event loop, so the host unwinds as on a
// normal exit and its temporary directories go with it.
int stopPipe[2] = {-1, -1};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int sig) {
  stopSignal = sig;
  const char byte = 1;
  (void)!::write(stopPipe[1], &byte, 1);
}

// A signal ignored from the start (a shell's background job) stays ignored.
bool catchStopSignals() {
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  return true;
}

// The launch arguments of a session window for `flag` and a peer id, or
// none when the id is not a plain one (letters, digits, "-", "_", ".", "@").
std::optional<std::vector<std::string>> sessionWindowArgs(const std::string& flag,
                                                          const std::string& peerId, int windowId) {
  if (peerId.empty() || peerId.size() > 64) return std::nullopt;
  for (const char c : peerId) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-' || c == '_' || c == '.' || c == '@';
    if (!plain) return std::nullopt;
  }
  const char* type = flag == "--file-transfer" ? "2" : "4";
  std::string json = std::string("{\"type\":") + type + ",\"id\":\"" + peerId + "\"";
  if (flag == "--rdp") json += ",\"isRDP\":true";
  json += "}";
  return std::vector<std::string>{"multi_window", std::to_string(windowId), json};
}

// The shared directories of one run. Static, so that they are removed also
// when the program ends through exit(): Qt's X11 plugin ends it that way when
// the display goes away.
struct RunDirectories {
  QTemporaryDir local{QDir::tempPath() + QStringLiteral("/tellmora-local-XXXXXX")};
  QTemporaryDir peer{QDir::tempPath() + QStringLiteral("/tellmora-peer-XXXXXX")};
};

RunDirectories& runDirectories() {
  static RunDirectories dirs;
  return dirs;
}

// Bytes a second of the simulated sessions' transfers under the host.
constexpr uint64_t kTransferPace = 2 * 1024 * 1024;

}  // namespace

#ifndef TELLMORA_STANDIN_CORE_PATH
#define TELLMORA_STANDIN_CORE_PATH ""
#endif
#ifndef TELLMORA_APP_PATH
#define TELLMORA_APP_PATH ""
#endif

int main(int argc, char** argv) {
  std::string corePath = TELLMORA_STANDIN_CORE_PATH;
  std::string appPath = TELLMORA_APP_PATH;
  std::string configDir = zel::config::config_dir_join("standin-core").native();
  std::vector<const char*> windowArgs;
  bool exitWhenOpen = false;
  bool simulatePlugin = false;
  bool demoPeers = false;
  bool simulateClients = false;
  bool loggedOut = false;
  bool incomingOnly = false;
  std::string sessionFlag;
  std::string sessionPeer;
  QString link;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--core" && i + 1 < argc) {
      corePath = argv[++i];
    } else if (arg == "--app" && i + 1 < argc) {
      appPath = argv[++i];
    } else if (arg == "--config-dir" && i + 1 < argc) {
      configDir = argv[++i];
    } else if (arg == "--link" && i + 1 < argc) {
      link = QString::fromUtf8(argv[++i]);
    } else if (arg == "--exit-when-open") {
      exitWhenOpen = true;
    } else if (arg == "--simulate-plugin") {
      simulatePlugin = true;
    } else if (arg == "--demo-peers") {
      demoPeers = true;
    } else if (arg == "--simulate-clients") {
      simulateClients = true;
    } else if (arg == "--logged-out") {
      loggedOut = true;
    } else if (arg == "--incoming-only") {
      incomingOnly = true;
    } else if ((arg == "--file-transfer" || arg == "--port-forward" || arg == "--rdp") &&
               i + 1 < argc) {
      sessionFlag = arg;
      sessionPeer = argv[++i];
    } else {
      windowArgs.push_back(argv[i]);
    }
  }

  const bool stopsCaught = catchStopSignals();
  QApplication application(argc, argv);
  // The version the windows show (About): the project's.
  QCoreApplication::setApplicationVersion(QStringLiteral(TELLMORA_VERSION));
  std::optional<QSocketNotifier> stopNotifier;
  if (stopsCaught) {
    stopNotifier.emplace(stopPipe[0], QSocketNotifier::Read);
    // exit(), not quit(): quit() first asks every window to close, and one
    // that asks the user (the connection manager with clients) would keep
    // the host running behind its question.
    QObject::connect(&*stopNotifier, &QSocketNotifier::activated, &application,
                     [] { QCoreApplication::exit(0); });
  }

  using standin::host::LinkRelay;
  const auto linkSocket = LinkRelay::socketPath();
  if (!link.isEmpty() && linkSocket) {
    const auto handed = LinkRelay::handOverLink(*linkSocket, link);
    if (handed == LinkRelay::HandOver::taken) {
      std::fprintf(stderr, "the link went to the running host\n");
      return 0;
    }
    if (handed == LinkRelay::HandOver::tooLong) {
      std::fprintf(stderr, "the running host refused the link as too long\n");
      return 1;
    }
  }
  // Opened with it: the same limit, the link dropped whole.
  if (link.toUtf8().size() > LinkRelay::kMaxLinkBytes) {
    std::fprintf(stderr, "the link is longer than %lld bytes; dropped\n",
                 static_cast<long long>(LinkRelay::kMaxLinkBytes));
    link.clear();
  }

  // The core first, with its symbols global: App never links it.
  if (!dlopen(corePath.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
    std::fprintf(stderr, "cannot load the core library %s: %s\n", corePath.c_str(), dlerror());
    return 1;
  }
  // First, so that what the user set last time is there for everything
  // below; without a home the options live in memory only.
  if (auto keep =
          reinterpret_cast<void (*)(const char*)>(dlsym(RTLD_DEFAULT, "standin_keep_options_in"))) {
    keep(configDir.c_str());
  }
  // One simulated plugin: its home-page entry and its display-menu entries.
  if (auto simulate = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "standin_simulate_plugin"));
      simulate && simulatePlugin) {
    simulate();
  }
  // The incoming-only build variant: the main window is its home column.
  if (auto setFlag = reinterpret_cast<void (*)(const char*, bool)>(
          dlsym(RTLD_DEFAULT, "standin_set_build_flag"));
      setFlag && incomingOnly) {
    setFlag("is_incoming_only", true);
  }
  // Recent, favourite and discovered peers for the main window's cards.
  if (auto seed = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "standin_seed_demo_peers"));
      seed && demoPeers) {
    seed();
  }
  // Two shared directories of the simulated sessions, gone when the host ends.
  QTemporaryDir& localFiles = runDirectories().local;
  QTemporaryDir& peerFiles = runDirectories().peer;
  using SetRoots = void (*)(const char*, const char*);
  if (auto setRoots = reinterpret_cast<SetRoots>(dlsym(RTLD_DEFAULT, "standin_set_file_roots"));
      setRoots && localFiles.isValid() && peerFiles.isValid()) {
    QDir(peerFiles.path()).mkdir(QStringLiteral("Documents"));
    QFile sample(peerFiles.filePath(QStringLiteral("Documents/readme.txt")));
    if (sample.open(QIODevice::WriteOnly)) sample.write("A file on the simulated peer.\n");
    // Large enough that its transfer takes a few seconds at the pace.
    QFile large(peerFiles.filePath(QStringLiteral("Documents/sample-8MB.bin")));
    if (large.open(QIODevice::WriteOnly)) large.write(QByteArray(8 * 1024 * 1024, 'x'));
    setRoots(localFiles.path().toUtf8().constData(), peerFiles.path().toUtf8().constData());
  }
  using SetPace = void (*)(uint64_t);
  if (auto setPace =
          reinterpret_cast<SetPace>(dlsym(RTLD_DEFAULT, "standin_set_file_transfer_pace"))) {
    setPace(kTransferPace);
  }
  // The simulated peer of `make run`.
  using RegisterDemoPeer = void (*)();
  if (auto registerDemo =
          reinterpret_cast<RegisterDemoPeer>(dlsym(RTLD_DEFAULT, "standin_register_demo_peer"))) {
    registerDemo();
  }
  // The account server of the login, seeded with the demo users; its login
  // details go to the terminal only.
  const standin::host::AccountSetup account = standin::host::setUpAccountServer(stdout, !loggedOut);
  // A second simulated peer that asks for a password made up at each start
  // (never built in); it goes to the terminal only.
  using AddPeer = void (*)(const char*, const char*);
  if (auto addPeer = reinterpret_cast<AddPeer>(dlsym(RTLD_DEFAULT, "standin_add_password_peer"))) {
    const QString password =
        QString::number(QRandomGenerator::system()->bounded(100000000, 999999999));
    addPeer("987654322", password.toUtf8().constData());
    std::fprintf(stdout, "simulated peer 987654322 asks for the password %s\n",
                 password.toUtf8().constData());
    std::fflush(stdout);
  }
  // Peers for the session's dialogs: one with a password and an OS account
  // whose user accepts after 3 s; one that fails once, hints at the relay,
  // shows a UAC prompt and declines the first elevation.
  using AddScriptedPeer = bool (*)(const char*, const char*, const char*);
  if (auto addScripted =
          reinterpret_cast<AddScriptedPeer>(dlsym(RTLD_DEFAULT, "standin_add_scripted_peer"))) {
    const QString password =
        QString::number(QRandomGenerator::system()->bounded(100000000, 999999999));
    const QString osPassword =
        QString::number(QRandomGenerator::system()->bounded(100000000, 999999999));
    const QString login =
        QStringLiteral(R"({"os_username":"peer-user","os_password":"%1","accept_after_ms":3000})")
            .arg(osPassword);
    addScripted("987654323", password.toUtf8().constData(), login.toUtf8().constData());
    std::fprintf(
        stdout,
        "simulated peer 987654323 asks for the password %s and the OS login peer-user / %s\n",
        password.toUtf8().constData(), osPassword.toUtf8().constData());
    addScripted(
        "987654324", "",
        R"({"failures":[{"text":"Failed to reach the rendezvous server","retry":true}],)"
        R"("relay_hint":"relay-hint2","blocked":"on-uac","elevation":["The remote user declined",""]})");
    std::fprintf(stdout, "simulated peer 987654324 fails once, then hints at the relay\n");
    std::fflush(stdout);
  }

  void* app = dlopen(appPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!app) {
    std::fprintf(stderr, "cannot load the App library %s: %s\n", appPath.c_str(), dlerror());
    return 1;
  }
  auto open =
      reinterpret_cast<decltype(&tellmora_app_open_window)>(dlsym(app, "tellmora_app_open_window"));
  auto close = reinterpret_cast<decltype(&tellmora_app_close_window)>(
      dlsym(app, "tellmora_app_close_window"));
  if (!open || !close) {
    std::fprintf(stderr, "the App library lacks its entry points\n");
    return 1;
  }
  standin::host::RecordingHost host;
  host.setCapturing(true);  // the relative mouse mode really holds the pointer
  auto* connection =
      reinterpret_cast<TellmoraHost*>(static_cast<tellmora::bridge::HostConnection*>(&host));
  // Session windows are App instances in this process, opened as the real
  // host would start them.
  standin::host::WindowHost windows(standin::host::WindowOpener{
      [&](const QStringList& args) -> void* {
        std::vector<QByteArray> bytes;
        for (const auto& arg : args) bytes.push_back(arg.toUtf8());
        std::vector<const char*> launch;
        for (const auto& b : bytes) launch.push_back(b.constData());
        return open(static_cast<int>(launch.size()), launch.data(), connection);
      },
      [&](void* window) { close(static_cast<TellmoraAppWindow*>(window)); }});
  host.setWindowHost(&windows);
  host.setOpeningLink(link);
  standin::host::LinkRelay links;
  if (linkSocket && !exitWhenOpen) {
    links.listen(*linkSocket, [&](const QString& received) {
      if (!host.deliverLink(received))
        std::fprintf(stderr, "a link arrived but no window listens for links\n");
    });
  }
  host.setTerminateAction([&] {
    windows.closeAll();
    QCoreApplication::quit();
  });

  std::vector<std::string> sessionArgs;
  std::optional<int> sessionWindowId;
  if (!sessionFlag.empty()) {
    sessionWindowId = windows.reserveWindowId();
    const auto args = sessionWindowArgs(sessionFlag, sessionPeer, *sessionWindowId);
    if (!args) {
      std::fprintf(stderr, "%s needs a plain peer id\n", sessionFlag.c_str());
      return 2;
    }
    sessionArgs = *args;
    windowArgs.clear();
    for (const auto& arg : sessionArgs) windowArgs.push_back(arg.c_str());
  }
  TellmoraAppWindow* window =
      open(static_cast<int>(windowArgs.size()), windowArgs.data(), connection);
  const bool sessionLaunch = windowArgs.size() >= 2 && std::string(windowArgs[0]) == "multi_window";
  // A refused session window leaves the process without any window (App
  // logged why): nothing is left to run for.
  if (!window && sessionLaunch) {
    std::fprintf(stderr, "the session window was refused; ending\n");
    return 2;
  }
  if (!window) {
    std::fprintf(stderr, "the arguments name no window; staying idle\n");
    if (exitWhenOpen) return 1;
  }
  // A session window opened from the arguments ("multi_window <id> ..." too)
  // closes itself through the host once its last tab goes; with no main
  // window in the process, the host ends once it hides.
  if (!sessionWindowId && sessionLaunch) {
    sessionWindowId = QByteArray(windowArgs[1]).toInt();
  }
  if (window && sessionWindowId) {
    windows.adopt(*sessionWindowId, window);
    window = nullptr;
    windows.endWhenAllHidden([&] {
      windows.closeAll();
      QCoreApplication::quit();
    });
  }
  // exit() rather than quit(): a window that asks before it closes would
  // refuse quit()'s close-all and keep a smoke run alive.
  if (exitWhenOpen) QTimer::singleShot(0, &application, [] { QCoreApplication::exit(0); });
  // Incoming clients for the connection manager, once its window listens.
  using Simulate = void (*)(int);
  if (auto simulate = reinterpret_cast<Simulate>(dlsym(RTLD_DEFAULT, "standin_simulate_clients"));
      simulate && simulateClients) {
    QTimer::singleShot(1500, &application, [simulate] { simulate(0); });
    QTimer::singleShot(2500, &application, [simulate] { simulate(1); });
    QTimer::singleShot(6000, &application, [simulate] { simulate(2); });
    QTimer::singleShot(40000, &application, [simulate] { simulate(3); });
  }
  const int status = QApplication::exec();
  windows.closeAll();
  if (window) close(window);
  return stopSignal != 0 ? 128 + stopSignal : status;
}
