/*
 * Checks both forms of orLog: a call that succeeds passes its answer on and leaves the log empty,
 * while one that throws gives the fallback or false and adds one line with the call's name and the
 * error text.
 */
#include "bridge/or_log.h"

#include "bridge/core_errors.h"
#include "bridge/testing/log_capture.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace tellmora::bridge {
namespace {

TEST(BridgeOrLogTest, AnAnswerPassesThroughAndAFailureFallsBackWithOneLogLine) {
  testing::LogCapture log;
  EXPECT_EQ(orLog("main_get_option", QString(), [] { return QStringLiteral("Y"); }),
            QStringLiteral("Y"));
  EXPECT_EQ(orLog("main_max_encrypt_len", 7, [] { return 128; }), 128);
  EXPECT_TRUE(log.lines().isEmpty());

  // The explicit return type is needed: a body that only throws would deduce void, and no fallback
  // parameter can have that type.
  EXPECT_EQ(orLog("main_get_option", QStringLiteral("N"),
                  []() -> QString { throw BindingError(QStringLiteral("no such operation")); }),
            QStringLiteral("N"));
  EXPECT_FALSE(
      orLog("is_incoming_only", false, []() -> bool { throw std::runtime_error("core gone"); }));
  EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("main_get_option failed: no such operation"),
                                      QStringLiteral("is_incoming_only failed: core gone")}));
}

TEST(BridgeOrLogTest, ACallWithoutAnAnswerSaysWhetherItWentThrough) {
  testing::LogCapture log;
  int calls = 0;
  EXPECT_TRUE(orLog("session_lock_screen", [&] { ++calls; }));
  EXPECT_FALSE(orLog("session_ctrl_alt_del", [&] {
    ++calls;
    throw std::runtime_error("refused");
  }));
  // The count rises before the throw, so 2 shows the failing call ran once and was not retried.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("session_ctrl_alt_del failed: refused")});
}

}  // namespace
}  // namespace tellmora::bridge
