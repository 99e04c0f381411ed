/*
 * Turns a message box request into what the box shows, without creating a widget. msgBoxLayout
 * builds the button list in display order and takes icon and colour from msgboxIcon and
 * msgboxColor, which look at the type alone. For the body, splitLinks cuts the text into spans and
 * linkedRichText turns them into markup whose anchors carry span numbers, while linkTarget and
 * isOpenableLink judge the text of a single link. Apart from two constant patterns nothing is kept
 * between calls.
 */
#include "common/msgbox_rules.h"

#include "common/plain_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace tellmora::common {

namespace {
bool has(const QString& type, const char* word) { return type.contains(QLatin1String(word)); }
bool is(const QString& type, const char* whole) { return type == QLatin1String(whole); }
}  // namespace

MsgBoxIcon msgboxIcon(const QString& type) {
  // The rules run from weak to strong and a later match replaces an earlier one: "error-info" is
  // cancel first and ends as info.
  MsgBoxIcon icon =
      has(type, "error") || is(type, "re-input-password") ? MsgBoxIcon::cancel : MsgBoxIcon::none;
  if (is(type, "wait-uac") || is(type, "wait-remote-accept-nook")) {
    icon = MsgBoxIcon::hourglass;
  } else if (has(type, "success")) {
    icon = MsgBoxIcon::checkCircle;
  }
  if (is(type, "on-uac") || is(type, "on-foreground-elevated")) icon = MsgBoxIcon::adminShield;
  if (has(type, "info")) icon = MsgBoxIcon::info;
  return icon;
}

QRgb msgboxColor(const QString& type) {
  return has(type, "success") ? kStatusGreenColor : kStatusRedColor;
}

MsgBoxLayout msgBoxLayout(const MsgBoxRequest& request) {
  const QString& type = request.type;
  MsgBoxLayout layout;
  if (!request.link.isEmpty()) layout.buttons.push_back(MsgBoxButton::jumpLink);
  // The title is compared exactly and untranslated. The time-out is tested for being present, not
  // for its value, so 0 seconds also gives the button.
  if (request.hasReconnect && request.title == QLatin1String("Connection Error") &&
      request.reconnectTimeout) {
    layout.buttons.push_back(MsgBoxButton::reconnect);
  }
  if (has(type, "hasclose")) layout.buttons.push_back(MsgBoxButton::close);
  // A given hasCancel wins over the type: with true, even an "error" box gets Cancel. Without one,
  // "restarting" counts only as the whole type, the other two words as parts.
  const bool cancel = request.hasCancel.value_or(!has(type, "error") && !has(type, "nocancel") &&
                                                 !is(type, "restarting"));
  if (cancel) layout.buttons.push_back(MsgBoxButton::cancel);
  // Here "success" must be the whole type: "custom-success" still gets OK, while "nook" anywhere
  // removes it.
  if (!is(type, "connecting") && !is(type, "success") && !has(type, "nook")) {
    layout.buttons.push_back(MsgBoxButton::ok);
    layout.submitOnEnter = true;
  }
  layout.icon = msgboxIcon(type);
  layout.color = msgboxColor(type);
  return layout;
}

QString msgBoxTag(const QString& sessionId, const QString& type, const QString& title,
                  const QString& text, const QString& link) {
  const QChar dash(u'-');
  return sessionId + dash + type + dash + title + dash + text + dash + link;
}

QString msgboxTranslateText(const Translator& translate, const QString& text) {
  const QString separator = QStringLiteral(": ");
  // "Failed to open: file: x" gives three keys, translated apart and joined with the same
  // separator.
  if (text.startsWith(QLatin1String("Failed")) && text.contains(separator)) {
    QStringList pieces = text.split(separator);
    for (auto& piece : pieces) piece = translate(piece);
    return pieces.join(separator);
  }
  const qsizetype blank = text.indexOf(u' ');
  if (blank >= 0) {
    const QString first = text.left(blank);
    if (first.endsWith(QLatin1String("_tip"))) {
      const QString head = translate(first);
      // The blank between is put back, and the rest is translated as one text even when it
      // contains more blanks.
      return head + u' ' + translate(text.mid(blank + 1));
    }
  }
  return translate(text);
}

std::vector<TextSpan> splitLinks(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("(https?://[^\\s]+)"));
  std::vector<TextSpan> spans;
  qsizetype at = 0;
  auto matches = pattern.globalMatch(text);
  while (matches.hasNext()) {
    const auto match = matches.next();
    if (match.capturedStart() > at)
      spans.push_back({text.mid(at, match.capturedStart() - at), false});
    spans.push_back({match.captured(1), true});
    at = match.capturedEnd();
  }
  if (at < text.size()) spans.push_back({text.mid(at), false});
  return spans;
}

QString linkTarget(const QString& shownLink) {
  static const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
  QString target = shownLink;
  return target.remove(trailing);
}

bool isOpenableLink(const QString& link) {
  const qsizetype colon = link.indexOf(u':');
  // Rejects both a missing colon (-1) and an empty scheme such as ":http" (0).
  if (colon <= 0) return false;
  const QString scheme = link.left(colon).toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString linkedRichText(const std::vector<TextSpan>& spans, const QString& linkColor) {
  QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // Escaping comes last, so that whatever displayText gives back is escaped too.
    const QString shown = displayText(spans[i].text).toHtmlEscaped();
    if (spans[i].isLink) {
      // One arg call fills in the three values together, so a "%1" or "%2" inside the shown text
      // stays as it is.
      html +=
          QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: underline\">%3</a>")
              .arg(QString::number(i), linkColor, shown);
    } else {
      html += shown;
    }
  }
  return html + QStringLiteral("</span>");
}

QString connectionText(const Translator& translate, bool secure, bool direct,
                       const QString& streamType) {
  const char* key =
      secure
          ? (direct ? "Direct and encrypted connection" : "Relayed and encrypted connection")
          : (direct ? "Direct and unencrypted connection" : "Relayed and unencrypted connection");
  QString text = translate(QString::fromLatin1(key));
  if (streamType.isEmpty()) return text;
  const QString stream = streamType == QLatin1String("Relay") ? QStringLiteral("TCP") : streamType;
  return text + QStringLiteral(" (") + stream + u')';
}

QString platformImageName(const QString& platform) {
  if (platform.isEmpty()) return {};
  if (platform == QLatin1String("Mac OS")) return QStringLiteral("mac");
  if (platform == QLatin1String("Linux")) return QStringLiteral("linux");
  if (platform == QLatin1String("Android")) return QStringLiteral("android");
  return QStringLiteral("win");
}

}  // namespace tellmora::common
