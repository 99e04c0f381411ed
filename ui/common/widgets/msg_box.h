// The generic message box and its parts: the body with its type icon and
// link-aware text, the standard dialog button and the reconnect count-down.
//
// Loop thread of the window only. Message texts may come from a peer: they
// are always shown as text, never read as markup.
#pragma once

#include "bridge/clock.h"

#include <QFont>
#include <QIcon>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace tellmora::bridge {
class WindowContext;
}
namespace tellmora::models {
class OverlayDialogManager;
}

namespace tellmora::common {

using ReconnectAction = std::function<void(models::OverlayDialogManager& dialogManager,
                                           const QString& sessionId, bool forceRelay)>;

struct MsgBoxOptions {
  std::optional<bool> hasCancel = std::nullopt;
  ReconnectAction reconnect = nullptr;
  std::optional<int> reconnectTimeout = std::nullopt;  // seconds
};

// Replaces every open dialog of the manager with a box of the type's buttons
// and icon, tagged "<session>-<type>-<title>-<text>-<link>". "OK" (and Enter,
// only where "OK" is) closes the dialogs and, unless the type contains
// "custom" or the window is a port-forward window, the current connection
// (the window's closeConnection action without an id).
void msgBox(const QString& sessionId, const QString& type, const QString& title,
            const QString& text, const QString& link, models::OverlayDialogManager& dialogManager,
            MsgBoxOptions options = {});

// A box with a translated title, the given content and buttons; the open
// dialogs stay.
void msgBoxCommon(models::OverlayDialogManager& dialogManager, const QString& title,
                  QWidget* content, std::vector<QWidget*> buttons);

// The type's icon, title (translated, 21 px) and text (translated by the
// body's own rule, then laid out by createDialogContent).
QWidget* msgboxContent(bridge::WindowContext& window, const QString& type, const QString& title,
                       const QString& text);

// The text as selectable 15 px text; web links underlined and clickable, a
// click opening the link without its trailing punctuation.
QLabel* createDialogContent(bridge::WindowContext& window, const QString& text);

// The type's icon at 50 px in the type's colour; null for a type without one.
QWidget* msgboxIconView(const QString& type);

struct DialogButtonOptions {
  QIcon icon = {};
  QString buttonStyle = {};  // style sheet merged over the base
  bool isOutline = false;
  std::optional<QFont> style = std::nullopt;  // the label's font
};
// A filled (or outlined) button with the translated label; disabled without
// an action.
QPushButton* dialogButton(bridge::WindowContext& window, const QString& label,
                          std::function<void()> action, DialogButtonOptions options = {});

// The reconnect button of a message box: "<label> (<n>s)", counting down once
// a second on the window's clock to 0, where it stays. Pressing it runs the
// action (the count goes on); without an action it is disabled.
class ReconnectCountdownButton : public QPushButton {
  Q_OBJECT

 public:
  ReconnectCountdownButton(bridge::WindowContext& window, const QString& labelKey,
                           std::function<void()> action, int seconds, QWidget* parent = nullptr);
  int secondsLeft() const { return seconds_; }
  void setAction(std::function<void()> action);
  // Takes the action away (the button turns disabled).
  void dropAction();

 private:
  void render();

  QString label_;
  std::function<void()> action_;
  int seconds_;
  bridge::TimerHandle timer_;
};

}  // namespace tellmora::common
