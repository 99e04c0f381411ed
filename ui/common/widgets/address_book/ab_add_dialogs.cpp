// The address-book panel's two dialogs: Add Tag and Add ID.
#include "bridge/alive.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/formatter/id_formatter.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/address_book_dialogs.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_parts.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/text_toast.h"
#include "common/widgets/widget_look.h"
#include "desktop/widgets/icons.h"
#include "models/ab_model.h"
#include "models/model.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tellmora::common {

using bridge::Task;

namespace {

constexpr QRgb kAmber = 0xFFFFC107;
// Counted in UTF-16 units, as QString::size and left do.
constexpr int kNoteLimit = 300;

// Null without a hub or without a model. The pointer is not owned, so the dialogs ask again when
// they act instead of keeping the one from opening time.
models::AbModel* abOf(bridge::WindowContext& ctx) {
  const auto ffi = models::globalFFI(ctx);
  return ffi ? ffi->abModel.get() : nullptr;
}

// Gives a task without a result for a caller that does not wait. The task is taken by value so
// that it lives in this coroutine's frame until it is done.
Task<void> discard(Task<bool> task) { (void)co_await std::move(task); }

// The click handler holds the bare state pointer. That works because each builder makes the state
// a child of its dialog, so the state lasts as long as the dialog does.
QPushButton* cancelButton(ShellDialogState* state) {
  return dialogButton(
      state->window(), QStringLiteral("Cancel"), [state] { state->close(); },
      DialogButtonOptions{.isOutline = true});
}

QPushButton* okButton(ShellDialogState* state, std::function<void()> action) {
  return dialogButton(state->window(), QStringLiteral("OK"), std::move(action));
}

QWidget* stack(std::initializer_list<QWidget*> widgets, int spacing) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* w : widgets) {
    // Null entries are skipped, so an optional part can be passed without a test at the call.
    if (w) layout->addWidget(w);
  }
  return box;
}

// A label of at least 100 at the start, the field (at least 200) after it.
QWidget* labelled(QWidget* label, QWidget* field) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  label->setMinimumWidth(100);
  field->setMinimumWidth(200);
  layout->addWidget(label, 0, Qt::AlignTop);
  layout->addWidget(field, 1);
  return row;
}

QLabel* plainLabel(bridge::WindowContext& ctx, const QString& text) {
  auto* label = new QLabel(text);
  // Without this Qt would guess the format, and a text that looks like markup would be rendered as
  // such.
  label->setTextFormat(Qt::PlainText);
  look::setText(label, 14);
  (void)ctx;
  return label;
}

// State of the Add ID form. The builder in addIdToCurrentAbDialog fills in the field pointers
// while it lays out the rows; passwordField stays null for a personal book. submit reads the
// fields and either closes the dialog or leaves it open with an error under the id.
class AddIdState : public ShellDialogState {
 public:
  using ShellDialogState::ShellDialogState;

  Task<void> submit() {
    // OK and the dialog's submit action both lead here, so a second start while the first still
    // waits must do nothing.
    if (busy() || !idField) co_return;
    setBusy(true);
    idField->setErrorText(std::nullopt);
    // The field shows the id as formatID wrote it, so it is trimmed back before it is compared or
    // added.
    const QString id = trimID(idField->text());
    models::AbModel* ab = abOf(window());
    // Nothing can be added in either case, so the dialog closes without a message.
    if (id.isEmpty() || !ab) {
      close();
      co_return;
    }
    // A duplicate is caught before the request. The dialog stays open and busy is lifted, or the
    // corrected id could not be submitted.
    if (ab->idContainByCurrent(id)) {
      idField->setErrorText(translate(window(), QStringLiteral("ID already exists")));
      setBusy(false);
      co_return;
    }
    const QString password = personal || !passwordField ? QString() : passwordField->text();
    // The fields are read here, before the wait. The task is tied to this object because the code
    // after the wait touches its members, and the dialog that owns it may have gone by then.
    Task<std::optional<QString>> added = bridge::alive(
        this,
        ab->addIdToCurrent(id, aliasField ? aliasField->text().trimmed() : QString(), password,
                           selection->value(), note ? note->toPlainText() : QString()));
    const std::optional<QString> error = co_await std::move(added);
    // No text means success. Otherwise the text goes under the id field and the other entries stay
    // for another try.
    if (!error) {
      close();
      co_return;
    }
    idField->setErrorText(*error);
    setBusy(false);
  }

  bool personal = true;
  // Shared with the chips' click handlers, which toggle tags in it; submit reads the final list.
  std::shared_ptr<TagSelection> selection = std::make_shared<TagSelection>();
  DialogTextField* idField = nullptr;
  DialogTextField* aliasField = nullptr;
  DialogTextField* passwordField = nullptr;
  QPlainTextEdit* note = nullptr;
};

}  // namespace

void abAddTagDialog(bridge::WindowContext& ctx) {
  bridge::WindowContext* window = &ctx;
  showShellDialog(ctx, [window](const ShellDialogScope& scope) -> QWidget* {
    // Created without a parent, because the buttons need the state before the dialog exists; the
    // dialog adopts it at the end of this builder.
    auto* state = new ShellDialogState(*window, scope);
    auto* hint = new QLabel(translate(*window, QStringLiteral("whitelist_sep")));
    hint->setWordWrap(true);
    auto* field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("AddTagField"));
    field->setMinimumHeight(80);
    // Serves both the OK button and the dialog's submit action. Paths that keep the dialog open
    // must lift busy again, the others close it.
    auto submitNow = [window, state, field] {
      if (state->busy()) return;
      state->setBusy(true);
      const QString text = field->toPlainText().trimmed();
      // An empty text must stop here, since splitting it would give one empty tag.
      if (text.isEmpty()) {
        state->close();
        return;
      }
      const QStringList parts = splitAbTags(text);
      const QString reserved = QString::fromLatin1(models::kUntagged);
      const QString translated = translate(*window, reserved);
      // All parts are checked before any is added, so one reserved name among three tags refuses
      // all three. The stored and the translated form are both reserved, as the user may type
      // either.
      for (const QString& part : parts) {
        if (part == reserved || part == translated) {
          showErrorToast(*window, QStringLiteral("Tag name cannot be \"%1\"").arg(part));
          state->setBusy(false);
          field->setFocus(Qt::OtherFocusReason);  // back to the text in error
          return;
        }
      }
      // The dialog closes without waiting for the result; the task works on the model and needs
      // nothing from the dialog.
      if (models::AbModel* ab = abOf(*window))
        bridge::spawn(discard(ab->addTags(parts)), "add tags");
      state->close();
    };
    AlertDialogFields fields;
    fields.title = dialogTitleText(*window, translate(*window, QStringLiteral("Add Tag")));
    fields.content = stack({hint, field, state->progress()}, 8);
    fields.actions = {cancelButton(state), okButton(state, submitNow)};
    fields.onSubmit = submitNow;
    auto* dialog = new CustomAlertDialog(*window, std::move(fields));
    state->setParent(dialog);
    field->setFocus(Qt::OtherFocusReason);
    return dialog;
  });
}

void addIdToCurrentAbDialog(bridge::WindowContext& ctx) {
  models::AbModel* ab = abOf(ctx);
  // A full book says so with its own red toast.
  if (!ab || ab->isCurrentAbFull()) return;
  // Taken before the dialog is built, so all rows agree on one book even if the model changes
  // while the form is being laid out.
  const bool personal = ab->current().isPersonal();
  const QStringList tags = ab->current().tags.value();
  bridge::WindowContext* window = &ctx;
  showShellDialog(ctx, [window, personal, tags](const ShellDialogScope& scope) -> QWidget* {
    auto* state = new AddIdState(*window, scope);
    state->personal = personal;
    std::vector<QWidget*> rows;

    auto* star = new QLabel(QStringLiteral("<span style='color:%1'>*</span>ID")
                                .arg(QColor::fromRgba(kRedColor).name()));
    // Needed for the coloured asterisk. The text is fixed apart from the colour, unlike the
    // translated labels, which stay plain.
    star->setTextFormat(Qt::RichText);
    look::setText(star, 14);
    // Trimming comes first so that formatting starts from the bare id each time and not from its
    // own earlier output.
    state->idField = new DialogTextField(
        *window, {.inputFilter = [](const QString& text) { return formatID(trimID(text)); },
                  .autoFocus = true});
    state->idField->setObjectName(QStringLiteral("AddIdField"));
    rows.push_back(labelled(star, state->idField));

    state->aliasField = new DialogTextField(*window, {.autoFocus = false});
    state->aliasField->setObjectName(QStringLiteral("AddIdAlias"));
    rows.push_back(labelled(plainLabel(*window, translate(*window, QStringLiteral("Alias"))),
                            state->aliasField));

    // For a personal book the field is never made, and submit then sends an empty password.
    if (!personal) {
      state->passwordField =
          new DialogTextField(*window, {.obscureText = true, .autoFocus = false});
      state->passwordField->setObjectName(QStringLiteral("AddIdPassword"));
      DialogTextField* password = state->passwordField;
      auto* eye = password->lineEdit()->addAction(
          desktop::icon(QStringLiteral("visibility"), QColor(0x9E, 0x9E, 0x9E), 16),
          QLineEdit::TrailingPosition);
      // On the heap because the flag must outlive this builder and keep its value from one click
      // to the next.
      auto obscured = std::make_shared<bool>(true);
      QObject::connect(eye, &QAction::triggered, password, [password, obscured] {
        *obscured = !*obscured;
        password->setObscured(*obscured);
      });
      rows.push_back(
          labelled(plainLabel(*window, translate(*window, QStringLiteral("Password"))), password));
    }

    state->note = new QPlainTextEdit;
    state->note->setObjectName(QStringLiteral("AddIdNote"));
    const int line = state->note->fontMetrics().lineSpacing();
    // Room for one line at least and three at most: with a line spacing of 18 the height runs from
    // 34 to 70.
    state->note->setMinimumHeight(line + 16);
    state->note->setMaximumHeight(3 * line + 16);
    QPlainTextEdit* note = state->note;
    // Setting the shortened text raises textChanged again, but that pass finds exactly 300 units
    // and stops. A paste that makes 350 units is thus cut once.
    QObject::connect(note, &QPlainTextEdit::textChanged, note, [note] {
      if (note->toPlainText().size() > kNoteLimit)
        note->setPlainText(note->toPlainText().left(kNoteLimit));
    });
    rows.push_back(labelled(plainLabel(*window, translate(*window, QStringLiteral("Note"))), note));

    if (!tags.isEmpty()) {
      auto* chips = new QWidget;
      chips->setObjectName(QStringLiteral("AddIdTags"));
      auto* flow = new FlowLayout(chips);
      std::shared_ptr<TagSelection> selection = state->selection;
      for (const QString& tag : tags) {
        flow->addWidget(addressBookDialogServices(*window).tagChip(
            *window, tag, selection,
            [selection, tag] {
              // The list is copied, changed and set as a whole, so the change goes through the
              // selection's own setter. With a and b selected, a click on a leaves b.
              QStringList next = selection->value();
              if (next.contains(tag)) {
                next.removeAll(tag);
              } else {
                next.append(tag);
              }
              selection->set(std::move(next));
            },
            false));
      }
      rows.push_back(
          labelled(plainLabel(*window, translate(*window, QStringLiteral("Tags"))), chips));
    }
    if (!personal) {
      auto* warning = new QLabel(translate(*window, QStringLiteral("share_warning_tip")));
      warning->setObjectName(QStringLiteral("AddIdShareWarning"));
      warning->setWordWrap(true);
      warning->setStyleSheet(QStringLiteral("color:%1;").arg(look::css(QColor::fromRgba(kAmber))));
      rows.push_back(warning);
    }
    rows.push_back(state->progress());

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* row : rows) layout->addWidget(row);
    // Only starts the coroutine; repeated clicks are turned away inside submit.
    auto submitNow = [state] { bridge::spawn(state->submit(), "add an id"); };
    AlertDialogFields fields;
    fields.title = dialogTitleText(*window, translate(*window, QStringLiteral("Add ID")));
    fields.content = content;
    fields.actions = {cancelButton(state), okButton(state, submitNow)};
    fields.onSubmit = submitNow;
    auto* dialog = new CustomAlertDialog(*window, std::move(fields));
    // From here the dialog owns the state, which the handlers above point to.
    state->setParent(dialog);
    return dialog;
  });
}

}  // namespace tellmora::common
