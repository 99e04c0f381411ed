/*
 * Turns typed characters into a search text and tells a list whether to search anew or move to the
 * next match. The listener widget filters key presses, passes the text on to a buffer it holds by
 * reference, and calls one of two callbacks with the whole text, so the buffer must outlive the
 * widget.
 */
#include "desktop/widgets/list_search_action_listener.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace tellmora::desktop {

QString listSearchActionText(ListSearchAction action) {
  switch (action) {
    case ListSearchAction::search:
      return QStringLiteral("ListSearchAction.search");
    case ListSearchAction::next:
      return QStringLiteral("ListSearchAction.next");
  }
  return {};
}

ListSearchAction TimeoutStringBuffer::input(const QString& character) {
  const QString k = character.toLower();
  const qint64 now = clock_.nowMs();
  ListSearchAction action = ListSearchAction::search;
  // Typed quickly, "a", "a" asks for the next match of "a", but "a", "b", "b" searches for "abb",
  // since "b" differs from the whole text "ab".
  if (now - last_ > kTimeoutMs) {
    buffer_ = k;
  } else if (k != buffer_) {
    buffer_ += k;
  } else {
    action = ListSearchAction::next;
  }
  // A repeat counts too, so each character handed in restarts the 1.5 s.
  last_ = now;
  return action;
}

ListSearchActionListener::ListSearchActionListener(TimeoutStringBuffer& buffer, QWidget* child,
                                                   Callback onNext, Callback onSearch,
                                                   QWidget* parent)
    : QWidget(parent), buffer_(buffer), onNext_(std::move(onNext)), onSearch_(std::move(onSearch)) {
  setObjectName(QStringLiteral("ListSearchActionListener"));
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void ListSearchActionListener::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  // Only keys that carry a printable character (not Tab, Enter or controls).
  if (text.isEmpty() || !text.at(0).isPrint() ||
      (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
    QWidget::keyPressEvent(event);
    return;
  }
  const ListSearchAction action = buffer_.input(text);
  const QString& searched = buffer_.buffer();
  if (action == ListSearchAction::next) {
    if (onNext_) onNext_(searched);
  } else if (onSearch_) {
    onSearch_(searched);
  }
  event->accept();
}

void ListSearchActionListener::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first showing takes the focus; later ones leave it where it is.
  if (focused_) return;
  focused_ = true;
  setFocus(Qt::OtherFocusReason);
}

}  // namespace tellmora::desktop
