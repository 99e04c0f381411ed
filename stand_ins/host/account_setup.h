// The stand-in host's account server: started on 127.0.0.1, seeded with the
// demo users, groups and devices, made the core's "api-server", and the
// provider "oidc/demo" completed with a token for "demo". Unless asked to
// start logged out, the core's local "access_token" and "user_info" hold a
// login of "demo", so the App starts logged in.
//
// The login details and every verification code go to the terminal given,
// never to a log.
#pragma once

#include "account_server.h"

#include <cstdio>
#include <memory>
#include <string>

namespace standin::host {

struct AccountSetup {
  std::unique_ptr<StandInAccountServer> server;
  std::string password;
};

// The core must be loaded (its C-linkage set-up calls are looked up in the
// process). Null server when it could not start (told on the terminal).
// `loggedIn` false: the App starts logged out (a login kept from an earlier
// run is cleared), so the login dialog and its flows can be reached.
AccountSetup setUpAccountServer(std::FILE* terminal, bool loggedIn = true);

}  // namespace standin::host
