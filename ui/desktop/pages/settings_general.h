// The General tab of the settings: the service, theme, language, hardware
// codec, audio input, recording, the Wayland screen selection and the other
// options of this machine. Every control writes its option at once.
//
// Loop thread of the window only.
#pragma once

#include "bridge/clock.h"
#include "bridge/task.h"
#include "common/observable.h"
#include "desktop/pages/settings_controls.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tellmora::desktop {

// The folder chooser of the recording directory, replaceable per window
// (tests): the chosen folder, none when cancelled. Starts in `start` when
// it is not empty.
struct FolderChooser {
  std::function<std::optional<QString>(QWidget* parent, const QString& start)> choose;
  FolderChooser();
};

// The languages the drop-down offers: the core's [[code, name], ...] kept
// for the supported locales, in the core's order (a later pair of a code
// renames the earlier one), after the default entry ("default" in a custom
// client, else ""). Throws std::runtime_error for text that is not a list
// of pairs of texts.
struct LanguageChoice {
  QStringList keys;
  QStringList names;  // the default entry's name left empty for the caller
};
LanguageChoice languageChoice(const QString& langsJson, const QString& defaultKey);

class GeneralTab : public SettingsTabView {
  Q_OBJECT
 public:
  explicit GeneralTab(bridge::WindowContext& ctx, QWidget* parent = nullptr);
  bool serviceButtonEnabled() const { return serviceButtonEnabled_.value(); }

 protected:
  void build(QVBoxLayout* column) override;

 private:
  QWidget* serviceCard();
  QWidget* themeCard();
  QWidget* languageCard();
  QWidget* hwcodecCard();
  QWidget* audioCard();
  QWidget* recordingCard();
  QWidget* otherCard(bool outgoingOnly, bool incomingOnly);
  bridge::Task<void> pressService();
  bridge::Task<void> chooseTheme(QString mode);
  bridge::Task<void> chooseLanguage(QString key);
  bridge::Task<void> changeDirectory(QString current);

  std::shared_ptr<Observable<bool>> svcStopped_;
  Observable<bool> serviceButtonEnabled_{true};
  bridge::TimerHandle serviceRest_;
};

}  // namespace tellmora::desktop
