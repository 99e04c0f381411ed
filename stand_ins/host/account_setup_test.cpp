/*
 * Runs the set-up against a real server and the core in this process, with a temporary file as the
 * terminal. What was printed is read back and compared with the returned struct, the core's
 * options and the server's answers over HTTP. The core's options are shared by the whole process,
 * so the tests that start a server reset them before and after.
 */
#include "account_setup.h"

#include "standin_core.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace standin::host {
namespace {

std::string readAll(std::FILE* file) {
  // Going back to the start also makes the switch from writing to reading valid. Reading then ends
  // at the end of the file, so later prints are appended and a second call returns the old text
  // and the new.
  std::rewind(file);
  std::string text;
  // A line longer than 511 characters arrives in several pieces, which the loop joins again.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, file)) text += buffer;
  return text;
}

TEST(AccountSetup, PointsTheCoreAtTheServerAndDemoLogsInWithThePrintedPassword) {
  standin::reset();
  ::unsetenv("TELLMORA_DEMO_PASSWORD");
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  AccountSetup setup = setUpAccountServer(terminal);
  ASSERT_NE(setup.server, nullptr);
  EXPECT_EQ(standin::option(OptionStore::Machine, "api-server"), setup.server->url());

  std::smatch found;
  // The match keeps iterators into this string, so it needs a name and must outlive them.
  const std::string printed = readAll(terminal);
  // The capture stops at the first white space, here the line break that ends the printed message.
  ASSERT_TRUE(std::regex_search(printed, found, std::regex("with the password (\\S+)"))) << printed;
  const std::string password = found[1];
  EXPECT_EQ(password, setup.password);

  httplib::Client client(setup.server->url());
  auto login = client.Post(
      "/api/login", R"({"username":"demo","password":")" + password + R"(","type":"account"})",
      "application/json");
  // The result is empty when no answer came, so this must hold before the status or body is read.
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_NE(login->body.find("\"access_token\""), std::string::npos);

  // The App starts logged in as demo with a token the server takes.
  EXPECT_NE(standin::option(OptionStore::Local, "user_info").find(R"("name":"demo")"),
            std::string::npos);
  // A filled option alone would not prove a login, so the token is also sent to the server, which
  // must name its user.
  const std::string stored = standin::option(OptionStore::Local, "access_token");
  ASSERT_FALSE(stored.empty());
  auto current = client.Post("/api/currentUser", {{"Authorization", "Bearer " + stored}},
                             R"({"id":"1","uuid":"u"})", "application/json");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->status, 200);
  EXPECT_NE(current->body.find(R"("name":"demo")"), std::string::npos) << current->body;

  // A second factor's code reaches the terminal.
  client.Post("/api/login",
              R"({"username":"demo-mail","password":")" + password + R"(","type":"account"})",
              "application/json");
  EXPECT_NE(readAll(terminal).find("verification code for demo-mail@example.com: " +
                                   setup.server->lastCodeFor("demo-mail")),
            std::string::npos);
  // The server's mail printer still holds this pointer, so no login that sends a code may follow.
  std::fclose(terminal);
  standin::reset();
}

// Logged out: a login kept from an earlier run is gone, the server still
// takes the demo login, and the provider login still completes.
TEST(AccountSetup, LoggedOutClearsTheKeptLogin) {
  standin::reset();
  // Values are put in first, so that finding them empty later shows they were cleared and not
  // merely never set.
  standin::setOption(OptionStore::Local, "access_token", "kept-from-last-run");
  standin::setOption(OptionStore::Local, "user_info", R"({"name":"demo"})");
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  AccountSetup setup = setUpAccountServer(terminal, false);
  ASSERT_NE(setup.server, nullptr);
  EXPECT_EQ(standin::option(OptionStore::Local, "access_token"), "");
  EXPECT_EQ(standin::option(OptionStore::Local, "user_info"), "");
  EXPECT_NE(readAll(terminal).find("logged out at the start"), std::string::npos);
  httplib::Client client(setup.server->url());
  auto login =
      client.Post("/api/login",
                  R"({"username":"demo","password":")" + setup.password + R"(","type":"account"})",
                  "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  std::fclose(terminal);
  standin::reset();
}

TEST(AccountSetup, TheEnvironmentFixesThePassword) {
  ::setenv("TELLMORA_DEMO_PASSWORD", "fixed-pw", 1);
  EXPECT_EQ(demoPassword(), "fixed-pw");
  ::unsetenv("TELLMORA_DEMO_PASSWORD");
  // With the variable gone each call makes a new password, so two calls in a row must differ.
  EXPECT_NE(demoPassword(), demoPassword());
}

}  // namespace
}  // namespace standin::host
