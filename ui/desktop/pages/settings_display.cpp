/*
 * Builds the display tab from the defaults the core holds and writes each change back to it. Radio
 * picks go through write() or writeMachine(), which await the core and then rebuild the whole tab;
 * that is how the edge slider and the custom quality control come and go with the pick they depend
 * on. The slider and trackpad handlers store their value without a rebuild, and the last card
 * leaves reading back to its check boxes. The codec and privacy rows come from JSON texts, and
 * unusable JSON is logged and costs rows, not the tab.
 */
#include "desktop/pages/settings_display.h"

#include "bridge/alive.h"
#include "bridge/or_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/option_rules.h"
#include "common/simple_wrapper.h"
#include "common/translate.h"
#include "common/widgets/setting_widgets.h"
#include "json/reader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace tellmora::desktop {

using bridge::Task;

namespace {
Q_LOGGING_CATEGORY(lcDisplay, "tellmora.settings.display", QtInfoMsg)

QString userDefault(bridge::WindowContext& ctx, const QString& key) {
  // The fallback is an empty text, which the callers handle like an unset option: the number
  // helpers return their own default, and a radio card ticks no row.
  return bridge::orLog("[Settings] main_get_user_default_option", QString(),
                       [&] { return ctx.bind().mainGetUserDefaultOption(key); });
}

// With false as the fallback, a failed check leaves the control usable instead of locking it.
bool fixedOption(bridge::WindowContext& ctx, const QString& key) {
  return bridge::orLog("[Settings] main_is_option_fixed", false,
                       [&] { return common::isOptionFixed(ctx, key); });
}

// Surrounding spaces are accepted, but the rest must be a whole number that fits an int: " 120 "
// gives 120, while "", "1.5" and "99999999999" give the fallback.
int integerOr(const QString& text, int fallback) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : fallback;
}

double numberOr(const QString& text, double fallback) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(value) ? value : fallback;
}

// The stored text of a ticked or unticked default: "Y", else "N" where the
// option must say so (the copy-and-paste default, a custom client), else "".
QString defaultOptionText(bridge::WindowContext& ctx, const QString& key, bool on) {
  if (on) return QStringLiteral("Y");
  // Both "N" and the empty text show as unticked in otherCard(), which compares with "Y"; the
  // difference matters only to what is stored.
  if (key == QLatin1String("enable-file-copy-paste") || common::isCustomClient(ctx))
    return QStringLiteral("N");
  return QString();
}

// The key and value are taken by copy because this is a coroutine: the copies live in its frame,
// so callers may pass temporaries. The context is only referenced and must outlive the write.
Task<void> setUserDefault(bridge::WindowContext& ctx, QString key, QString value) {
  Task<void> write = ctx.bind().mainSetUserDefaultOption(key, value);
  co_await std::move(write);
}

}  // namespace

// The first four rows are offered whatever the text says; h264 and h265 follow only when their
// flag is true. For example, {"h264":true,"h265":false} gives five rows. Rows added before an
// error stay: with "h264":true and "h265":"yes" the h264 row is kept, the bad flag is logged and
// five rows are returned.
std::vector<std::pair<QString, QString>> codecChoices(const QString& hwdecodings) {
  std::vector<std::pair<QString, QString>> rows{{QStringLiteral("auto"), QStringLiteral("Auto")},
                                                {QStringLiteral("vp8"), QStringLiteral("VP8")},
                                                {QStringLiteral("vp9"), QStringLiteral("VP9")},
                                                {QStringLiteral("av1"), QStringLiteral("AV1")}};
  try {
    std::string error;
    const auto parsed = zel::json::parse(hwdecodings.toStdString(), &error);
    if (!parsed) throw std::runtime_error(error);
    if (!parsed->is_object()) throw std::runtime_error("not an object");
    const auto flag = [&](const char* name) {
      const zel::json::Value* v = parsed->find(name);
      // A missing flag means the codec is not supported, which is normal; only a flag of the wrong
      // type counts as an error.
      if (!v) return false;
      if (!v->is_bool()) throw std::runtime_error(std::string(name) + " is not a boolean");
      return v->as_bool();
    };
    if (flag("h264")) rows.emplace_back(QStringLiteral("h264"), QStringLiteral("H264"));
    if (flag("h265")) rows.emplace_back(QStringLiteral("h265"), QStringLiteral("H265"));
  } catch (const std::exception& e) {
    qCWarning(lcDisplay).noquote()
        << QStringLiteral("failed to parse supported hwdecodings, err=") +
               QString::fromUtf8(e.what());
  }
  return rows;
}

// Each inner list is a stored value followed by its label, so [["a","A"],["b","B"]] gives two
// rows. Unlike codecChoices() this is all or nothing: one malformed entry discards the rows
// already read and returns nullopt, while a valid empty list returns an empty vector.
std::optional<std::vector<std::pair<QString, QString>>> privacyModeChoices(const QString& impls) {
  try {
    std::string error;
    const auto parsed = zel::json::parse(impls.toStdString(), &error);
    if (!parsed) throw std::runtime_error(error);
    if (!parsed->is_array()) throw std::runtime_error("not a list");
    std::vector<std::pair<QString, QString>> rows;
    for (const auto& pair : parsed->as_array()) {
      // The size is tested before the elements are indexed, so this order must stay. Elements
      // after the second are ignored.
      if (!pair.is_array() || pair.as_array().size() < 2 || !pair.as_array()[0].is_string() ||
          !pair.as_array()[1].is_string()) {
        throw std::runtime_error("not a pair of texts");
      }
      rows.emplace_back(QString::fromStdString(pair.as_array()[0].as_string()),
                        QString::fromStdString(pair.as_array()[1].as_string()));
    }
    return rows;
  } catch (const std::exception& e) {
    qCWarning(lcDisplay).noquote()
        << QStringLiteral("failed to parse supported privacy mode impls, err=") +
               QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

DisplayTab::DisplayTab(bridge::WindowContext& ctx, QWidget* parent) : SettingsTabView(ctx, parent) {
  setObjectName(QStringLiteral("settings-display"));
  // The first build has to start here and not in the base constructor: build() is pure virtual
  // there, and calls reach this class's version only once the base is constructed.
  rebuild();
}

// Stores a user default for the radio cards. The rebuild follows a refused write as well as an
// accepted one, so the ticked row comes from the core again and not from the tap.
Task<void> DisplayTab::write(QString key, QString value) {
  bridge::WindowContext& ctx = ctx_;
  std::exception_ptr failure;
  try {
    Task<void> done = bridge::alive(this, setUserDefault(ctx, key, value));
    co_await std::move(done);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reportOptionWriteFailure(ctx, key, failure);
  rebuild();
}

// Same sequence as write(), but into the option store that privacyCard() reads with
// mainGetOptionSync. Sending that key through write() would change a value the card never looks
// at.
Task<void> DisplayTab::writeMachine(QString key, QString value) {
  bridge::WindowContext& ctx = ctx_;
  std::exception_ptr failure;
  try {
    Task<void> done = bridge::alive(this, ctx.bind().mainSetOption(key, value));
    co_await std::move(done);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reportOptionWriteFailure(ctx, key, failure);
  rebuild();
}

QWidget* DisplayTab::radioCard(const QString& title, const QString& key,
                               const std::vector<std::pair<QString, QString>>& rows,
                               std::vector<QWidget*> below) {
  const QString current = userDefault(ctx_, key);
  // Left empty for a fixed option, which is what makes SettingsRadio draw its rows inactive and
  // greyed.
  std::function<void(const QString&)> onChanged;
  if (!fixedOption(ctx_, key)) {
    onChanged = [this, key](const QString& value) {
      bridge::spawn(write(key, value), "display default");
    };
  }
  std::vector<QWidget*> children;
  for (const auto& [value, label] : rows)
    children.push_back(new SettingsRadio(ctx_, value, current, label, onChanged));
  // The extra controls come after the radios, so they sit under the last row, which is the choice
  // they belong to in both cards that pass any.
  for (QWidget* w : below) children.push_back(w);
  return settingsCard(ctx_, title, children);
}

void DisplayTab::build(QVBoxLayout* column) {
  bridge::WindowContext& ctx = ctx_;
  column->addWidget(radioCard(QStringLiteral("Default View Style"), QStringLiteral("view_style"),
                              {{QStringLiteral("original"), QStringLiteral("Scale original")},
                               {QStringLiteral("adaptive"), QStringLiteral("Scale adaptive")}}));

  std::vector<QWidget*> edge;
  // Decided from the stored value at build time. Picking another scroll style shows or removes
  // this row because write() rebuilds the tab.
  if (userDefault(ctx, QStringLiteral("scroll_style")) == QLatin1String("scrolledge")) {
    const QString key = QStringLiteral("edge-scroll-edge-thickness");
    // Rounded first, then held to the slider's range so that the label and the slider agree: an
    // unset value gives 100, "72.6" gives 73 and "200" gives 150.
    const int thickness =
        std::clamp(static_cast<int>(std::lround(numberOr(userDefault(ctx, key), 100))), 20, 150);
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(10, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, row);
    slider->setObjectName(QStringLiteral("edge-thickness-slider"));
    slider->setRange(20, 150);
    // Set before valueChanged is connected below; the other way round, placing the stored value
    // could itself cause a write.
    slider->setValue(thickness);
    slider->setEnabled(!fixedOption(ctx, key));
    auto* shown = new QLabel(QString::number(thickness) + QStringLiteral("px"), row);
    line->addWidget(slider, 1);
    line->addWidget(shown);
    auto* ctxp = &ctx;
    // Stored on each change; the slider itself shows the value, so the tab
    // is not built again under the user's drag.
    QObject::connect(slider, &QSlider::valueChanged, shown, [ctxp, key, shown](int value) {
      shown->setText(QString::number(value) + QStringLiteral("px"));
      bridge::spawn(setUserDefault(*ctxp, key, QString::number(value)), "edge thickness");
    });
    edge.push_back(row);
  }
  column->addWidget(radioCard(QStringLiteral("Default Scroll Style"),
                              QStringLiteral("scroll_style"),
                              {{QStringLiteral("scrollauto"), QStringLiteral("ScrollAuto")},
                               {QStringLiteral("scrollbar"), QStringLiteral("Scrollbar")},
                               {QStringLiteral("scrolledge"), QStringLiteral("ScrollEdge")}},
                              edge));

  std::vector<QWidget*> custom;
  // Like the edge slider, this control exists only while its radio choice is the stored one.
  if (userDefault(ctx, QStringLiteral("image_quality")) == QLatin1String("custom")) {
    custom.push_back(indented(common::customImageQualitySetting(ctx), 10, true));
  }
  column->addWidget(radioCard(QStringLiteral("Default Image Quality"),
                              QStringLiteral("image_quality"),
                              {{QStringLiteral("best"), QStringLiteral("Good image quality")},
                               {QStringLiteral("balanced"), QStringLiteral("Balanced")},
                               {QStringLiteral("low"), QStringLiteral("Optimize reaction time")},
                               {QStringLiteral("custom"), QStringLiteral("Custom")}},
                              custom));

  const QString hw = bridge::orLog("[Settings] main_supported_hwdecodings", QString(),
                                   [&] { return ctx.bind().mainSupportedHwdecodings(); });
  column->addWidget(radioCard(QStringLiteral("Default Codec"), QStringLiteral("codec-preference"),
                              codecChoices(hw)));

  // An unset or unreadable speed starts at 100. The wrapper is shared with the widget, so the
  // value outlives this function.
  auto speed = std::make_shared<common::SimpleWrapper<int>>(
      integerOr(userDefault(ctx, QStringLiteral("trackpad-speed")), 100));
  auto* ctxp = &ctx;
  auto* trackpad = new common::TrackpadSpeedWidget(ctx, speed, [ctxp](int value) {
    bridge::spawn(setUserDefault(*ctxp, QStringLiteral("trackpad-speed"), QString::number(value)),
                  "trackpad speed");
  });
  column->addWidget(
      settingsCard(ctx, QStringLiteral("Default trackpad speed"), {indented(trackpad, 10, true)}));

  // A null card means there is no privacy mode to choose between, and it must not reach the
  // layout.
  if (QWidget* privacy = privacyCard()) column->addWidget(privacy);
  column->addWidget(otherCard());
}

QWidget* DisplayTab::privacyCard() {
  bridge::WindowContext& ctx = ctx_;
  const QString impls = bridge::orLog("[Settings] main_supported_privacy_mode_impls", QString(),
                                      [&] { return ctx.bind().mainSupportedPrivacyModeImpls(); });
  const auto choices = privacyModeChoices(impls);
  // With fewer than two entries there is nothing to choose. The null test has to come first
  // because the size is read through the optional.
  if (!choices || choices->size() < 2) return nullptr;
  const QString key = QStringLiteral("privacy-mode-impl-key");
  QString current = bridge::orLog("[Settings] main_get_option_sync", QString(),
                                  [&] { return ctx.bind().mainGetOptionSync(key); });
  // An empty option means no choice has been stored. The core's default is then shown as ticked
  // but not written, so it remains a default until the user picks a row.
  if (current.isEmpty()) {
    current = bridge::orLog("[Settings] main_default_privacy_mode_impl", QString(),
                            [&] { return ctx.bind().mainDefaultPrivacyModeImpl(); });
  }
  std::vector<QWidget*> rows;
  for (const auto& [value, label] : *choices) {
    // The handler copies the key because it runs long after this function has returned.
    rows.push_back(
        new SettingsRadio(ctx, value, current, label, [this, key](const QString& chosen) {
          bridge::spawn(writeMachine(key, chosen), "privacy mode");
        }));
  }
  return settingsCard(ctx, QStringLiteral("Privacy mode"), rows);
}

QWidget* DisplayTab::otherCard() {
  bridge::WindowContext& ctx = ctx_;
  auto* ctxp = &ctx;
  std::vector<QWidget*> rows;
  for (const auto& [label, key] : common::otherDefaultSettings()) {
    rows.push_back(new OptionCheckBox(
        ctx, label, key,
        {.optGetter = [ctxp, key = key] { return userDefault(*ctxp, key) == QLatin1String("Y"); },
         .optSetter =
             [ctxp](QString k, bool on) {
               // Worked out in its own statement because the next line moves k away; within one
               // call the move could happen before the key is compared. The lambda only hands on
               // the task, whose frame owns the key and text, so nothing depends on the lambda's
               // arguments after it returns.
               const QString text = defaultOptionText(*ctxp, k, on);
               return setUserDefault(*ctxp, std::move(k), text);
             }}));
  }
  return settingsCard(ctx, QStringLiteral("Other Default Options"), rows);
}

}  // namespace tellmora::desktop
