// OverlayDialogManager: one per session hub (the window's global hub too). It
// shows dialogs in an overlay, registers each under a text tag and gives the
// caller a task of the dialog's result.
//
// Contract:
//  - Loop thread of the hub's window only; the window outlives the manager.
//  - show<T>: fails at once with kNoOverlayError when there is no overlay
//    (nothing registered, no tag used). Otherwise the builder runs at once and
//    its widget goes on top of the overlay; the task completes exactly once,
//    on a later turn of the loop (never inside the closing call): with the
//    value given to close, or with nothing when the dialog was dismissed, its
//    overlay went, or the manager went.
//  - A dialog shown under a tag that is registered already displaces the
//    earlier one from the registration only: the earlier stays open and ends
//    through its own close. close unregisters its tag only while the tag
//    names that dialog.
//  - Each open dialog has a back-navigation interceptor of its own (taking
//    every back request; closing the dialog with backDismiss), removed when
//    the dialog closes.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"
#include "common/overlay.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {
class BackInterceptors;
}

namespace tellmora::models {

inline constexpr const char* kNoOverlayError =
    "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] "
    "first";

class OverlayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a dialog's builder gets: its tag and the close function. Copies stay
// valid (and do nothing) after the dialog or its manager went.
template <class T>
class DialogScope {
 public:
  using Close = std::function<void(std::optional<T>)>;
  DialogScope(QString tag, Close close) : tag_(std::move(tag)), close_(std::move(close)) {}
  const QString& tag() const { return tag_; }
  void close(std::optional<T> result = std::nullopt) const { close_(std::move(result)); }

 private:
  QString tag_;
  Close close_;
};

struct ShowOptions {
  std::optional<QString> tag = std::nullopt;
  bool backDismiss = false;
  bool clickMaskDismiss = false;
};

class OverlayDialogManager {
 public:
  explicit OverlayDialogManager(bridge::WindowContext& window);
  // Open dialogs complete with nothing and leave their overlays.
  ~OverlayDialogManager();
  OverlayDialogManager(const OverlayDialogManager&) = delete;
  OverlayDialogManager& operator=(const OverlayDialogManager&) = delete;

  // `builder` returns the dialog's widget (parentless; the overlay owns it).
  template <class T>
  bridge::Task<std::optional<T>> show(std::function<QWidget*(const DialogScope<T>&)> builder,
                                      ShowOptions options = {});

  // Returns the loading dialog's tag. Its "Cancel" dismisses every dialog of
  // this manager, then runs onCancel.
  std::optional<QString> showLoading(const QString& text, std::function<void()> onCancel = nullptr);

  void dismissByTag(const QString& tag);
  void dismissAll();
  bool existing(const QString& tag) const;
  // The registered tags in registration order.
  std::vector<QString> tags() const;
  int tagCount() const { return tagCount_; }

  bridge::WindowContext& window() const { return window_; }

  void setOverlayState(std::shared_ptr<common::OverlayKeyState> state);
  const std::shared_ptr<common::OverlayKeyState>& overlayKeyState() const {
    return overlayKeyState_;
  }

  // Whether a session page shows its floating mobile-action buttons; stored
  // as the local UI option "showMobileActions".
  Observable<bool>& mobileActionsOverlayVisible() { return mobileActionsOverlayVisible_; }
  void setMobileActionsOverlayVisible(bool visible, bool store = true);
  void loadMobileActionsOverlayVisible();
  void hideMobileActionsOverlay(bool store = true);

 private:
  class Dialog {
   public:
    virtual ~Dialog() = default;
    virtual void completeEmpty() = 0;
    QString tag;
    std::unique_ptr<common::OverlayEntry> entry;
    int interceptorId = 0;
    bool done = false;
  };
  template <class T>
  class TypedDialog;

  using ContentFactory =
      std::function<QWidget*(common::Overlay& overlay, std::shared_ptr<Dialog> dialog)>;

  // Registers and inserts; false (nothing registered) without an overlay.
  bool open(const std::shared_ptr<Dialog>& dialog, const ShowOptions& options,
            const ContentFactory& content);
  QString nextTag() { return QString::number(tagCount_++); }
  // Leaves the overlay, the interceptor list and the open list; false when
  // it had ended before.
  bool finish(Dialog& dialog);
  void unregisterIfNamed(const Dialog& dialog);
  std::shared_ptr<Dialog> registered(const QString& tag) const;
  // Hands a completion to a later turn of the loop, with errors logged.
  static void post(std::function<void()> completion);

  bridge::WindowContext& window_;
  std::weak_ptr<common::BackInterceptors> interceptors_;
  std::vector<std::pair<QString, std::shared_ptr<Dialog>>> dialogs_;  // registration order
  std::vector<std::shared_ptr<Dialog>> open_;                         // registered or displaced
  std::shared_ptr<common::OverlayKeyState> overlayKeyState_ =
      std::make_shared<common::OverlayKeyState>();
  int tagCount_ = 0;
  Observable<bool> mobileActionsOverlayVisible_{true};
  std::unique_ptr<common::OverlayEntry> mobileActionsOverlayEntry_;
};

// ---- implementation of the template -----------------------------------------

template <class T>
class OverlayDialogManager::TypedDialog : public OverlayDialogManager::Dialog {
 public:
  using State = typename bridge::Task<std::optional<T>>::State;
  void completeEmpty() override { complete(std::nullopt); }
  void complete(std::optional<T> result) {
    auto target = state;
    OverlayDialogManager::post(
        [target, value = std::move(result)]() mutable { target->complete(std::move(value)); });
  }
  std::shared_ptr<State> state = std::make_shared<State>();
};

template <class T>
bridge::Task<std::optional<T>> OverlayDialogManager::show(
    std::function<QWidget*(const DialogScope<T>&)> builder, ShowOptions options) {
  auto dialog = std::make_shared<TypedDialog<T>>();
  auto task = bridge::Task<std::optional<T>>(dialog->state);
  const ContentFactory content = [this, builder = std::move(builder)](
                                     common::Overlay&, std::shared_ptr<Dialog> base) {
    std::weak_ptr<Dialog> weak = base;
    DialogScope<T> scope(base->tag, [this, weak](std::optional<T> result) {
      // The record lives while the dialog is open, and never outlives its manager.
      const auto record = weak.lock();
      if (!record || !finish(*record)) return;
      unregisterIfNamed(*record);
      static_cast<TypedDialog<T>&>(*record).complete(std::move(result));
    });
    return builder(scope);
  };
  if (!open(dialog, options, content)) {
    return bridge::Task<std::optional<T>>::failed(
        std::make_exception_ptr(OverlayError(kNoOverlayError)));
  }
  return task;
}

}  // namespace tellmora::models
