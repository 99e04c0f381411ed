/*
 * Shows the options of this machine as a column of cards and writes a choice back as soon as it is
 * made. Building reads the current values from the core. Handlers such as those of the theme and
 * the recording folder spawn a task that awaits the write and then rebuilds, so the controls again
 * show what is stored. Values the core delivers later fill their card through futureBuilder, with
 * callbacks bound to the tab's life where they touch it. Two flags last across rebuilds: whether
 * the service is stopped, which may be shared with the home page, and whether its button may be
 * pressed.
 */
#include "desktop/pages/settings_general.h"

#include "bridge/alive.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/connect.h"
#include "common/option_rules.h"
#include "common/shared_objects.h"
#include "common/theme.h"
#include "common/translate.h"
#include "common/web_link.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/future_builder.h"
#include "common/widgets/setting_widgets.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/pages/settings_about.h"
#include "desktop/widgets/button.h"
#include "json/reader.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace tellmora::desktop {

using bridge::Task;

namespace {

// Used for the first read of the stopped flag and for naming the option when starting or stopping
// fails.
const QString kStopService = QStringLiteral("stop-service");

// A failed read is logged and gives an empty string; languageCard() then hands that to its
// drop-down as the current key.
QString localOption(bridge::WindowContext& ctx, const QString& key) {
  return bridge::orLog("[Settings] main_get_local_option", QString(),
                       [&] { return ctx.bind().mainGetLocalOption(key); });
}

// A failed query counts as not fixed, so the control stays usable.
bool fixedOption(bridge::WindowContext& ctx, const QString& key) {
  return bridge::orLog("[Settings] main_is_option_fixed", false,
                       [&] { return common::isOptionFixed(ctx, key); });
}

// Synchronous answers handed to futureBuilder, so a failure stays empty and logged.
Task<QString> videoDirectory(bridge::WindowContext& ctx) {
  co_return ctx.bind().mainVideoSaveDirectory(false);
}

// Key and value are taken by value because a coroutine keeps its parameters across suspension,
// while references to a caller's temporaries could dangle by then.
Task<void> setLocalOption(bridge::WindowContext& ctx, QString key, QString value) {
  Task<void> write = ctx.bind().mainSetLocalOption(key, value);
  co_await std::move(write);
}

// "Y" or "N", whatever the build: the option has its own reader.
Task<void> setTextureRender(bridge::WindowContext& ctx, QString key, bool value) {
  Task<void> write =
      ctx.bind().mainSetLocalOption(key, value ? QStringLiteral("Y") : QStringLiteral("N"));
  co_await std::move(write);
}

}  // namespace

// The default uses Qt's folder dialog. changeDirectory() takes this object from the window's slot,
// so another function put into choose there replaces the dialog.
FolderChooser::FolderChooser()
    : choose([](QWidget* parent, const QString& start) -> std::optional<QString> {
        const QString chosen = QFileDialog::getExistingDirectory(parent, QString(), start);
        // Qt reports a cancelled dialog as an empty path. Turning it into no value keeps
        // changeDirectory() from storing an empty folder.
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
      }) {}

// Keys and names grow together, so an index is valid in both, and entry 0 exists even for an empty
// list. With default key "", "en" supported and "xx" not, the pairs en/English, xx/X, en/Eng give
// the keys "", "en" and the names "", "Eng".
LanguageChoice languageChoice(const QString& langsJson, const QString& defaultKey) {
  std::string error;
  const auto parsed = zel::json::parse(langsJson.toStdString(), &error);
  if (!parsed) throw std::runtime_error(error);
  if (!parsed->is_array()) throw std::runtime_error("not a list");
  QStringList supported;
  for (const QLocale& locale : common::supportedLocales()) {
    // Only the language part is kept, so a supported locale pt_BR admits the code "pt", and a code
    // carrying a territory finds no match here.
    supported << QLocale::languageToCode(locale.language());
  }
  LanguageChoice choice;
  choice.keys << defaultKey;
  choice.names << QString();
  for (const auto& pair : parsed->as_array()) {
    // The shape is checked before the code is looked up, so one malformed entry rejects the whole
    // list.
    if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_string() ||
        !pair.as_array()[1].is_string()) {
      throw std::runtime_error("not a pair of texts");
    }
    const QString code = QString::fromStdString(pair.as_array()[0].as_string());
    const QString name = QString::fromStdString(pair.as_array()[1].as_string());
    if (!supported.contains(code)) continue;
    // The search starts at 1 so that the default entry is never renamed, even by a pair whose code
    // equals its key. A code not yet listed gives -1 and is appended.
    const auto at = choice.keys.indexOf(code, 1);
    if (at > 0) {
      choice.names[at] = name;
    } else {
      choice.keys << code;
      choice.names << name;
    }
  }
  return choice;
}

// The stopped flag is settled before the first rebuild() because serviceCard() dereferences it.
// The rebuild is started here and not in the base constructor, where a virtual call would not yet
// reach this class's build().
GeneralTab::GeneralTab(bridge::WindowContext& ctx, QWidget* parent) : SettingsTabView(ctx, parent) {
  setObjectName(QStringLiteral("settings-general"));
  // When the shared flag is registered, the tab holds the same object, so a change made elsewhere
  // redraws the service button here.
  svcStopped_ = sharedObjects(ctx_).find<Observable<bool>>(
      QString::fromLatin1(HomePageState::kStopServiceTag));
  if (!svcStopped_) {
    // Without a shared flag the tab starts one of its own from the stored option; a failed read
    // counts as running.
    svcStopped_ = std::make_shared<Observable<bool>>(
        bridge::orLog("[Settings] main_get_option_sync", false,
                      [&] { return common::mainGetBoolOptionSync(ctx_, kStopService); }));
  }
  // The flag may outlive the tab. Naming this as the receiver makes Qt drop the connection when
  // the tab is destroyed.
  connect(svcStopped_.get(), &ObservableNotifier::changed, this, [this] { rebuild(); });
  connect(&serviceButtonEnabled_, &ObservableNotifier::changed, this, [this] { rebuild(); });
  rebuild();
}

// Runs again on each rebuild, so nothing in the cards may hold state that must survive one. An
// outgoing-only build gets neither the service card nor the audio card. A failed query of either
// build flag counts as false and leaves the cards in.
void GeneralTab::build(QVBoxLayout* column) {
  auto& bind = ctx_.bind();
  const bool outgoingOnly =
      bridge::orLog("[Settings] is_outgoing_only", false, [&] { return bind.isOutgoingOnly(); });
  const bool incomingOnly =
      bridge::orLog("[Settings] is_incoming_only", false, [&] { return bind.isIncomingOnly(); });
  if (!outgoingOnly) column->addWidget(serviceCard());
  column->addWidget(themeCard());
  column->addWidget(languageCard());
  // The card is absent, not disabled, when the core has no hardware codec to offer.
  if (QWidget* hw = hwcodecCard()) column->addWidget(hw);
  if (!outgoingOnly) column->addWidget(audioCard());
  column->addWidget(recordingCard());
  column->addWidget(new WaylandCard(ctx_));
  column->addWidget(otherCard(outgoingOnly, incomingOnly));
}

// Label and enabled state are fixed when the button is made. Later changes of either flag reach it
// through the rebuilds connected in the constructor.
QWidget* GeneralTab::serviceCard() {
  const bool stopped = svcStopped_->value();
  auto* button = settingsButton(ctx_, stopped ? QStringLiteral("Start") : QStringLiteral("Stop"),
                                [this] { bridge::spawn(pressService(), "service button"); },
                                {.enabled = serviceButtonEnabled_.value()});
  button->setObjectName(QStringLiteral("settings-service-button"));
  return settingsCard(ctx_, QStringLiteral("Service"), {indented(button)});
}

// Disables the button, starts or stops the service, and enables the button again after a rest. The
// rest begins only when the call has finished, so a call of 3 seconds keeps the button disabled
// for about 4.
Task<void> GeneralTab::pressService() {
  bridge::WindowContext& ctx = ctx_;
  // Must come before the await: it rebuilds the card with a disabled button, so a second click
  // cannot start another call meanwhile.
  serviceButtonEnabled_.set(false);
  std::exception_ptr failure;
  try {
    // The flag's current value says what is wanted: true means the service is stopped and is to be
    // started, false means it is to be stopped.
    Task<void> started = bridge::alive(this, start_service(ctx, svcStopped_->value()));
    co_await std::move(started);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reportOptionWriteFailure(ctx, kStopService, failure);
  // Reached after a failure too; otherwise the button would stay disabled. Setting the flag
  // rebuilds the card once more.
  serviceRest_ = ctx.clock().singleShot(1000, this, [this] { serviceButtonEnabled_.set(true); });
}

// The radio whose value equals the current mode's name is the selected one, so the three values
// here must match what themeModeName() returns.
QWidget* GeneralTab::themeCard() {
  const QString current = themeModeName(MyTheme::of(ctx_).getThemeModePreference());
  const bool fixed = fixedOption(ctx_, QStringLiteral("theme"));
  std::function<void(const QString&)> onChanged;
  // For a fixed option the handler stays empty, so the radios have nothing to call and serve as a
  // display.
  if (!fixed)
    onChanged = [this](const QString& mode) { bridge::spawn(chooseTheme(mode), "theme"); };
  std::vector<QWidget*> rows;
  const std::pair<const char*, const char*> choices[] = {
      {"light", "Light"}, {"dark", "Dark"}, {"system", "Follow System"}};
  for (const auto& [value, label] : choices) {
    rows.push_back(new SettingsRadio(ctx_, QString::fromLatin1(value), current,
                                     QString::fromLatin1(label), onChanged));
  }
  return settingsCard(ctx_, QStringLiteral("Theme"), rows);
}

// The rebuild waits for the change, because themeCard() takes the selection from the stored
// preference.
Task<void> GeneralTab::chooseTheme(QString mode) {
  Task<void> changed =
      bridge::alive(this, MyTheme::of(ctx_).changeDarkMode(themeModeFromOption(mode)));
  co_await std::move(changed);
  rebuild();
}

// The default key, the fixed flag and the stored choice are read now and copied into the callback,
// which runs once the core has delivered its language list.
QWidget* GeneralTab::languageCard() {
  bridge::WindowContext& ctx = ctx_;
  const QString defaultKey = common::defaultOptionLang(ctx);
  const bool fixed = fixedOption(ctx, QStringLiteral("lang"));
  const QString stored = localOption(ctx, QStringLiteral("lang"));
  const std::function<void(const QString&)> choose = bridge::whileAlive(
      this, [this](const QString& key) { bridge::spawn(chooseLanguage(key), "language"); });
  // Capturing ctx by reference binds to the window's context itself, not to the local name, so the
  // callback may run after this function has returned.
  auto* view = common::futureBuilder<QString>(
      ctx.bind().mainGetLangs(),
      [&ctx, choose, defaultKey, fixed, stored](const QString& langs) -> QWidget* {
        LanguageChoice choice;
        // An unreadable list is logged and leaves the card without its drop-down; the other cards
        // are not affected.
        try {
          choice = languageChoice(langs, defaultKey);
        } catch (...) {
          logCoreFailure("reading the language list", std::current_exception());
          return nullptr;
        }
        // languageChoice() leaves this name empty for the translation to be filled in here; index
        // 0 is valid because the default entry is in each list it returns.
        choice.names[0] = common::translate(ctx, QStringLiteral("Default"));
        auto* combo = new common::ComboBox(ctx, choice.keys, choice.names, stored, choose, !fixed);
        combo->setObjectName(QStringLiteral("settings-language"));
        return indented(combo, 15, true);
      });
  return settingsCard(ctx, QStringLiteral("Language"), {view});
}

// The write comes first and decides the rest: when it fails, neither the windows nor the locale
// change, so what is shown stays in step with what is stored.
Task<void> GeneralTab::chooseLanguage(QString key) {
  bridge::WindowContext& ctx = ctx_;
  std::exception_ptr failure;
  try {
    Task<void> write =
        bridge::alive(this, ctx.bind().mainSetLocalOption(QStringLiteral("lang"), key));
    co_await std::move(write);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportOptionWriteFailure(ctx, QStringLiteral("lang"), failure);
    co_return;
  }
  // Both tasks are spawned and not awaited, so the locale below is set without waiting for either
  // to finish.
  bridge::spawn(reloadAllWindows(ctx), "reload all windows");
  bridge::spawn(ctx.bind().mainChangeLanguage(key), "main_change_language");
  // A key without a supported locale, for example the empty default key, falls back to en_US.
  const QLocale chosen =
      common::supportedLocaleOf(key).value_or(QLocale(QLocale::English, QLocale::UnitedStates));
  QLocale::setDefault(chosen);
  // The cached name has to follow the new default locale; otherwise code that reads it would still
  // see the previous one.
  ctx.cachedLocaleName = chosen.name();
}

// Gives nullptr when neither kind of hardware codec is present, which build() takes as no card.
// The second query is made only if the first one says no.
QWidget* GeneralTab::hwcodecCard() {
  auto& bind = ctx_.bind();
  const bool has =
      bridge::orLog("[Settings] main_has_hwcodec", false, [&] { return bind.mainHasHwcodec(); }) ||
      bridge::orLog("[Settings] main_has_vram", false, [&] { return bind.mainHasVram(); });
  if (!has) return nullptr;
  auto* ctx = &ctx_;
  auto* box =
      new OptionCheckBox(ctx_, QStringLiteral("Enable hardware codec"),
                         QStringLiteral("enable-hwcodec"), {.update = [ctx](bool on) {
                           // Switching on has the core check the codecs; switching off needs no
                           // check.
                           if (on)
                             bridge::spawn(ctx->bind().mainCheckHwcodec(), "main_check_hwcodec");
                         }});
  return settingsCard(ctx_, QStringLiteral("Hardware Codec"), {box});
}

// The device list and the current device come from AudioInput, which calls the builder below with
// them and with the setter for a new choice.
QWidget* GeneralTab::audioCard() {
  bridge::WindowContext& ctx = ctx_;
  const std::function<void()> rebuildTab = bridge::whileAlive(this, [this] { rebuild(); });
  // The same chooser as the connection manager's voice-call menu, for the
  // machine's input of incoming sessions.
  auto* chooser = new common::AudioInput(
      ctx,
      [&ctx, rebuildTab](const QStringList& devices, const QString& current,
                         common::AudioInput::Setter set) -> QWidget* {
        auto* combo = new common::ComboBox(
            ctx, devices, devices, current,
            [rebuildTab, set](const QString& name) {
              set(name);
              // The device is set before the rebuild, which creates a new chooser.
              rebuildTab();
            },
            true);
        combo->setObjectName(QStringLiteral("settings-audio-input"));
        return indented(combo, 15, true);
      },
      false, false);
  return settingsCard(ctx, QStringLiteral("Audio Input Device"), {chooser});
}

// The flags are read before the directory arrives and copied into the callback, while the fixed
// state of the folder is asked when the row is built.
QWidget* GeneralTab::recordingCard() {
  bridge::WindowContext& ctx = ctx_;
  const std::function<void(const QString&)> changeDir =
      bridge::whileAlive(this, [this](const QString& current) {
        bridge::spawn(changeDirectory(current), "recording directory");
      });
  auto& bind = ctx.bind();
  const bool outgoingOnly =
      bridge::orLog("[Settings] is_outgoing_only", false, [&] { return bind.isOutgoingOnly(); });
  const bool incomingOnly =
      bridge::orLog("[Settings] is_incoming_only", false, [&] { return bind.isIncomingOnly(); });
  auto* view = common::futureBuilder<QString>(
      videoDirectory(ctx),
      [&ctx, changeDir, outgoingOnly, incomingOnly](const QString& dir) -> QWidget* {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        // Each kind of session has its own switch, and a build limited to one direction drops the
        // switch of the other. A build with neither limit shows both.
        if (!outgoingOnly) {
          column->addWidget(
              new OptionCheckBox(ctx, QStringLiteral("Automatically record incoming sessions"),
                                 QStringLiteral("allow-auto-record-incoming")));
        }
        if (!incomingOnly) {
          column->addWidget(new OptionCheckBox(
              ctx, QStringLiteral("Automatically record outgoing sessions"),
              QStringLiteral("allow-auto-record-outgoing"), {.isServer = false}));
        }
        // The empty test is needed because Qt takes an empty path as the current directory, which
        // would pass as existing.
        const bool exists = !dir.isEmpty() && QDir(dir).exists();
        auto* row = new QWidget(box);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(15, 0, 0, 0);
        line->addWidget(new QLabel(
            common::translate(ctx, QStringLiteral("Directory")) + QLatin1Char(':'), row));
        // Left empty for a missing folder, so the path is shown with no action behind it.
        std::function<void()> openDir;
        if (exists) {
          openDir = [&ctx, dir] {
            // A refusal to open is only logged; the row stays as it is.
            if (!common::urlOpener(ctx).openUrl(QUrl::fromLocalFile(dir))) {
              logCoreFailure("opening the recording directory",
                             std::make_exception_ptr(std::runtime_error("refused")));
            }
          };
        }
        auto* path = new LinkLabel(dir, openDir, row);
        path->setObjectName(QStringLiteral("settings-recording-path"));
        line->addSpacing(10);
        line->addWidget(path, 1);
        auto* change =
            settingsButton(ctx, QStringLiteral("Change"),
                           [changeDir, dir, exists] { changeDir(exists ? dir : QString()); },
                           {.enabled = !fixedOption(ctx, QStringLiteral("video-save-directory"))});
        change->setObjectName(QStringLiteral("settings-recording-change"));
        line->addSpacing(5);
        line->addWidget(change);
        column->addWidget(row);
        return box;
      });
  return settingsCard(ctx, QStringLiteral("Recording"), {view});
}

// Asks for a folder, stores it and redraws the tab. A cancelled chooser ends the task before
// anything is written.
Task<void> GeneralTab::changeDirectory(QString current) {
  bridge::WindowContext& ctx = ctx_;
  // The chooser runs a loop of its own, in which the tab may go.
  const QPointer<GeneralTab> chooserOwner(this);
  const auto chosen = ctx.slot<FolderChooser>().choose(window(), current);
  // The pointer is tested before any further use of the tab, since it may have been destroyed
  // while the chooser was open.
  if (!chosen || !chooserOwner) co_return;
  std::exception_ptr failure;
  try {
    Task<void> write =
        bridge::alive(this, setLocalOption(ctx, QStringLiteral("video-save-directory"), *chosen));
    co_await std::move(write);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reportOptionWriteFailure(ctx, QStringLiteral("video-save-directory"), failure);
  // Runs after a failed write as well, so the row shows the directory the core really uses.
  rebuild();
}

// Each row depends on the build's direction, on the client being a custom one or on an answer of
// the core. The rows keep the order in which they are pushed, also where one fills in later.
QWidget* GeneralTab::otherCard(bool outgoingOnly, bool incomingOnly) {
  bridge::WindowContext& ctx = ctx_;
  const bool custom = common::isCustomClient(ctx);
  std::vector<QWidget*> rows;
  // Adds a checkbox with isServer off; rows that leave it at its default are built directly.
  auto local = [&](const char* label, const char* key) {
    rows.push_back(new OptionCheckBox(ctx, QString::fromUtf8(label), QString::fromUtf8(key),
                                      {.isServer = false}));
  };
  if (!incomingOnly) local("Confirm before closing multiple tabs", "enable-confirm-closing-tabs");
  rows.push_back(
      new OptionCheckBox(ctx, QStringLiteral("Adaptive bitrate"), QStringLiteral("enable-abr")));
  if (!outgoingOnly) {
    // The core says whether it can remove the wallpaper; the row waits for it.
    const std::function<void()> rebuildTab = bridge::whileAlive(this, [this] { rebuild(); });
    // The place in the list is taken at once and stays empty if the core cannot remove the
    // wallpaper.
    rows.push_back(common::futureBuilder<bool>(
        ctx.bind().mainSupportRemoveWallpaper(), [&ctx, rebuildTab](bool supported) -> QWidget* {
          if (!supported) return nullptr;
          auto* row = new QWidget;
          auto* line = new QHBoxLayout(row);
          line->setContentsMargins(0, 0, 0, 0);
          line->addWidget(
              new OptionCheckBox(ctx, QStringLiteral("Remove wallpaper during incoming sessions"),
                                 QStringLiteral("allow-remove-wallpaper"),
                                 {.update = [rebuildTab](bool) { rebuildTab(); }}),
              1);
          // The Test button exists only while the option is on. That is why the checkbox rebuilds
          // the tab on each change: the condition is read only here.
          if (bridge::orLog("[Settings] main_get_option_sync", false, [&] {
                return common::mainGetBoolOptionSync(ctx, QStringLiteral("allow-remove-wallpaper"));
              })) {
            auto* ctxp = &ctx;
            // The same 5 goes to the core's test and to the countdown, so both must be changed
            // together.
            auto* test = new CountdownButton(
                ctx, QStringLiteral("Test"),
                [ctxp] { bridge::spawn(ctxp->bind().mainTestWallpaper(5), "main_test_wallpaper"); },
                5, row);
            test->setObjectName(QStringLiteral("settings-wallpaper-test"));
            line->addWidget(test);
          }
          return row;
        }));
  }
  if (!incomingOnly) {
    local("Open connection in new tab", "enable-open-new-connections-in-tabs");
    auto* ctxp = &ctx;
    // This option is read and written through its own functions in place of the checkbox's usual
    // ones, so the box shows the core's answer on texture rendering.
    auto* texture = new OptionCheckBox(
        ctx, QStringLiteral("Use texture rendering"), QStringLiteral("use-texture-render"),
        {.isServer = false,
         .optGetter = [ctxp] { return ctxp->bind().mainGetUseTextureRender(); },
         .optSetter = [ctxp](
                          QString key,
                          bool value) { return setTextureRender(*ctxp, std::move(key), value); }});
    texture->setToolTip(common::translate(ctx, QStringLiteral("texture_render_tip")));
    rows.push_back(texture);
    // A custom client gets no update check row.
    if (!custom) local("Check for software update on startup", "enable-check-update");
    local("Enable UDP hole punching", "enable-udp-punch");
    local("Enable IPv6 P2P connection", "enable-ipv6-punch");
    local("keep-awake-during-outgoing-sessions-label", "keep-awake-during-outgoing-sessions");
  }
  // The core decides whether this row applies; a failed query leaves it out.
  if (bridge::orLog("[Settings] main_show_option", false, [&] {
        return ctx.bind().mainShowOption(QStringLiteral("allow-linux-headless"));
      })) {
    rows.push_back(new OptionCheckBox(ctx, QStringLiteral("Allow linux headless"),
                                      QStringLiteral("allow-linux-headless")));
  }
  return settingsCard(ctx, QStringLiteral("Other"), rows);
}

}  // namespace tellmora::desktop
