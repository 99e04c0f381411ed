/*
 * Builds the file questions as widgets inside builder callbacks given to the dialog manager, and
 * hands the answers back as tasks. In each dialog the buttons close the scope with a value, which
 * completes the task. The deletion and overwrite questions go through coroutines that await this
 * value, join it with a "for all" flag shared with the checkbox, and turn an exception into no
 * answer. The rename question returns the manager's task directly and closes with a name only once
 * the caller's check accepts it. Loading, dismissal, error boxes and toasts are passed straight
 * on.
 */
#include "desktop/widgets/file_dialogs.h"

#include "bridge/window_context.h"
#include "common/msgbox_rules.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/outside_text.h"
#include "common/widgets/toast.h"
#include "models/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace tellmora::desktop {
namespace {

using models::RemoveAnswer;

QString tr(bridge::WindowContext& ctx, const char* key) {
  return common::translate(ctx, QString::fromUtf8(key));
}

// The label takes all the stretch, so the icon keeps its fixed size at the row's start. The row is
// made without a parent; the caller has to put it into a dialog.
QWidget* warningTitle(const QString& title) {
  auto* titleRow = new QWidget;
  auto* row = new QHBoxLayout(titleRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new FileWarningIcon);
  auto* titleLabel = new QLabel;
  titleLabel->setObjectName(QStringLiteral("FileDialogTitle"));
  common::setOutsideText(titleLabel, title);
  row->addWidget(titleLabel, 1);
  return titleRow;
}

QLabel* weighted(const QString& text, QFont::Weight weight, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  QFont font = label->font();
  font.setWeight(weight);
  label->setFont(font);
  return label;
}

// The strings are taken by value because a coroutine keeps its parameters across the await, when a
// caller's own strings may be gone. The manager is only a reference and must outlive the task.
bridge::Task<RemoveAnswer> askRemove(models::OverlayDialogManager& manager, QString title,
                                     QString content, bool showCheckbox) {
  bridge::WindowContext& ctx = manager.window();
  // Shared by the checkbox's handler and this coroutine, so the choice can still be read after the
  // dialog and its widgets are gone. It stays false when no checkbox is shown.
  auto forAll = std::make_shared<bool>(false);
  bridge::Task<std::optional<bool>> shown =
      manager.show<bool>([&ctx, title, content, showCheckbox,
                          forAll](const models::DialogScope<bool>& scope) -> QWidget* {
        QWidget* titleRow = warningTitle(title);
        auto* body = new QWidget;
        body->setFixedWidth(400);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel;
        common::setOutsideText(text, content);  // names the files
        column->addWidget(text);
        auto* warning = new QLabel(tr(ctx, "This is irreversible!"));
        warning->setObjectName(QStringLiteral("FileDialogIrreversible"));
        QFont bold = warning->font();
        bold.setBold(true);
        warning->setFont(bold);
        // QColor's name() gives the #rrggbb form, without alpha, which a style sheet accepts.
        warning->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(kStatusRedColor).name()));
        column->addWidget(warning);
        if (showCheckbox) {
          auto* box = new QCheckBox(tr(ctx, "Do this for all conflicts"));
          QObject::connect(box, &QCheckBox::toggled, box, [forAll](bool on) { *forAll = on; });
          column->addWidget(box);
        }
        // Cancel closes with false, an actual answer, which the caller can tell from the empty
        // optional of a dialog that gave none.
        std::vector<QWidget*> actions = {
            common::dialogButton(ctx, QStringLiteral("Cancel"), [scope] { scope.close(false); },
                                 {.isOutline = true}),
            common::dialogButton(ctx, QStringLiteral("OK"), [scope] { scope.close(true); }),
        };
        return new common::CustomAlertDialog(
            ctx,
            common::AlertDialogFields{
                .title = titleRow, .content = body, .actions = actions, .contentMaxWidth = 400});
      });
  std::optional<bool> ok;
  try {
    ok = co_await std::move(shown);
  } catch (...) {
    // A failed dialog counts as unanswered, so callers get a RemoveAnswer and no exception from
    // the await. The checkbox's state is still passed on with it.
    ok = std::nullopt;
  }
  co_return RemoveAnswer{.ok = ok, .forAll = *forAll};
}

// Answers: 1 OK, 0 Skip, -1 Cancel (closed otherwise: skipped).
bridge::Task<models::OverwriteAnswer> askOverwrite(models::OverlayDialogManager& manager,
                                                   QString title, QString path,
                                                   bool showIdenticalTip) {
  bridge::WindowContext& ctx = manager.window();
  auto forAll = std::make_shared<bool>(false);
  // An int rather than a bool, because three buttons need three distinct values while the dialog
  // is open; they are folded into an optional bool at the end.
  bridge::Task<std::optional<int>> shown =
      manager.show<int>([&ctx, title, path, showIdenticalTip,
                         forAll](const models::DialogScope<int>& scope) -> QWidget* {
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("OverwriteBody"));
        body->setFixedWidth(400);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(weighted(tr(ctx, "This file exists, skip or overwrite this file?"),
                                   QFont::Bold, "OverwriteQuestion"));
        auto* file = new QLabel;
        file->setObjectName(QStringLiteral("OverwritePath"));
        common::setOutsideText(file, path);
        column->addWidget(file);
        if (showIdenticalTip)
          column->addWidget(
              weighted(tr(ctx, "identical_file_tip"), QFont::Medium, "OverwriteIdenticalTip"));
        auto* box = new QCheckBox(tr(ctx, "Do this for all conflicts"));
        box->setObjectName(QStringLiteral("OverwriteForAll"));
        // With the box as context the connection ends with the box, while the captured pointer
        // keeps the flag itself alive.
        QObject::connect(box, &QCheckBox::toggled, box, [forAll](bool on) { *forAll = on; });
        column->addWidget(box);
        std::vector<QWidget*> actions = {
            common::dialogButton(ctx, QStringLiteral("Cancel"), [scope] { scope.close(-1); },
                                 {.isOutline = true}),
            common::dialogButton(ctx, QStringLiteral("Skip"), [scope] { scope.close(0); },
                                 {.isOutline = true}),
            common::dialogButton(ctx, QStringLiteral("OK"), [scope] { scope.close(1); }),
        };
        return new common::CustomAlertDialog(ctx,
                                             common::AlertDialogFields{.title = warningTitle(title),
                                                                       .content = body,
                                                                       .actions = actions,
                                                                       .contentMaxWidth = 400});
      });
  std::optional<int> picked;
  try {
    picked = co_await std::move(shown);
  } catch (...) {
    picked = std::nullopt;
  }
  // Starts as skipped, and only OK and Cancel change it. 1 becomes true and -1 becomes false; 0
  // and an empty result equal neither number and stay empty, so Skip and a dialog closed without a
  // button look the same to the caller.
  models::OverwriteAnswer answer{.answer = std::nullopt, .forAll = *forAll};
  if (picked == 1) answer.answer = true;
  if (picked == -1) answer.answer = false;
  co_return answer;
}

}  // namespace

FileWarningIcon::FileWarningIcon(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FileWarningIcon"));
  setFixedSize(28, 28);
}

// The coordinates are fixed for the 28 by 28 size set in the constructor: the white bar runs from
// y 6 to 17 and the dot from 19 to 23, both centred on x 14. Another size would move the circle
// but not the mark's height.
void FileWarningIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(kStatusRedColor));
  p.drawEllipse(rect().adjusted(1, 1, -1, -1));
  p.setBrush(Qt::white);
  const int cx = width() / 2;
  p.drawRoundedRect(QRectF(cx - 1.5, 6, 3, 11), 1.5, 1.5);
  p.drawEllipse(QPointF(cx, 21), 2, 2);
}

bridge::Task<RemoveAnswer> OverlayFileDialogs::showRemoveDialog(QString title, QString content,
                                                                bool showCheckbox) {
  return askRemove(manager_, std::move(title), std::move(content), showCheckbox);
}

// Not a coroutine: the manager's task is returned as it is, so an exception in it reaches whoever
// awaits it. The builder copies the strings and the check, since it may run after this call's
// arguments are gone.
bridge::Task<std::optional<QString>> OverlayFileDialogs::showRenameDialog(
    QString title, QString name, std::function<QString(const QString&)> check) {
  bridge::WindowContext& ctx = manager_.window();
  return manager_.show<QString>([&ctx, title, name,
                                 check](const models::DialogScope<QString>& scope) -> QWidget* {
    auto* field = new common::DialogTextField(ctx, common::DialogTextFieldOptions{.title = title});
    field->setObjectName(QStringLiteral("RenameField"));
    field->setMinimumWidth(400);
    field->lineEdit()->setText(name);
    // textEdited fires for the user's typing but not for setText, so an error stays until the user
    // changes the name.
    QObject::connect(field->lineEdit(), &QLineEdit::textEdited, field,
                     [field](const QString&) { field->setErrorText(std::nullopt); });
    // Turns null when the field is destroyed. The OK handler holds this instead of the bare
    // pointer, so a late click finds no field and does nothing.
    const QPointer<common::DialogTextField> guard(field);
    std::vector<QWidget*> actions = {
        common::dialogButton(ctx, QStringLiteral("Cancel"), [scope] { scope.close(); },
                             {.isOutline = true}),
        common::dialogButton(ctx, QStringLiteral("OK"),
                             [scope, guard, check] {
                               if (!guard) return;
                               const QString text = guard->text();
                               // The check runs on OK, not while typing. Its result is the message
                               // to show, and an empty one accepts the name; a refused name leaves
                               // the dialog open and the task pending.
                               const QString error = check(text);
                               if (!error.isEmpty()) {
                                 guard->setErrorText(error);
                                 return;
                               }
                               // Closes with the very text that was checked, not a second read of
                               // the field.
                               scope.close(text);
                             }),
    };
    return new common::CustomAlertDialog(
        ctx,
        common::AlertDialogFields{.content = field, .actions = actions, .contentMaxWidth = 500});
  });
}

bridge::Task<models::OverwriteAnswer> OverlayFileDialogs::showOverwriteDialog(
    QString title, QString path, bool showIdenticalTip) {
  return askOverwrite(manager_, std::move(title), std::move(path), showIdenticalTip);
}

void OverlayFileDialogs::showLoading(const QString& text) { manager_.showLoading(text); }

void OverlayFileDialogs::dismissAll() { manager_.dismissAll(); }

void OverlayFileDialogs::errorBox(const QString& title, const QString& text) {
  common::msgBox(QString(), QStringLiteral("custom-error-nook-nocancel-hasclose"), title, text,
                 QString(), manager_);
}

void OverlayFileDialogs::toast(const QString& text) { common::showToast(manager_.window(), text); }

}  // namespace tellmora::desktop
