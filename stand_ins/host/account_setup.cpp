/*
 * Starts the account server, fills it with demo data and then connects the core to it through C
 * functions looked up by name at run time. A function that is not found is skipped, so the server
 * can come back running while the core was told nothing. The server's address is set before the
 * tokens it issued. The caller owns the server through the returned struct.
 */
#include "account_setup.h"

#include <dlfcn.h>

#include <exception>
#include <mutex>

namespace standin::host {

AccountSetup setUpAccountServer(std::FILE* terminal, bool loggedIn) {
  AccountSetup setup;
  try {
    setup.server = std::make_unique<StandInAccountServer>();
  } catch (const std::exception& e) {
    // Nothing has touched the core yet, so this early return leaves its options as they were and
    // the password empty.
    std::fprintf(terminal, "account server not started: %s\n", e.what());
    return setup;
  }
  // Asked for once: without the environment variable two calls give different passwords, and
  // seeding, the printed line and the caller need the same one.
  setup.password = demoPassword();
  seedDemo(*setup.server, setup.password);
  seedDemoBooks(*setup.server, "demo");
  // A mutex cannot be copied or moved, so the printer shares it by pointer, which also keeps it
  // alive after this function returns. The terminal is held as a plain pointer and must stay open
  // as long as mail can be printed.
  auto printLock = std::make_shared<std::mutex>();
  setup.server->setMailPrinter([terminal, printLock](const StandInAccountServer::Mail& mail) {
    std::lock_guard lock(*printLock);
    std::fprintf(terminal, "verification code for %s: %s\n", mail.to.c_str(), mail.code.c_str());
    std::fflush(terminal);
  });

  using SetServer = void (*)(const char*);
  using SetToken = void (*)(const char*, const char*);
  if (auto setServer = reinterpret_cast<SetServer>(dlsym(RTLD_DEFAULT, "standin_set_api_server"))) {
    setServer(setup.server->url().c_str());
  }
  constexpr const char* kDemoUser = R"({"name":"demo","status":1})";
  if (auto setToken =
          reinterpret_cast<SetToken>(dlsym(RTLD_DEFAULT, "standin_set_account_auth_token"))) {
    const std::string token = setup.server->issueToken("demo");
    setToken(token.c_str(), kDemoUser);
  }
  // The core never keeps the login token, so without one set here every
  // start would be logged out. A token of its own: a logout revokes it.
  using SetLocalOption = void (*)(const char*, const char*);
  if (auto setLocal =
          reinterpret_cast<SetLocalOption>(dlsym(RTLD_DEFAULT, "standin_set_local_option"))) {
    const std::string token = loggedIn ? setup.server->issueToken("demo") : std::string();
    setLocal("access_token", token.c_str());
    setLocal("user_info", loggedIn ? kDemoUser : "");
  }
  std::fprintf(terminal,
               "account server on %s: %s at the start; log in as demo, demo-mail (e-mail code) "
               "or demo-otp (authenticator code) with the password %s\n",
               setup.server->url().c_str(), loggedIn ? "logged in as demo" : "logged out",
               setup.password.c_str());
  std::fflush(terminal);
  return setup;
}

}  // namespace standin::host
