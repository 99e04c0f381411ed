/*
 * Works out what was typed by comparing the input field's previous text with its new text, and
 * sends the result to the window's global session. The handler first remembers the new text, then
 * carries out the resulting actions in order. A reset puts the filler back into both the
 * remembered text and the view, so that the next change is measured from a known start. Without a
 * global session keys and text are dropped, but the remembered text still moves on and a reset
 * still runs.
 */
#include "mobile/pages/remote_page.h"

#include "bridge/bridge_log.h"
#include "bridge/core_errors.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "models/input_model.h"
#include "models/model.h"

#include <QStringList>

#include <exception>
#include <utility>

namespace tellmora::mobile {

using Kind = SoftKeyboardAction::Kind;

// The filler gives Backspace something to delete: without it, an empty field would not change and
// the key press would go unnoticed.
const QString& softKeyboardInitText() {
  static const QString text(1024, QLatin1Char('1'));
  return text;
}

namespace {

SoftKeyboardAction keyFor(const QString& character) {
  if (character == QLatin1String("\n")) return {Kind::key, QStringLiteral("VK_RETURN")};
  if (character == QLatin1String(" ")) return {Kind::key, QStringLiteral("VK_SPACE")};
  return {Kind::key, character};
}

// Pairs an editor inserts together (the caret between them): after these the
// field starts again from the filler.
bool isBracketPair(const QString& added) {
  static const QStringList pairs = {QStringLiteral("\"\""),         QStringLiteral("()"),
                                    QStringLiteral("[]"),           QStringLiteral("<>"),
                                    QStringLiteral("{}"),           QStringLiteral("\u201D\u201C"),
                                    QStringLiteral("\u300A\u300B"), QStringLiteral("\uFF08\uFF09"),
                                    QStringLiteral("\u3010\u3011")};
  return pairs.contains(added);
}

}  // namespace

// Apart from the filler check, the lengths decide. Equal lengths send nothing, and a shorter text
// sends one VK_BACK however many characters went, as from filler + "abc" back to the filler.
std::vector<SoftKeyboardAction> translateSoftKeyboardInput(const QString& oldText,
                                                           const QString& newText) {
  QString old = oldText;
  // When "x" replaces the whole filler, lengths 1024 and 1 would read as a deletion; with the old
  // text cleared, "x" is sent as a key.
  if (!old.isEmpty() && !newText.isEmpty() && old.startsWith(QLatin1Char('1')) &&
      !newText.startsWith(QLatin1Char('1'))) {
    old.clear();  // the filler was replaced: all of the new text is added
  }
  if (newText.size() == old.size()) return {};
  if (newText.size() < old.size()) return {{Kind::key, QStringLiteral("VK_BACK")}};
  const QString added = newText.mid(old.size());
  if (added.size() == 1) return {keyFor(added)};
  // With no old text left, even a bracket pair is plain text and causes no reset.
  if (old.isEmpty() || added.size() != 2) return {{Kind::text, added}};
  if (isBracketPair(added)) return {{Kind::text, added}, {Kind::reset, QString()}};
  return {{Kind::text, added}};
}

SoftKeyboardInput::SoftKeyboardInput(bridge::WindowContext& window, QObject* parent)
    : QObject(parent), window_(window), softKeyboardText_(softKeyboardInitText()) {}

void SoftKeyboardInput::handleSoftKeyboardInput(const QString& newText) {
  // Stored before the actions run, because a reset among them writes the filler here and must have
  // the last word.
  const QString old = std::exchange(softKeyboardText_, newText);
  const auto hub = models::globalFFI(window_);
  for (const auto& action : translateSoftKeyboardInput(old, newText)) {
    switch (action.kind) {
      case Kind::key:
        if (hub) hub->inputModel->inputKey(action.value);
        break;
      case Kind::text:
        if (!hub) break;
        // A failure thrown by the call is logged here, so a reset that follows the text in the
        // same list still runs.
        try {
          bridge::spawn(window_.bind().sessionInputString(hub->sessionId(), action.value),
                        "input string");
        } catch (...) {
          qCWarning(bridge::lcBridge).noquote()
              << QStringLiteral("session_input_string failed: ") +
                     bridge::describe_error(std::current_exception());
        }
        break;
      case Kind::reset:
        openKeyboard();
        break;
    }
  }
}

void SoftKeyboardInput::inputChar(const QString& character) {
  // Sends one key directly and leaves the remembered field text as it is.
  if (const auto hub = models::globalFFI(window_))
    hub->inputModel->inputKey(keyFor(character).value);
}

void SoftKeyboardInput::openKeyboard() {
  // The platform's hook for the on-screen keyboard does nothing here.
  softKeyboardText_ = softKeyboardInitText();
  // The remembered text is set first: if the view reports this change back, old and new are equal
  // and nothing is sent.
  if (setFieldText) setFieldText(softKeyboardText_);
  editShown_ = false;
  // The field counts as shown again after 30 ms and is asked to take the focus after 60 ms.
  softKeyboardTimer_ = window_.clock().singleShot(kStepMs, this, [this] {
    editShown_ = true;
    softKeyboardTimer_ = window_.clock().singleShot(kStepMs, this, [this] {
      // No system overlays to switch on this platform.
      if (focusField) focusField();
    });
  });
}

}  // namespace tellmora::mobile
