// The menu entries' activation order and the toolbar's colour rule.
#include "desktop/widgets/menu_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellmora::desktop {
namespace {

struct Journal {
  std::vector<std::string> steps;
  MenuItemContext ctx() {
    return {[this] { steps.push_back("mousemove"); }, [this] { steps.push_back("close"); }};
  }
};

TEST(MenuItems, ActivationOrderPerKind) {
  Journal j;
  MenuButtonItem disabled{QStringLiteral("x"), nullptr};
  EXPECT_FALSE(disabled.enabled());
  disabled.activate(j.ctx());
  CheckMenuItem disabledCheck{QStringLiteral("c"), true, nullptr};
  disabledCheck.activate(j.ctx(), false);
  RadioMenuItem disabledRadio{QStringLiteral("r"), QStringLiteral("a"), QStringLiteral("b"), nullptr};
  disabledRadio.activate(j.ctx());
  EXPECT_TRUE(j.steps.empty());

  MenuButtonItem button{QStringLiteral("b"), [&] { j.steps.push_back("action"); }};
  button.activate(j.ctx());
  EXPECT_EQ(j.steps, (std::vector<std::string>{"mousemove", "action", "close"}));

  j.steps.clear();
  CheckMenuItem check{QStringLiteral("c"), false, [&](std::optional<bool> v) {
                        j.steps.push_back(v == true ? "action:true" : "action:false");
                      }};
  check.activate(j.ctx(), true);
  EXPECT_EQ(j.steps, (std::vector<std::string>{"mousemove", "action:true", "close"}));

  j.steps.clear();
  RadioMenuItem stays{QStringLiteral("r"), QStringLiteral("a"), QStringLiteral("b"),
                      [&](const QString& v) { j.steps.push_back("action:" + v.toStdString()); }, false};
  stays.activate(j.ctx());
  EXPECT_EQ(j.steps, (std::vector<std::string>{"action:a"}));
  j.steps.clear();
  RadioMenuItem closes = stays;
  closes.closeOnActivate = true;
  closes.activate(j.ctx());
  EXPECT_EQ(j.steps, (std::vector<std::string>{"mousemove", "action:a", "close"}));
  EXPECT_FALSE(closes.selected());
}

TEST(MenuItems, ColourRuleAndIconChoice) {
  struct Row {
    ToolbarButtonKind kind;
    bool on;
    ButtonColors colors;
  };
  const std::vector<Row> rows = {
      {ToolbarButtonKind::state, true, {kMenuAccent, kMenuAccent}},
      {ToolbarButtonKind::state, false, {kMenuInactive, kMenuInactiveHover}},
      {ToolbarButtonKind::submenu, false, {kMenuAccent, kMenuAccent}},
      {ToolbarButtonKind::startRecording, false, {kMenuAccent, kMenuAccent}},
      {ToolbarButtonKind::close, false, {kMenuRedAccent, kMenuRed}},
      {ToolbarButtonKind::stopRecording, false, {kMenuRedAccent, kMenuRed}},
      {ToolbarButtonKind::callWaiting, false, {kMenuRedAccent, kMenuRed}},
  };
  for (const auto& row : rows) EXPECT_EQ(toolbarButtonColors(row.kind, row.on), row.colors);
  EXPECT_EQ(iconSource(true, QStringLiteral("assets/pinned.svg")), IconSource::view);
  EXPECT_EQ(iconSource(false, QStringLiteral("assets/pinned.svg")), IconSource::asset);
  EXPECT_EQ(iconSource(false, QString()), IconSource::none);
}

}  // namespace
}  // namespace tellmora::desktop
