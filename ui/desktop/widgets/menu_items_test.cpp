// The menu entries' activation order, the toolbar's colour rule and its
// light and dark look.
#include "desktop/widgets/menu_items.h"

#include "common/theme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellmora::desktop {
namespace {

// The colours every check below expects, written out.
constexpr QRgb kAccent = 0xFFF64908;
// A literal, so a changed theme constant fails the checks. kMenuRed and the greys come from
// menu_items.h instead, so for those the checks prove which constant is chosen, not its value.
constexpr QRgb kMenuRedAccent = 0xFFF44336;

// Records the order in which callbacks run. The functions from ctx() capture this journal by
// pointer, so it must outlive them and stay where it is.
struct Journal {
  std::vector<std::string> steps;
  MenuItemContext ctx() {
    return {[this] { steps.push_back("mousemove"); }, [this] { steps.push_back("close"); }};
  }
};

TEST(MenuItems, ActivationOrderPerKind) {
  Journal j;
  // The three disabled entries share one journal, so the single emptiness check below covers the
  // refresh and the close of every kind.
  MenuButtonItem disabled{QStringLiteral("x"), nullptr};
  EXPECT_FALSE(disabled.enabled());
  disabled.activate(j.ctx());
  CheckMenuItem disabledCheck{QStringLiteral("c"), true, nullptr};
  disabledCheck.activate(j.ctx(), false);
  RadioMenuItem disabledRadio{QStringLiteral("r"), QStringLiteral("a"), QStringLiteral("b"),
                              nullptr};
  disabledRadio.activate(j.ctx());
  EXPECT_TRUE(j.steps.empty());

  MenuButtonItem button{QStringLiteral("b"), [&] { j.steps.push_back("action"); }};
  button.activate(j.ctx());
  EXPECT_EQ(j.steps, (std::vector<std::string>{"mousemove", "action", "close"}));

  j.steps.clear();
  // The stored value is false and the click passes true, so the logged step shows that the
  // callback gets the new value and not the stored one.
  CheckMenuItem check{QStringLiteral("c"), false, [&](std::optional<bool> v) {
                        // An optional equals true only when it holds true; both false and no value
                        // would log "action:false".
                        j.steps.push_back(v == true ? "action:true" : "action:false");
                      }};
  check.activate(j.ctx(), true);
  EXPECT_EQ(j.steps, (std::vector<std::string>{"mousemove", "action:true", "close"}));

  j.steps.clear();
  // The last argument is closeOnActivate. With it false, neither the pointer refresh nor the close
  // may appear around the action.
  RadioMenuItem stays{QStringLiteral("r"), QStringLiteral("a"), QStringLiteral("b"),
                      [&](const QString& v) { j.steps.push_back("action:" + v.toStdString()); },
                      false};
  stays.activate(j.ctx());
  EXPECT_EQ(j.steps, (std::vector<std::string>{"action:a"}));
  j.steps.clear();
  // The copied callback still refers to the same journal, so its steps are checked there too.
  RadioMenuItem closes = stays;
  closes.closeOnActivate = true;
  closes.activate(j.ctx());
  EXPECT_EQ(j.steps, (std::vector<std::string>{"mousemove", "action:a", "close"}));
  // Activation reports "a" through the callback but leaves groupValue at "b"; selecting the radio
  // is up to whoever handles the callback.
  EXPECT_FALSE(closes.selected());
}

TEST(MenuItems, ATrailingIconRunsItsOwnActionNotTheEntrys) {
  Journal j;
  // This entry has an action but no trailing callback, so a press on the trailing icon must not
  // fall back to the action.
  MenuButtonItem plain{QStringLiteral("Transfer file"), [&] { j.steps.push_back("action"); }};
  plain.activateTrailing(j.ctx());
  EXPECT_TRUE(j.steps.empty());  // nothing to press

  MenuButtonItem password{QStringLiteral("OS Password"), [&] { j.steps.push_back("action"); }};
  password.trailing = [&] { j.steps.push_back("edit"); };
  // The journal must hold "edit" and no "action", between the usual refresh and close.
  password.activateTrailing(j.ctx());
  EXPECT_EQ(j.steps, (std::vector<std::string>{"mousemove", "edit", "close"}));
  EXPECT_EQ(password.trailingIcon, QStringLiteral("edit"));
}

TEST(MenuItems, ColourRuleAndIconChoice) {
  struct Row {
    ToolbarButtonKind kind;
    bool on;
    ButtonColors colors;
  };
  // The state kind appears with `on` both true and false because it is the one kind that depends
  // on it. The others are listed once, with false.
  const std::vector<Row> rows = {
      {ToolbarButtonKind::state, true, {kAccent, kAccent}},
      {ToolbarButtonKind::state, false, {kMenuInactive, kMenuInactiveHover}},
      {ToolbarButtonKind::submenu, false, {kAccent, kAccent}},
      {ToolbarButtonKind::startRecording, false, {kAccent, kAccent}},
      {ToolbarButtonKind::close, false, {kMenuRedAccent, kMenuRed}},
      {ToolbarButtonKind::stopRecording, false, {kMenuRedAccent, kMenuRed}},
      {ToolbarButtonKind::callWaiting, false, {kMenuRedAccent, kMenuRed}},
  };
  for (const auto& row : rows) EXPECT_EQ(toolbarButtonColors(row.kind, row.on), row.colors);
  EXPECT_EQ(iconSource(true, QStringLiteral("assets/pinned.svg")), IconSource::view);
  EXPECT_EQ(iconSource(false, QStringLiteral("assets/pinned.svg")), IconSource::asset);
  // With neither a view nor a path there is nothing to show.
  EXPECT_EQ(iconSource(false, QString()), IconSource::none);
}

TEST(MenuItems, ToolbarThemeFollowsLightAndDark) {
  const ToolbarTheme light = ToolbarTheme::of(makeLightTheme());
  const ToolbarTheme dark = ToolbarTheme::of(makeDarkTheme());
  struct Row {
    // A reference, so light and dark above must outlive the rows.
    const ToolbarTheme& theme;
    QRgb panel;
    QColor border;
    QColor divider;
    QRgb grip;
    bool dark;
  };
  // Panel and grip are compared as packed ARGB values, border and divider as QColor. Both
  // comparisons include alpha, so a border that is black with alpha 66 does not match opaque
  // black.
  const std::vector<Row> rows = {
      {light, 0xFFFFFFFF, QColor(0, 0, 0, 66), QColor(0, 0, 0, 97), 0xFF424242, false},
      {dark, 0xFF121212, QColor(255, 255, 255, 61), QColor(255, 255, 255, 97), 0xFF9E9E9E, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.theme.menuBarBackground.rgba(), row.panel);
    EXPECT_EQ(row.theme.border, row.border);
    EXPECT_EQ(row.theme.divider, row.divider);
    EXPECT_EQ(row.theme.dragIndicator.rgba(), row.grip);
    EXPECT_EQ(row.theme.dark, row.dark);
    // The button colours are the same in both.
    EXPECT_EQ(row.theme.colors(ToolbarButtonKind::state, false),
              (ButtonColors{kMenuInactive, kMenuInactiveHover}));
    EXPECT_EQ(row.theme.colors(ToolbarButtonKind::state, true), (ButtonColors{kAccent, kAccent}));
    EXPECT_EQ(row.theme.colors(ToolbarButtonKind::close), (ButtonColors{kMenuRedAccent, kMenuRed}));
    EXPECT_EQ(row.theme.menuCornerRadius, 7);
    EXPECT_EQ(row.theme.entryMinimumSize, QSize(64, 32));
  }
  // Entry text readable on each panel.
  EXPECT_LT(light.text.lightness(), 128);
  // Lightness runs from 0 to 255, so 128 splits it in half: dark text on the light panel, light
  // text on the dark one.
  EXPECT_GT(dark.text.lightness(), 128);
}

}  // namespace
}  // namespace tellmora::desktop
