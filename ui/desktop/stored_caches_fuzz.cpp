// libFuzzer target: what the App reads back from its own storage (caches the
// core keeps for it and stored options), which a damaged or edited file can
// hold anything in.
//
// Input: named parts, one after another. A line "@<name>" starts a part; its
// text is everything up to the line break before the next such line (or the
// end). Text before the first part, unknown names and empty names are
// ignored; a name given twice feeds its reader twice (the stored options keep
// the last one). The parts:
//   ab           the address-book cache, through a fresh AbModel's loadCache
//   group        the group cache, through a fresh GroupModel's loadCache
//                (in both, the text "$digest" stands for the digest of the
//                login token in use, so a cache can belong to this login)
//   peer         cached peer data of a session (read back; what is written
//                from what was read must read as the same record)
//   frame        a stored window frame (read back the same way), then the
//                size and place a restored main window gets
//   tab-visible, tab-order, tab-index
//                the peer-tab options, through a fresh PeerTabModel
//   user         the stored user info, as the login dialog and the user
//                model read it
//   resolution   three lines: the chosen resolution, custom width, height
//   main-display, screen, drag, overlay, fps, card-ui
//                the display and resolution menus' stored texts, the
//                toolbar's drag position, an overlay's position, the custom
//                frame rate, the peer-card layout
//   drag-bounds  two lines: the toolbar's stored left and right drag bounds
//   codecs, privacy, install
//                the settings pages' option texts from the core
//   option       lines "key=value": options read as booleans
// The window runs on the stand-in core; the options are emptied after each
// input. The log is dropped. Nothing may crash or trip a sanitizer.
#include "bridge/testing/event_loop.h"
#include "bridge/testing/named_parts.h"
#include "bridge/testing/test_window.h"
#include "common/option_rules.h"
#include "common/shared_objects.h"
#include "common/widgets/overlay.h"
#include "common/widgets/peer_card.h"
#include "common/window_frame.h"
#include "desktop/pages/install_page.h"
#include "desktop/pages/settings_display.h"
#include "desktop/widgets/display_menu.h"
#include "desktop/widgets/resolution_menu.h"
#include "desktop/widgets/toolbar_layout.h"
#include "models/ab_model.h"
#include "models/cached_peer_data.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "models/session_settings_dialogs.h"
#include "models/user_model.h"
#include "standin_core.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

using namespace tellmora;
using standin::OptionStore;

namespace {

const std::string kToken = "stored-caches-fuzz-token";

struct MainWindow {
  std::unique_ptr<bridge::WindowContext> window;
  std::shared_ptr<models::FFI> hub;

  MainWindow() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "stored_caches_fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    standin::reset();
    window = bridge::testing::startWindow(bridge::DesktopType::main);
    hub = std::make_shared<models::FFI>(*window);
    sharedObjects(*window).registerPermanent<models::FFI>(QString(), hub);
    bridge::testing::pumpPending();
  }
};

MainWindow& mainWindow() {
  static auto* w = new MainWindow();
  return *w;
}

std::vector<std::pair<QString, QString>> splitParts(const QByteArray& input) {
  std::vector<std::pair<QString, QString>> parts;
  const auto text = [](std::string_view part) {
    return QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size()));
  };
  for (const auto& part : bridge::testing::namedParts(
           std::string_view(input.constData(), static_cast<std::size_t>(input.size())))) {
    if (!part.header.empty()) parts.emplace_back(text(part.header), text(part.body));
  }
  return parts;
}

template <typename T>
void finish(bridge::Task<T> task) {
  if (!bridge::testing::pumpUntil([&] { return task.isReady(); })) __builtin_trap();
  try {
    (void)task.result();
  } catch (...) {  // a failed load is logged by its model; nothing to check
  }
}

void readPeerData(const QString& text) {
  const auto data = models::CachedPeerData::fromString(text);
  if (!data) return;
  const auto again = models::CachedPeerData::fromString(data->toString());
  if (!again || !(*again == *data)) __builtin_trap();
}

void readFrame(const QString& text) {
  const auto frame = LastWindowPosition::loadFromString(text);
  if (!frame) return;
  const auto again = LastWindowPosition::loadFromString(frame->toString());
  if (!again || !(*again == *frame)) __builtin_trap();
  const QSizeF size = _adjustRestoreMainWindowSize(frame->width, frame->height);
  const QList<QRectF> screens{QRectF(0, 0, 1920, 1080), QRectF(1920, -200, 2560, 1440)};
  (void)_adjustRestoreMainWindowOffset(frame->offsetWidth, frame->offsetHeight, size, screens);
  (void)_adjustRestoreMainWindowOffset(frame->offsetWidth, frame->offsetHeight, size, {});
  const QRectF placed(frame->offsetWidth.value_or(0), frame->offsetHeight.value_or(0), size.width(),
                      size.height());
  (void)keepNewWindowOnScreen(placed, 30, screens);
}

void readUser(bridge::WindowContext& ctx) {
  const auto info = models::UserModel::getLocalUserInfo(ctx);
  if (!info) return;
  if (const auto* name = info->find("name"); name && name->is_string())
    (void)QString::fromStdString(name->as_string());
}

void readOptionLines(const QString& text) {
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    (void)common::option2bool(line.left(eq), line.mid(eq + 1));
  }
}

void readResolution(const QString& text) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  const auto chosen =
      desktop::parseResolutionChoice(lines.value(0), lines.value(1), lines.value(2));
  (void)desktop::resolutionGroupValue(lines.value(0), chosen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MainWindow& w = mainWindow();
  bridge::WindowContext& ctx = *w.window;
  const auto parts =
      splitParts(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const QString digest = models::tokenDigest(QString::fromStdString(kToken));
  standin::setOption(OptionStore::Local, "access_token", kToken);

  // The stored options first: the models read them when they are made.
  const std::map<QString, std::pair<OptionStore, const char*>> storedAs{
      {QStringLiteral("tab-visible"), {OptionStore::LocalUi, "peer-tab-visible"}},
      {QStringLiteral("tab-order"), {OptionStore::LocalUi, "peer-tab-order"}},
      {QStringLiteral("tab-index"), {OptionStore::LocalUi, "peer-tab-index"}},
      {QStringLiteral("user"), {OptionStore::Local, "user_info"}},
  };
  bool tabs = false;
  bool user = false;
  for (const auto& [name, text] : parts) {
    const auto found = storedAs.find(name);
    if (found == storedAs.end()) continue;
    standin::setOption(found->second.first, found->second.second, text.toStdString());
    (name == QLatin1String("user") ? user : tabs) = true;
  }
  if (tabs) {
    const models::PeerTabModel peerTabs(ctx);
    (void)peerTabs.visibleEnabledOrderedIndexs();
  }
  if (user) readUser(ctx);

  for (const auto& [name, text] : parts) {
    QString cache = text;
    cache.replace(QStringLiteral("$digest"), digest);
    if (name == QLatin1String("ab")) {
      finish(ctx.bind().mainSaveAb(cache));
      models::AbModel book(ctx);
      finish(book.loadCache());
    } else if (name == QLatin1String("group")) {
      finish(ctx.bind().mainSaveGroup(cache));
      models::GroupModel groups(ctx);
      finish(groups.loadCache());
    } else if (name == QLatin1String("peer")) {
      readPeerData(text);
    } else if (name == QLatin1String("frame")) {
      readFrame(text);
    } else if (name == QLatin1String("resolution")) {
      readResolution(text);
    } else if (name == QLatin1String("main-display")) {
      (void)desktop::parseMainDisplay(text);
      (void)desktop::localResolution(false, std::nullopt, text);
    } else if (name == QLatin1String("screen")) {
      (void)desktop::parseScreenInfo(text);
    } else if (name == QLatin1String("drag")) {
      (void)desktop::parseDragFraction(text);
    } else if (name == QLatin1String("drag-bounds")) {
      const QStringList lines = text.split(QLatin1Char('\n'));
      (void)desktop::loadDragBounds(lines.value(0), lines.value(1));
    } else if (name == QLatin1String("overlay")) {
      if (const auto at = common::parseStoredPosition(text)) {
        const auto again = common::parseStoredPosition(common::storedPositionText(*at));
        if (!again || *again != *at) __builtin_trap();
      }
    } else if (name == QLatin1String("fps")) {
      (void)models::startingFps(text);
    } else if (name == QLatin1String("card-ui")) {
      (void)common::peerUiTypeFromOption(text);
    } else if (name == QLatin1String("codecs")) {
      (void)desktop::codecChoices(text);
    } else if (name == QLatin1String("privacy")) {
      (void)desktop::privacyModeChoices(text);
    } else if (name == QLatin1String("install")) {
      (void)desktop::readInstallOptions(text);
    } else if (name == QLatin1String("option")) {
      readOptionLines(text);
    }
  }
  bridge::testing::pumpPending();
  finish(ctx.bind().mainClearAb());
  finish(ctx.bind().mainClearGroup());
  for (const auto& [name, stored] : storedAs) standin::setOption(stored.first, stored.second, "");
  return 0;
}
