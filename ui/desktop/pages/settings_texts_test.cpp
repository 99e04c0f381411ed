// Every text the settings tabs show comes through the core's translate: a
// key without an English text would show as the raw key.
#include "desktop/pages/settings_about.h"
#include "desktop/pages/settings_display.h"
#include "desktop/pages/settings_general.h"
#include "desktop/pages/settings_network.h"
#include "desktop/pages/settings_safety.h"
#include "desktop/pages/testing/settings_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include <functional>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpUntil;

// A translation key: one word joined by "-" or "_", no blank.
bool looksLikeKey(const QString& text) {
  // The pattern needs a joiner between two alphanumeric runs: "id_server" matches, while
  // "Security", "Use IP" and an empty text do not. Plain hyphenated words such as "Wi-Fi" match as
  // well.
  static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9]+([-_][A-Za-z0-9]+)+$"));
  return key.match(text.trimmed()).hasMatch();
}

QStringList rawKeysUnder(QWidget* root) {
  QStringList texts;
  // The search is recursive but leaves out root itself, so a tooltip set on the tab widget is not
  // read.
  for (auto* w : root->findChildren<QWidget*>()) {
    texts << w->toolTip();
    if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
    if (auto* field = qobject_cast<QLineEdit*>(w)) texts << field->placeholderText();
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // Reads the whole list, since a closed drop-down shows just its current item and a raw key
      // could sit in another one.
      for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    }
  }
  QStringList keys;
  for (const auto& text : texts) {
    // A key used by several widgets is listed once, in the order found.
    if (looksLikeKey(text) && !keys.contains(text)) keys << text;
  }
  return keys;
}

class SettingsTextsTest : public testing::SettingsTest {};

TEST_F(SettingsTextsTest, NoTabShowsARawTranslationKey) {
  struct Row {
    const char* tab;
    bool installed;
    std::function<QWidget*(bridge::WindowContext&)> make;
  };
  const std::vector<Row> rows = {
      {"General", false, [](bridge::WindowContext& c) { return new GeneralTab(c); }},
      {"Security", false, [](bridge::WindowContext& c) { return new SafetyTab(c); }},
      {"Security (installed)", true, [](bridge::WindowContext& c) { return new SafetyTab(c); }},
      {"Network", false, [](bridge::WindowContext& c) { return new NetworkTab(c); }},
      {"Display", false, [](bridge::WindowContext& c) { return new DisplayTab(c); }},
      {"About", false, [](bridge::WindowContext& c) { return new AboutTab(c); }},
  };
  for (const auto& row : rows) {
    // The system state has to be in place before start() and before the tab is built from it.
    standin::LocalSystem local;
    local.installed = row.installed;
    standin::setLocalSystem(local);
    start();
    auto* tab = host(row.make(ctx()));
    // The condition never holds, so the pump runs to its limit instead of ending early.
    pumpUntil([] { return false; }, 30);  // the asynchronous rows arrive
    // Comparing the joined list with an empty string makes a failure print the keys themselves,
    // and the remaining rows still run.
    EXPECT_EQ(rawKeysUnder(tab).join(QStringLiteral(", ")).toStdString(), "") << row.tab;
  }
}

}  // namespace
}  // namespace tellmora::desktop
