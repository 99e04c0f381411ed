// libFuzzer target: arbitrary answers to the account-server readers.
//
// Every input goes through feedAccountReaders, then through the readers that
// need a window (a main window on the stand-in core): the legacy book's
// document ("data" as JSON text, cut to a quota taken from the status) read
// into a legacy address book, each provider of the list as the login flow
// reads it, and the body as the core's account-auth result of a provider's
// login (its "auth_body" as the login answer). Links are recorded, never
// opened; the stored user info is emptied after each input. The log is
// dropped.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/test_window.h"
#include "common/web_link.h"
#include "common/widgets/login/login_flow.h"
#include "models/address_book.h"
#include "models/testing/hub_testing.h"
#include "platform/url_opener.h"
#include "standin_core.h"
#include "utils/account_readers_feed.h"

#include <QtGlobal>

#include <exception>
#include <memory>

using namespace tellmora;

namespace {

struct Owner final : models::AbOwner {
  int maxPeerOneAb() const override { return 0; }
  QString currentBookName() const override { return QString(); }
  void saveCache() override {}
  models::UserModel* userModel() override { return nullptr; }
  void showErrorToast(const QString&) override {}
  void showToast(const QString&) override {}
  void refreshTab() override {}
  Observable<QStringList>& currentSelectedTags() override { return selected; }
  Observable<QStringList> selected;
};

struct MainWindow {
  std::unique_ptr<bridge::WindowContext> window;
  Owner owner;
  platform::RecordingUrlOpener* links = nullptr;

  MainWindow() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    models::testing::guiApp();
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::main);
    auto opener = std::make_unique<platform::RecordingUrlOpener>();
    links = opener.get();
    common::setUrlOpener(*window, std::move(opener));
    bridge::testing::pumpPending();
  }
};

MainWindow& mainWindow() {
  static auto* w = new MainWindow();
  return *w;
}

void readLegacyDocument(MainWindow& w, const zel::json::Value& answer, int status) {
  const zel::json::Value* data = answer.is_object() ? answer.find("data") : nullptr;
  if (!data || !data->is_string()) return;
  const auto document = zel::json::parse(data->as_string());
  if (!document) return;
  models::LegacyAb book(*w.window, w.owner);
  book.licensedDevices = status & 3;
  try {
    book.deserialize(*document);
    (void)book.serialize();
  } catch (const std::exception&) {
    // A peer or the tag colours of the wrong form fail the document.
  }
}

void readProviderAnswers(MainWindow& w, const QString& body) {
  models::UserModel user(*w.window);
  common::LoginFlow flow(*w.window, user);
  try {
    for (const zel::json::Value& option : models::UserModel::readLoginOptions(body)) {
      try {
        (void)common::ConfigOP::fromJson(option);
      } catch (const std::exception&) {
        // A provider of the wrong form is skipped.
      }
    }
  } catch (const std::exception&) {
    // A list of the wrong form is no list.
  }
  common::ProviderEntry entry(*w.window, flow, common::ConfigOP{QStringLiteral("demo"), {}});
  entry.onAnswer(body);
  bridge::testing::pumpPending();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MainWindow& w = mainWindow();
  utils::feedAccountReaders(data, size);
  const int status = size >= 2 ? (data[0] << 8 | data[1]) - 1000 : 200;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + (size >= 2 ? 2 : 0),
                         static_cast<qsizetype>(size >= 2 ? size - 2 : size));
  const QString body = common::decode_http_response(bytes);
  if (const auto parsed = zel::json::parse(body.toStdString())) {
    readLegacyDocument(w, *parsed, status);
  }
  readProviderAnswers(w, body);
  w.links->opened.clear();
  standin::setOption(standin::OptionStore::Local, "user_info", "");
  return 0;
}
