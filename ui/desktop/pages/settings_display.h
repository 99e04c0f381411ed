// The Display tab: the defaults new remote sessions start with (view and
// scroll style, image quality, codec, trackpad speed, privacy mode and the
// on/off session options), all user-default options of the core except the
// privacy-mode implementation.
//
// Loop thread of the window only.
#pragma once

#include "desktop/pages/settings_controls.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace tellmora::desktop {

// The codec rows: the four software codecs, then "H264" and "H265" for the
// codecs the core decodes in hardware ({"h264": bool, "h265": bool}). An
// unreadable answer keeps the rows added so far and is logged.
std::vector<std::pair<QString, QString>> codecChoices(const QString& hwdecodings);
// The core's [[key, label], ...]; none when it is not such a list (logged).
std::optional<std::vector<std::pair<QString, QString>>> privacyModeChoices(const QString& impls);

class DisplayTab : public SettingsTabView {
  Q_OBJECT
 public:
  explicit DisplayTab(bridge::WindowContext& ctx, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout* column) override;

 private:
  QWidget* radioCard(const QString& title, const QString& key,
                     const std::vector<std::pair<QString, QString>>& rows,
                     std::vector<QWidget*> below = {});
  QWidget* privacyCard();
  QWidget* otherCard();
  bridge::Task<void> write(QString key, QString value);
  bridge::Task<void> writeMachine(QString key, QString value);
};

}  // namespace tellmora::desktop
