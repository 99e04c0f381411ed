/*
 * Builds the modal dialogs of the address book: choosing tags, adding peers to a book, confirming
 * a deletion, renaming, editing a note and setting a shared password. A public function reads what
 * it needs from the window's services or its arguments, then gives showShellDialog a builder that
 * creates a state object, its widgets and the frame that becomes the state's parent. The buttons
 * and Enter run a submit step that does nothing while the state is busy; except in the rename
 * dialog, whose submit is a plain call, that step is a spawned coroutine awaiting the model or the
 * caller's action. Exceptions thrown during that wait are caught and logged here. After such a
 * failure the tag, add and delete dialogs stay open, while the note and password dialogs close.
 */
#include "common/widgets/address_book_dialogs.h"

#include "common/theme_colors.h"
#include "common/widgets/address_book/address_book_tag.h"

#include "bridge/alive.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/theme_style.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_parts.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/text_toast.h"
#include "common/widgets/toast.h"
#include "common/widgets/widget_look.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tellmora::common {

using bridge::Task;

namespace {
Q_LOGGING_CATEGORY(lcAbDialogs, "tellmora.dialogs.ab", QtInfoMsg)

constexpr QRgb kAmber = 0xFFFFC107;

QColor accent() { return QColor::fromRgba(kAccentColor); }

// Stacks the widgets from top to bottom without margins. Null entries are skipped, so a caller can
// list an optional widget and pass nullptr when it does not apply, as the shared password dialog
// does with its warning. The box takes over the widgets and has no parent itself until the caller
// places it.
QWidget* column(std::initializer_list<QWidget*> widgets, int spacing = 0) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* w : widgets) {
    if (w) layout->addWidget(w);
  }
  return box;
}

// `before` runs ahead of close(), while the dialog's state is still in place; an empty one is
// skipped. The icon's colour is read from the theme once, when the button is made.
QPushButton* cancelButton(ShellDialogState* state, std::function<void()> before = nullptr,
                          std::optional<QString> icon = std::nullopt) {
  DialogButtonOptions options{.isOutline = true};
  if (icon) options.icon = dialogIcon(*icon, look::theme(state->window()).outlinedButton.text);
  return dialogButton(
      state->window(), QStringLiteral("Cancel"),
      [state, before = std::move(before)] {
        if (before) before();
        state->close();
      },
      options);
}

QPushButton* okButton(ShellDialogState* state, std::function<void()> action, bool withIcon) {
  QPushButton* button = dialogButton(state->window(), QStringLiteral("OK"), std::move(action), {});
  if (withIcon) tintIconWithText(button, QStringLiteral("done"));
  return button;
}

// The dialog frame owning its state.
QWidget* stateDialog(ShellDialogState* state, AlertDialogFields fields) {
  auto* dialog = new CustomAlertDialog(state->window(), std::move(fields));
  state->setParent(dialog);
  return dialog;
}

// Cancel and OK, OK and Enter submitting; with icons, the close and done ones.
QWidget* okCancelDialog(ShellDialogState* state, QWidget* title, QWidget* content,
                        std::function<void()> submit, bool icons,
                        std::function<void()> beforeCancel = nullptr) {
  // beforeCancel is tied to this button alone, so closing the dialog in another way does not go
  // through it here.
  QPushButton* cancel = icons
                            ? cancelButton(state, std::move(beforeCancel), QStringLiteral("close"))
                            : cancelButton(state, std::move(beforeCancel));
  // The same submit goes to the OK button and to onSubmit, so it can be called twice in quick
  // succession; the submit functions guard against that with the busy flag.
  return stateDialog(state, {.title = title,
                             .content = content,
                             .actions = {cancel, okButton(state, submit, icons)},
                             .onSubmit = submit});
}

// Waits for an action of the caller; a failure is logged and leaves the
// dialog open and usable.
template <class T>
Task<std::optional<T>> awaitLogged(Task<T> task, const char* what) {
  // An empty result means that the task threw, so a T that can itself be empty stays
  // distinguishable: with T = optional<QString>, a task that answers "no error" gives a filled
  // outer optional around an empty inner one.
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    value = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) qCWarning(lcAbDialogs) << what << "failed";
  co_return value;
}

// Task<void> has no value to wrap, so the result is a plain flag: true when the task finished,
// false when it threw.
Task<bool> awaitLoggedVoid(Task<void> task, const char* what) {
  bool ok = true;
  try {
    co_await std::move(task);
  } catch (...) {
    ok = false;
  }
  if (!ok) qCWarning(lcAbDialogs) << what << "failed";
  co_return ok;
}

// Busy while the caller's action runs: closed once it succeeded, usable again
// after a failure. The action is made only when the dialog is not busy.
Task<void> submitThenClose(QPointer<ShellDialogState> state, std::function<Task<void>()> action,
                           const char* what) {
  // A null state means the dialog is already gone. The busy test makes a second click or Enter
  // during a running action end here, before action() is called again.
  if (!state || state->busy()) co_return;
  state->setBusy(true);
  // An empty action is replaced by a finished task, which counts as success: the dialog then
  // simply closes.
  Task<bool> done = awaitLoggedVoid(action ? action() : bridge::readyTask(), what);
  const bool ok = co_await std::move(done);
  // The dialog can be destroyed while the action is awaited. The QPointer is null in that case,
  // and touching the state below would be a use after free; the action itself has still run to its
  // end.
  if (!state) co_return;
  if (ok) {
    state->close();
  } else {
    state->setBusy(false);
  }
}

// Returns a borrowed pointer, or null after a log line. It suits a caller that uses the model at
// once; the dialogs that keep the model across an await hold the shared_ptr from the services
// instead.
AbDialogModel* addressBook(bridge::WindowContext& window) {
  AbDialogModel* ab = addressBookDialogServices(window).addressBook.get();
  if (!ab) qCWarning(lcAbDialogs) << "no address book";
  return ab;
}

}  // namespace

QWidget* defaultTagChip(bridge::WindowContext& window, const QString& name,
                        std::shared_ptr<TagSelection> selected, std::function<void()> onTap,
                        bool showActionMenu) {
  return addressBookTagChip(window, name, std::move(selected), std::move(onTap), showActionMenu);
}

// The model, the peer tabs and the tag chip factory used by the dialogs below are all read from
// this one per-window object, by reference, so a change made through it is seen by the next dialog
// opened in that window.
AddressBookDialogServices& addressBookDialogServices(bridge::WindowContext& window) {
  return window.slot<AddressBookDialogServices>();
}

// ---- edit tags ---------------------------------------------------------------------

namespace {

class EditTagState : public ShellDialogState {
 public:
  EditTagState(bridge::WindowContext& window, ShellDialogScope scope, QStringList selected,
               std::function<Task<void>(QStringList)> submit)
      : ShellDialogState(window, std::move(scope)),
        selection(std::make_shared<TagSelection>(std::move(selected))),
        submit_(std::move(submit)) {}

  // Works on a copy and sets the whole list, so the observable changes once per toggle. A newly
  // chosen tag goes to the end: from [a, b], toggling a gives [b], and toggling it again gives [b,
  // a]. removeAll also clears a tag that was listed twice.
  void toggle(const QString& tag) {
    QStringList next = selection->value();
    if (next.contains(tag)) {
      next.removeAll(tag);
    } else {
      next.append(tag);
    }
    selection->set(std::move(next));
  }

  // The selection is copied when submit is called, so toggling a chip while the action runs does
  // not alter what was sent. Without a submit function the action stays empty and the dialog just
  // closes.
  Task<void> submit() {
    std::function<Task<void>()> action;
    if (submit_)
      action = [submit = submit_, chosen = selection->value()] { return submit(chosen); };
    return submitThenClose(this, std::move(action), "edit tags");
  }

  std::shared_ptr<TagSelection> selection;

 private:
  std::function<Task<void>(QStringList)> submit_;
};

}  // namespace

void editAbTagDialog(bridge::WindowContext& window, QStringList selectedTags,
                     std::function<Task<void>(QStringList)> submit) {
  AbDialogModel* ab = addressBook(window);
  // The book's tags are read once, before the dialog is built. Without an address book the dialog
  // still opens, with no chips. A tag in selectedTags that the book does not list gets no chip, so
  // it cannot be switched off and is submitted again as it came.
  const QStringList tags = ab ? ab->currentTags() : QStringList();
  showShellDialog(
      window, [&window, tags, selectedTags, submit](const ShellDialogScope& scope) -> QWidget* {
        auto* state = new EditTagState(window, scope, selectedTags, submit);
        auto* chips = new QWidget;
        chips->setObjectName(QStringLiteral("TagChips"));
        auto* flow = new FlowLayout(chips);
        flow->setContentsMargins(0, 8, 0, 8);
        const auto& factory = addressBookDialogServices(window).tagChip;
        for (const QString& tag : tags) {
          // The chips share one TagSelection, and a tap only calls toggle; a chip has to follow
          // the selection to show its new look. The final false turns the chip's action menu off.
          flow->addWidget(factory(
              window, tag, state->selection, [state, tag] { state->toggle(tag); }, false));
        }
        auto submitNow = [state] { bridge::spawn(state->submit(), "edit tags"); };
        return okCancelDialog(state, dialogTitleText(window, look::text(window, "Edit Tag")),
                              column({chips, state->progress()}), submitNow, false);
      });
}

// ---- add peers to an address book ---------------------------------------------------

namespace {

// Takes the map by value and returns it without its "password" and "hash" members. Only the top
// level is searched, and a value that is not an object comes back unchanged.
zel::json::Value withoutSecrets(zel::json::Value map) {
  if (map.is_object()) {
    std::erase_if(map.as_object(), [](const zel::json::Member& m) {
      return m.key == "password" || m.key == "hash";
    });
  }
  return map;
}

// Adds and tells the outcome: "Successful", or the model's error on red.
Task<bool> addPeersToBook(bridge::WindowContext& window, std::shared_ptr<AbDialogModel> ab,
                          std::vector<zel::json::Value> maps, QString name) {
  Task<std::optional<QString>> call = ab->addPeersTo(std::move(maps), std::move(name));
  Task<std::optional<std::optional<QString>>> logged =
      awaitLogged(std::move(call), "add peers to address book");
  // Three outcomes are folded into two optionals. Outer empty: the call threw and is already
  // logged, so no toast is shown. Inner empty: success. Inner filled: the model's error text,
  // shown as it is. Only the second returns true, which is what lets AddPeersState close its
  // dialog.
  const std::optional<std::optional<QString>> answer = co_await std::move(logged);
  if (!answer) co_return false;
  if (!*answer) {
    showToast(window, look::text(window, "Successful"));
    co_return true;
  }
  showErrorToast(window, **answer);
  co_return false;
}

// Turns a Task<bool> into the Task<void> that is spawned when no dialog is waiting for the answer.
Task<void> discardResult(Task<bool> task) { (void)co_await std::move(task); }

class AddPeersState : public ShellDialogState {
 public:
  AddPeersState(bridge::WindowContext& window, ShellDialogScope scope,
                std::shared_ptr<AbDialogModel> ab, std::vector<zel::json::Value> maps,
                QString initial)
      : ShellDialogState(window, std::move(scope)),
        choice(std::move(initial)),
        ab_(std::move(ab)),
        maps_(std::move(maps)) {}

  Task<void> submit() {
    // combo is set by the builder after construction, so it is tested as well as the busy flag.
    if (busy() || !combo) co_return;
    const QString typed = combo->currentText();
    // The line is editable, so its text can differ from the last entry picked. Only an exact match
    // with the shown name of the current choice is accepted: with "Work" chosen and "Wor" left in
    // the line, the error toast appears, nothing is sent and the dialog stays open.
    if (typed != ab_->translatedName(choice.value())) {
      showErrorToast(window(), QStringLiteral("illegal address book name: ") + typed);
      co_return;
    }
    setBusy(true);
    // maps_ is copied rather than moved, so the peers are still there for another try after a
    // failure.
    Task<bool> added = bridge::alive(this, addPeersToBook(window(), ab_, maps_, choice.value()));
    const bool ok = co_await std::move(added);
    if (ok) close();
    setBusy(false);
  }

  // The untranslated name of the chosen book, the one the model is called with. The combo shows
  // the translated name, and submit compares the two forms through translatedName.
  Observable<QString> choice;
  QComboBox* combo = nullptr;

 private:
  std::shared_ptr<AbDialogModel> ab_;
  std::vector<zel::json::Value> maps_;
};

// Enter in a field runs the dialog's submit even where the field would keep it.
class SubmitOnEnter : public QObject {
 public:
  // The field becomes the parent, so the filter lives as long as the field and the caller need not
  // keep a pointer to it.
  SubmitOnEnter(QObject* field, std::function<void()> submit)
      : QObject(field), submit_(std::move(submit)) {
    field->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Return is the main key and Enter the one on the keypad. Repeats from a key held down are not
    // treated as a submit; they go on to the field.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat())
      return false;
    // Returning true afterwards keeps the key from the field, so the field's own handling of Enter
    // does not run on top of the submit.
    submit_();
    return true;
  }

 private:
  std::function<void()> submit_;
};

// A line with an arrow at its end, the arrow in the theme's text colour (an
// arrow from the style sheet would stay black on the dark theme).
class BookChoice : public QComboBox {
 public:
  explicit BookChoice(const QColor& ink)
      : arrow_(dialogIcon(QStringLiteral("keyboard_arrow_down"), ink)) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class paints first, because the arrow would otherwise be covered by the combo's own
    // drawing.
    QComboBox::paintEvent(event);
    QPainter p(this);
    const QRect end(width() - kArrowWidth, 0, kArrowWidth, height());
    // QRect::center rounds down for even sizes, which is why the offset is 8 and not half of 18.
    // For a 200 by 30 combo, end covers x 176 to 199 and its centre is (187, 14); the icon then
    // starts at (179, 6) and covers x 179 to 196 and y 6 to 23, leaving 3 px on each side and 6 px
    // above and below.
    arrow_.paint(&p, QRect(end.center() - QPoint(8, 8), QSize(18, 18)));
  }

 private:
  // Has to match the 24px width of QComboBox::drop-down in the style sheet set by
  // addPeersToAbDialog, or the arrow is drawn off the part that reacts to the click.
  static constexpr int kArrowWidth = 24;
  QIcon arrow_;
};

}  // namespace

void addPeersToAbDialog(bridge::WindowContext& window, std::vector<DialogPeer> peers) {
  std::shared_ptr<AbDialogModel> ab = addressBookDialogServices(window).addressBook;
  if (!ab) {
    qCWarning(lcAbDialogs) << "no address book";
    return;
  }
  std::vector<zel::json::Value> maps;
  maps.reserve(peers.size());
  // The secrets are removed before either path below, so neither the direct call nor the dialog
  // passes them on. The peers' json is moved out and must not be read after this loop.
  for (auto& peer : peers) maps.push_back(withoutSecrets(std::move(peer.json)));
  const QString current = ab->currentName();
  // With a single, personal book there is nothing to choose: the peers are added at once and the
  // outcome is told by toast alone.
  if (ab->addressBookCount() == 1 && ab->currentIsPersonal()) {
    bridge::spawn(discardResult(addPeersToBook(window, ab, std::move(maps), current)),
                  "add peers to address book");
    return;
  }
  QStringList candidates = ab->addressBooksCanWrite();
  const auto& tabs = addressBookDialogServices(window).peerTabs;
  // While the address book tab is showing, the current book is taken off the list of targets, so
  // the default choice below falls to another book.
  if (tabs && tabs->currentTab() == kAddressBookTab) candidates.removeAll(current);
  if (candidates.isEmpty()) {
    qCInfo(lcAbDialogs) << "no address book to add peers to, should not happen";
    return;
  }
  // first() needs a non-empty list, which the return above ensures. With candidates [A, B], a
  // current book B is preselected; a current book C that is not on the list gives A.
  const QString choice = candidates.contains(current) ? current : candidates.first();
  showShellDialog(
      window, [&window, ab, maps, candidates, choice](const ShellDialogScope& scope) -> QWidget* {
        auto* state = new AddPeersState(window, scope, ab, maps, choice);
        auto* combo = new BookChoice(look::theme(window).colorScheme.onSurface);
        combo->setObjectName(QStringLiteral("AddressBookChoice"));
        combo->setEditable(true);
        // By default an editable combo adds the typed text as a new entry on Enter, which would
        // offer a book that does not exist.
        combo->setInsertPolicy(QComboBox::NoInsert);
        // The translated name is shown and the real one is kept as the item's data. Items are
        // added in the order of candidates, so an index in that list is also the combo's index.
        for (const QString& name : candidates) combo->addItem(ab->translatedName(name), name);
        combo->setCurrentIndex(static_cast<int>(candidates.indexOf(choice)));
        // The completer of an editable combo completes inline by default, which can only continue
        // a name from its start. A popup can also list matches in the middle, so "ork" finds
        // "Work".
        combo->completer()->setCompletionMode(QCompleter::PopupCompletion);
        combo->completer()->setFilterMode(Qt::MatchContains);
        combo->completer()->setCaseSensitivity(Qt::CaseInsensitive);
        // The list of matches is a window of its own, without a parent: it gets
        // the window's theme here, and the drop-downs' highlight.
        QAbstractItemView* matches = combo->completer()->popup();
        auto themeMatches = [matches, &window] {
          const ThemeData& theme = look::theme(window);
          // The sheet before the palette: a new sheet puts back the palette of
          // the old one's time.
          matches->setStyleSheet(
              themeStyleSheet(theme) +
              QStringLiteral(
                  "QAbstractItemView { background-color: %2; selection-background-color: %1; "
                  "selection-color: white; }\nQAbstractItemView::item:selected { "
                  "background-color: %1; color: white; }\n")
                  .arg(cssColor(theme.primaryColor), cssColor(theme.input.fill)));
          matches->setPalette(themePalette(theme));
          matches->setFont(themeFont(theme));
        };
        themeMatches();
        // matches is the context object, so the connection ends when the popup is destroyed and
        // the captured pointer is not used after that.
        QObject::connect(&MyTheme::of(window), &MyTheme::changed, matches, themeMatches);
        // The drop-down part unstyled is drawn as a raised box at the line's end.
        combo->setStyleSheet(
            QStringLiteral(
                "QComboBox { border: none; border-bottom: 1px solid %1; border-radius: 0px; "
                "padding: 2px 0px; } QComboBox::drop-down { border: none; width: 24px; } "
                "QComboBox::down-arrow { image: none; }")
                .arg(look::css(look::theme(window).hintColor)));
        // Connected after the first setCurrentIndex, which needs no signal because the state was
        // constructed with the same choice. Index -1 means no entry; it is ignored, since its data
        // would replace the choice with an empty name.
        QObject::connect(combo, &QComboBox::currentIndexChanged, state, [state, combo](int index) {
          if (index >= 0) state->choice.set(combo->itemData(index).toString());
        });
        state->combo = combo;
        auto submitNow = [state] { bridge::spawn(state->submit(), "add peers to address book"); };
        new SubmitOnEnter(combo->lineEdit(), submitNow);
        return okCancelDialog(state,
                              dialogTitleRow(window, QStringLiteral("address_book"), accent(),
                                             look::text(window, "Add to address book")),
                              column({combo, state->progress()}, 8), submitNow, true);
      });
}

// ---- confirm a deletion ----------------------------------------------------------

namespace {

class SubmitState : public ShellDialogState {
 public:
  SubmitState(bridge::WindowContext& window, ShellDialogScope scope,
              std::function<Task<void>()> submit)
      : ShellDialogState(window, std::move(scope)), submit_(std::move(submit)) {}

  // submit_ is copied into each call, so after a failed action the dialog can run it again.
  Task<void> submit() { return submitThenClose(this, submit_, "confirmed action"); }

 private:
  std::function<Task<void>()> submit_;
};

}  // namespace

// The title carries the whole question; the content is just the progress widget. The dialog closes
// once submit has finished without throwing, and stays open for another try otherwise.
void deleteConfirmDialog(bridge::WindowContext& window, std::function<Task<void>()> submit,
                         QString title) {
  showShellDialog(window, [&window, submit, title](const ShellDialogScope& scope) -> QWidget* {
    auto* state = new SubmitState(window, scope, submit);
    auto submitNow = [state] { bridge::spawn(state->submit(), "delete"); };
    return okCancelDialog(
        state, dialogTitleRow(window, QStringLiteral("delete"), QColor::fromRgba(kRedColor), title),
        column({state->progress()}), submitNow, true);
  });
}

// ---- rename ------------------------------------------------------------------------

void renameDialog(bridge::WindowContext& window, QString oldName,
                  std::function<void(QString)> submit, RenameOptions options) {
  showShellDialog(
      window, [&window, oldName, submit, options](const ShellDialogScope& scope) -> QWidget* {
        auto* state = new ShellDialogState(window, scope);
        auto* field = new DialogTextField(window, {.title = look::text(window, "Name")});
        field->setObjectName(QStringLiteral("RenameField"));
        field->lineEdit()->setText(oldName);
        auto submitNow = [state, field, submit, validator = options.validator] {
          if (state->busy()) return;
          if (validator) {
            // A returned message means refusal: it is shown at the field and the dialog stays
            // open. The validator gets the text as typed, while submit gets it trimmed, so " ab "
            // is checked with its spaces and handed on as "ab".
            if (auto message = validator(field->text())) {
              field->setErrorText(*message);
              return;
            }
          }
          // Clears the message of an earlier refused attempt.
          field->setErrorText(std::nullopt);
          state->setBusy(true);
          if (submit) submit(field->text().trimmed());
          state->close();
          state->setBusy(false);
        };
        return okCancelDialog(
            state,
            dialogTitleRow(window, QStringLiteral("edit"), accent(), look::text(window, "Rename")),
            column({field, state->progress()}, 8), submitNow, true, options.onCancel);
      });
}

// ---- a peer's note -------------------------------------------------------------------

namespace {

// As tall as its text's lines, from one to three (more scroll), measured in
// the font it is drawn in: the window's style sheet sets that font only once
// the field is shown, so a height taken at construction was short.
class NoteEdit : public QPlainTextEdit {
 public:
  // The document's size changes with the number of lines, so typing and deleting refit the height
  // through this signal; the direct call sets the first height.
  NoteEdit() {
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitLines(); });
    fitLines();
  }

 protected:
  void changeEvent(QEvent* event) override {
    // The base class handles the change first, so that the font metrics are measured after it.
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitLines();
  }
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    fitLines();  // the lines wrap anew at a new width
  }

 private:
  void fitLines() {
    // For a plain text edit this counts lines as wrapped at the current width, not paragraphs, so
    // one long paragraph can make the field grow.
    const int count = document()->lineCount();
    const int lines = std::clamp(count, 1, 3);
    // The edit keeps a bar even when every line shows; none up to three.
    setVerticalScrollBarPolicy(count > 3 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const int frame = rect().height() - contentsRect().height();
    const int margin = static_cast<int>(std::ceil(2 * document()->documentMargin()));
    // Text lines plus what surrounds them: the frame above and below, and the document's margin
    // twice. Two lines of 16 px with a 2 px frame in total and a margin of 4 give 32 + 2 + 8 = 42.
    // Leaving out the frame or margin would cut into the last line.
    const int height = lines * fontMetrics().lineSpacing() + frame + margin;
    // Setting the height causes a resize event, which calls fitLines again; a height that already
    // fits is left alone, so the cycle ends there.
    if (height != minimumHeight() || height != maximumHeight()) setFixedHeight(height);
  }
};

// One to three lines, at most kNoteMaxLength characters, with a counter.
class NoteField : public QWidget {
 public:
  NoteField(bridge::WindowContext& window, const QString& note) {
    setObjectName(QStringLiteral("NoteField"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* label = new QLabel(look::text(window, "Note"));
    label->setTextFormat(Qt::PlainText);
    look::setText(label, 12);
    layout->addWidget(label);
    edit = new NoteEdit;
    edit->setObjectName(QStringLiteral("NoteEdit"));
    // Cut before textChanged is connected, so an overlong stored note is shortened without going
    // through limit(); the call at the end of the constructor then fills the counter.
    edit->setPlainText(note.left(kNoteMaxLength));
    layout->addWidget(edit);
    counter = new QLabel;
    counter->setObjectName(QStringLiteral("NoteCounter"));
    counter->setAlignment(Qt::AlignRight);
    look::setText(counter, 12);
    layout->addWidget(counter);
    connect(edit, &QPlainTextEdit::textChanged, this, [this] { limit(); });
    limit();
  }
  QString text() const { return edit->toPlainText(); }
  // Focus is asked for when the field is shown, since the dialog is put together before it becomes
  // visible.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    edit->setFocus(Qt::OtherFocusReason);
  }

  QPlainTextEdit* edit;
  QLabel* counter;

 private:
  void limit() {
    const QString text = edit->toPlainText();
    if (text.size() > kNoteMaxLength) {
      // What was typed or pasted past the limit is dropped.
      QTextCursor cursor = edit->textCursor();
      // setPlainText moves the cursor to the start, so its place is saved first. It is capped
      // because the text gets shorter: with a limit of 10, a cursor at 13 goes to 10 and one at 4
      // stays at 4.
      const int at = std::min(cursor.position(), static_cast<int>(kNoteMaxLength));
      // This emits textChanged and so enters limit() again with a text that fits. That inner call
      // updates the counter, which is why this branch returns without doing so. The cut is made at
      // the end of the whole text, wherever the insertion was.
      edit->setPlainText(text.left(kNoteMaxLength));
      cursor = edit->textCursor();
      cursor.setPosition(at);
      edit->setTextCursor(cursor);
      return;
    }
    counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kNoteMaxLength));
  }
};

class NoteState : public ShellDialogState {
 public:
  NoteState(bridge::WindowContext& window, ShellDialogScope scope,
            std::shared_ptr<AbDialogModel> ab, QString id)
      : ShellDialogState(window, std::move(scope)), ab_(std::move(ab)), id_(std::move(id)) {}

  // The model's answer is not looked at: the dialog closes after a change, a refusal or a logged
  // exception alike.
  Task<void> submit() {
    if (busy() || !field) co_return;
    setBusy(true);
    Task<bool> changed = ab_->changeNote(id_, field->text());
    Task<std::optional<bool>> logged =
        bridge::alive(this, awaitLogged(std::move(changed), "change note"));
    (void)co_await std::move(logged);
    close();
  }

  NoteField* field = nullptr;

 private:
  std::shared_ptr<AbDialogModel> ab_;
  QString id_;
};

}  // namespace

void editAbPeerNoteDialog(bridge::WindowContext& window, QString id) {
  std::shared_ptr<AbDialogModel> ab = addressBookDialogServices(window).addressBook;
  if (!ab) {
    qCWarning(lcAbDialogs) << "no address book";
    return;
  }
  // The note is read once, before the dialog opens; a later change in the model does not reach the
  // field.
  const QString note = ab->getPeerNote(id);
  showShellDialog(window, [&window, ab, id, note](const ShellDialogScope& scope) -> QWidget* {
    auto* state = new NoteState(window, scope, ab, id);
    state->field = new NoteField(window, note);
    auto submitNow = [state] { bridge::spawn(state->submit(), "change note"); };
    return okCancelDialog(state, dialogTitleText(window, look::text(window, "Edit note")),
                          column({state->field, state->progress()}, 8), submitNow, false);
  });
}

// ---- shared password -------------------------------------------------------------------

namespace {

class SharedPasswordState : public ShellDialogState {
 public:
  SharedPasswordState(bridge::WindowContext& window, ShellDialogScope scope,
                      std::shared_ptr<AbDialogModel> ab, QString book, QString id)
      : ShellDialogState(window, std::move(scope)),
        ab_(std::move(ab)),
        book_(std::move(book)),
        id_(std::move(id)) {}

  // Serves both setting and removing: the Remove button passes an empty password. Only an answer
  // of true shows the toast; false and a logged exception both count as no success, and the dialog
  // closes in each case.
  Task<void> change(QString password) {
    if (busy()) co_return;
    setBusy(true);
    Task<bool> changed = ab_->changeSharedPassword(book_, id_, std::move(password));
    Task<std::optional<bool>> logged =
        bridge::alive(this, awaitLogged(std::move(changed), "change shared password"));
    const std::optional<bool> ok = co_await std::move(logged);
    setBusy(false);
    if (ok.value_or(false)) showToast(window(), look::text(window(), "Successful"));
    close();
  }

  // Starts as true because the field is created empty, and follows the field's textChanged from
  // then on. It decides whether OK is enabled and whether Enter submits.
  Observable<bool> empty{true};
  bool showPassword = false;

 private:
  std::shared_ptr<AbDialogModel> ab_;
  QString book_;
  QString id_;
};

}  // namespace

void setSharedAbPasswordDialog(bridge::WindowContext& window, QString bookName, DialogPeer peer) {
  std::shared_ptr<AbDialogModel> ab = addressBookDialogServices(window).addressBook;
  if (!ab) {
    qCWarning(lcAbDialogs) << "no address book";
    return;
  }
  // Only whether a password exists is passed on to the dialog, for the title and the Remove
  // button; the field is not filled with it.
  const bool hasPassword = !peer.password.isEmpty();
  const bool personal = ab->currentIsPersonal();
  const QString id = peer.id;
  showShellDialog(
      window,
      [&window, ab, bookName, id, hasPassword,
       personal](const ShellDialogScope& scope) -> QWidget* {
        auto* state = new SharedPasswordState(window, scope, ab, bookName, id);
        auto* field = new QLineEdit;
        field->setObjectName(QStringLiteral("SharedPasswordField"));
        field->setEchoMode(QLineEdit::Password);
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText);
        auto* eye = field->addAction(QIcon(), QLineEdit::TrailingPosition);
        eye->setObjectName(QStringLiteral("SharedPasswordEye"));
        // Brings both the echo mode and the icon in line with showPassword, so it runs once now
        // and again after each click on the eye.
        auto renderEye = [state, field, eye] {
          field->setEchoMode(state->showPassword ? QLineEdit::Normal : QLineEdit::Password);
          eye->setIcon(dialogIcon(
              state->showPassword ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
              accent()));
        };
        renderEye();
        QObject::connect(eye, &QAction::triggered, state, [state, renderEye] {
          state->showPassword = !state->showPassword;
          renderEye();
        });
        QObject::connect(field, &QLineEdit::textChanged, state,
                         [state](const QString& text) { state->empty.set(text.isEmpty()); });

        // Stays null for a personal book, and column() then leaves it out.
        QWidget* warning = nullptr;
        if (!personal) {
          warning = new QWidget;
          warning->setObjectName(QStringLiteral("ShareWarning"));
          auto* row = new QHBoxLayout(warning);
          row->setContentsMargins(0, 10, 0, 10);
          row->setSpacing(8);
          auto* icon = new QLabel;
          icon->setPixmap(
              dialogIcon(QStringLiteral("info"), QColor::fromRgba(kAmber)).pixmap(18, 18));
          row->addWidget(icon, 0, Qt::AlignTop);
          auto* text = new QLabel(look::text(window, "share_warning_tip"));
          text->setTextFormat(Qt::PlainText);
          text->setWordWrap(true);
          look::setText(text, 12);
          row->addWidget(text, 1);
        }

        auto changeTo = [state](QString password) {
          bridge::spawn(state->change(std::move(password)), "shared password");
        };
        QPushButton* ok = okButton(
            state, [field, changeTo] { changeTo(field->text()); }, true);
        ok->setObjectName(QStringLiteral("SharedPasswordOk"));
        auto followEmpty = [state, ok] { ok->setEnabled(!state->empty.value()); };
        // changed fires only on later changes, so this first call is what disables OK for the
        // empty field.
        followEmpty();
        QObject::connect(&state->empty, &ObservableNotifier::changed, ok, followEmpty);

        AlertDialogFields fields;
        fields.title = dialogTitleRow(
            window, QStringLiteral("key"), accent(),
            look::text(window, hasPassword ? "Change Password" : "Set shared password"));
        fields.content = column({field, warning, state->progress()}, 8);
        fields.actions = {cancelButton(state, nullptr, QStringLiteral("close"))};
        if (hasPassword) {
          // Offered only when there is a password to remove. It calls changeTo directly, past the
          // check for an empty field, because an empty password is what it has to send.
          QPushButton* remove = dialogButton(
              window, QStringLiteral("Remove"), [changeTo] { changeTo(QString()); },
              {.icon = dialogIcon(QStringLiteral("delete_outline"), Qt::white),
               .buttonStyle = QStringLiteral("background: %1; color: white; border: none;")
                                  .arg(look::css(QColor::fromRgba(kRedColor)))});
          remove->setObjectName(QStringLiteral("SharedPasswordRemove"));
          fields.actions.push_back(remove);
        }
        fields.actions.push_back(ok);
        // Enter does not pass through the OK button, so the button being disabled does not stop
        // it; the empty check has to be repeated here, or Enter in an empty field would act as
        // Remove.
        fields.onSubmit = [state, field, changeTo] {
          if (!state->empty.value()) changeTo(field->text());
        };
        QWidget* dialog = stateDialog(state, std::move(fields));
        // Queued, so that it runs from the event loop after the builder has returned the dialog,
        // which is not on screen yet at this point. With field as the context object, the call is
        // dropped if the field is destroyed first.
        QMetaObject::invokeMethod(
            field, [field] { field->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
        return dialog;
      });
}

}  // namespace tellmora::common
