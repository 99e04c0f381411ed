// The window-free rules of the generic message box: which buttons, icon and
// colour a message type gets, its tag, how its body text is translated, and
// how a body text is cut into plain spans and web links.
//
// A type is never parsed into words: a rule tests either the whole type or
// whether it contains a word.
#pragma once

#include "common/theme_colors.h"

#include <QRgb>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tellmora::common {

using Translator = std::function<QString(const QString& key)>;

enum class MsgBoxButton { jumpLink, reconnect, close, cancel, ok };
enum class MsgBoxIcon { none, cancel, hourglass, checkCircle, adminShield, info };

struct MsgBoxLayout {
  std::vector<MsgBoxButton> buttons;  // left to right
  bool submitOnEnter = false;         // only boxes with "OK"
  MsgBoxIcon icon = MsgBoxIcon::none;
  QRgb color = kStatusRedColor;
};

struct MsgBoxRequest {
  QString type = {};
  QString title = {};
  QString link = {};
  std::optional<bool> hasCancel = std::nullopt;
  bool hasReconnect = false;
  std::optional<int> reconnectTimeout = std::nullopt;  // seconds
};

MsgBoxIcon msgboxIcon(const QString& type);
QRgb msgboxColor(const QString& type);
MsgBoxLayout msgBoxLayout(const MsgBoxRequest& request);

// "<session>-<type>-<title>-<text>-<link>", every part as given (untranslated),
// so a cancel from the core finds the box by the part after the session id.
QString msgBoxTag(const QString& sessionId, const QString& type, const QString& title,
                  const QString& text, const QString& link);

// The body's own translation: "Failed…: …" piece by piece; "<word>_tip rest"
// as two texts; anything else whole.
QString msgboxTranslateText(const Translator& translate, const QString& text);

// A body text cut at its web links ("http://" or "https://" up to the next
// white space), in order; no empty plain spans.
struct TextSpan {
  QString text;
  bool isLink = false;
};
std::vector<TextSpan> splitLinks(const QString& text);

// What a click on a shown link opens: the link without a trailing run of
// ".,;!?" (the sentence's punctuation, not the link's).
QString linkTarget(const QString& shownLink);

// Only http and https links are ever opened: message texts may come from a peer.
bool isOpenableLink(const QString& link);

// Rich text of the spans for a label: every plain span escaped (a message
// never steers the markup), each link an anchor whose target is its span index.
QString linkedRichText(const std::vector<TextSpan>& spans, const QString& linkColor);

// "Direct and encrypted connection" etc., then " (<stream>)" with "Relay" as "TCP".
QString connectionText(const Translator& translate, bool secure, bool direct,
                       const QString& streamType);

// The asset name of a platform's picture ("mac", "linux", "android", "win"),
// empty for an empty platform name.
QString platformImageName(const QString& platform);

}  // namespace tellmora::common
