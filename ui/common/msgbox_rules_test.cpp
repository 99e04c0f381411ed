/*
 * Pins down the message box rules as plain function calls, with no window or event loop. Layout
 * tests compare complete button lists, so an extra button or another order fails too. Translation
 * tests use a translator that records its keys, because the way a text was cut cannot be seen in
 * the result when the pieces come back unchanged. Link tests cover the cutting, the target that is
 * opened, the permitted schemes and the markup.
 */
#include "common/msgbox_rules.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace tellmora::common {
namespace {

// The colours every check below expects, written out.
constexpr QRgb kMsgBoxGreen = 0xFF32BEA6;
constexpr QRgb kMsgBoxRed = 0xFFE04F5F;

using B = MsgBoxButton;
using I = MsgBoxIcon;

struct TypeRow {
  const char* type;
  std::vector<MsgBoxButton> buttons;
  MsgBoxIcon icon;
  QRgb color;
};

TEST(MsgBoxLayoutTest, ButtonsIconAndColourOfEveryTypeInUse) {
  // The rows show part against whole matching: "re-input-password" gets the cancel icon by its
  // whole name, "nocancel-error" by containing "error". A name such as
  // "custom-nook-nocancel-hasclose" combines three rules and is left with Close.
  const std::vector<TypeRow> rows = {
      {"error", {B::ok}, I::cancel, kMsgBoxRed},
      {"nocancel-error", {B::ok}, I::cancel, kMsgBoxRed},
      {"success", {B::cancel}, I::checkCircle, kMsgBoxGreen},
      {"info", {B::cancel, B::ok}, I::info, kMsgBoxRed},
      {"connecting", {B::cancel}, I::none, kMsgBoxRed},
      {"restarting", {B::ok}, I::none, kMsgBoxRed},
      {"input-password", {B::cancel, B::ok}, I::none, kMsgBoxRed},
      {"custom-os-password", {B::cancel, B::ok}, I::none, kMsgBoxRed},
      {"re-input-password", {B::cancel, B::ok}, I::cancel, kMsgBoxRed},
      {"wait-uac", {B::cancel, B::ok}, I::hourglass, kMsgBoxRed},
      {"wait-remote-accept-nook", {B::cancel}, I::hourglass, kMsgBoxRed},
      {"on-uac", {B::cancel, B::ok}, I::adminShield, kMsgBoxRed},
      {"on-foreground-elevated", {B::cancel, B::ok}, I::adminShield, kMsgBoxRed},
      {"custom-nocancel", {B::ok}, I::none, kMsgBoxRed},
      {"custom-nocancel-info", {B::ok}, I::info, kMsgBoxRed},
      {"custom-nook-nocancel-hasclose", {B::close}, I::none, kMsgBoxRed},
      {"custom-nook-nocancel-hasclose-info", {B::close}, I::info, kMsgBoxRed},
      {"custom-nook-nocancel-hasclose-error", {B::close}, I::cancel, kMsgBoxRed},
      {"custom-error-nook-nocancel-hasclose", {B::close}, I::cancel, kMsgBoxRed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    const auto layout = msgBoxLayout({.type = QString::fromLatin1(row.type)});
    EXPECT_EQ(layout.buttons, row.buttons);
    EXPECT_EQ(layout.icon, row.icon);
    EXPECT_EQ(layout.color, row.color);
    // Enter confirms exactly the boxes that have "OK".
    EXPECT_EQ(layout.submitOnEnter, !row.buttons.empty() && row.buttons.back() == B::ok);
  }
}

TEST(MsgBoxLayoutTest, GivenCancelLinkAndReconnectComeInFixedOrder) {
  // An "error" box has no Cancel of its own; the given true adds it, before OK. In the next check
  // false removes the one that "info" would get.
  EXPECT_EQ(msgBoxLayout({.type = QStringLiteral("error"), .hasCancel = true}).buttons,
            (std::vector<B>{B::cancel, B::ok}));
  EXPECT_EQ(msgBoxLayout({.type = QStringLiteral("info"), .hasCancel = false}).buttons,
            (std::vector<B>{B::ok}));

  // Meets all the conditions for a reconnect button at once; the changes below break one condition
  // each on a fresh copy.
  MsgBoxRequest full{.type = QStringLiteral("info"),
                     .title = QStringLiteral("Connection Error"),
                     .link = QStringLiteral("https://a.b"),
                     .hasReconnect = true,
                     .reconnectTimeout = 3};
  EXPECT_EQ(msgBoxLayout(full).buttons,
            (std::vector<B>{B::jumpLink, B::reconnect, B::cancel, B::ok}));

  // The count-down needs the exact title, a reconnect action and a time-out.
  for (auto change : std::vector<std::function<void(MsgBoxRequest&)>>{
           [](MsgBoxRequest& r) { r.title = QStringLiteral("Connection error"); },
           [](MsgBoxRequest& r) { r.hasReconnect = false; },
           [](MsgBoxRequest& r) { r.reconnectTimeout.reset(); }}) {
    MsgBoxRequest request = full;
    change(request);
    EXPECT_EQ(msgBoxLayout(request).buttons, (std::vector<B>{B::jumpLink, B::cancel, B::ok}));
  }
  // Close comes after Reconnect, and the words in the type do not suppress the link and reconnect
  // buttons.
  full.type = QStringLiteral("custom-nook-nocancel-hasclose");
  EXPECT_EQ(msgBoxLayout(full).buttons, (std::vector<B>{B::jumpLink, B::reconnect, B::close}));
}

TEST(MsgBoxLayoutTest, IconRulesOverrideEachOtherInOrder) {
  // The order of words in the type does not matter, the order of the rules does: info beats
  // success, success beats error.
  EXPECT_EQ(msgboxIcon(QStringLiteral("error-success")), I::checkCircle);
  EXPECT_EQ(msgboxIcon(QStringLiteral("error-info")), I::info);
  EXPECT_EQ(msgboxIcon(QStringLiteral("success-info")), I::info);
  // The colour looks for success alone: the info icon replaces the check mark, but green stays.
  EXPECT_EQ(msgboxColor(QStringLiteral("success-info")), kMsgBoxGreen);
  EXPECT_EQ(msgboxIcon(QStringLiteral("")), I::none);
}

TEST(MsgBoxTagTest, PartsAsGivenJoinedByDashes) {
  EXPECT_EQ(msgBoxTag(QStringLiteral("S"), QStringLiteral("error"), QStringLiteral("T"),
                      QStringLiteral("X"), {}),
            QStringLiteral("S-error-T-X-"));
}

// Records every text handed to the translator and answers from a table.
struct RecordingTranslator {
  QStringList calls;
  // Keys not listed here are returned unchanged.
  std::map<QString, QString> table;
  Translator fn() {
    // Captures this, so the translator must not be used after the recorder is gone.
    return [this](const QString& key) {
      calls << key;
      const auto found = table.find(key);
      return found == table.end() ? key : found->second;
    };
  }
};

TEST(MsgboxTranslateTextTest, FailedTextsGoPieceByPiece) {
  RecordingTranslator t;
  t.table[QStringLiteral("file")] = QStringLiteral("FILE");
  // Both separators count, giving three keys; only "file" has an entry, so only the middle piece
  // changes.
  EXPECT_EQ(msgboxTranslateText(t.fn(), QStringLiteral("Failed to open: file: x")),
            QStringLiteral("Failed to open: FILE: x"));
  EXPECT_EQ(t.calls, (QStringList{QStringLiteral("Failed to open"), QStringLiteral("file"),
                                  QStringLiteral("x")}));
}

TEST(MsgboxTranslateTextTest, TipWordAndRestAreTranslatedApart) {
  RecordingTranslator t;
  t.table[QStringLiteral("login_linux_tip")] =
      QStringLiteral("A much longer translation of the tip");
  // The translated tip is much longer than its key; the rest must be cut from the original text,
  // at the key's blank, not from the translation.
  EXPECT_EQ(msgboxTranslateText(t.fn(), QStringLiteral("login_linux_tip foo bar")),
            QStringLiteral("A much longer translation of the tip foo bar"));
  EXPECT_EQ(t.calls, (QStringList{QStringLiteral("login_linux_tip"), QStringLiteral("foo bar")}));
}

TEST(MsgboxTranslateTextTest, EverythingElseIsOneText) {
  // The first four just miss a rule: "Failed" without ": ", a separator without a leading
  // "Failed", a "_tip" word with nothing after it, and a first word ending in "tip_". The empty
  // text still reaches the translator once.
  for (const char* text :
       {"Failed without separator", "Error: no Failed", "a_tip", "tip_ word", "plain words", ""}) {
    RecordingTranslator t;
    msgboxTranslateText(t.fn(), QString::fromLatin1(text));
    EXPECT_EQ(t.calls, QStringList{QString::fromLatin1(text)}) << text;
  }
}

TEST(LinkSpansTest, LinksAreCutOutInOrder) {
  // The full stop after the first link belongs to its span, since a link runs up to white space;
  // the blanks around the links stay with the plain spans.
  const auto spans = splitLinks(QStringLiteral("see https://a.b/c. and http://x?y=1 end"));
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[0].text, QStringLiteral("see "));
  EXPECT_TRUE(spans[1].isLink);
  EXPECT_EQ(spans[1].text, QStringLiteral("https://a.b/c."));
  EXPECT_EQ(spans[2].text, QStringLiteral(" and "));
  EXPECT_EQ(spans[3].text, QStringLiteral("http://x?y=1"));
  EXPECT_TRUE(spans[3].isLink);
  EXPECT_EQ(spans[4].text, QStringLiteral(" end"));
  EXPECT_FALSE(spans[4].isLink);
  EXPECT_EQ(splitLinks(QStringLiteral("no links")).size(), 1u);
  EXPECT_TRUE(splitLinks(QString()).empty());
}

TEST(LinkSpansTest, TrailingPunctuationIsNotOpened) {
  EXPECT_EQ(linkTarget(QStringLiteral("https://a.b/c.")), QStringLiteral("https://a.b/c"));
  // A run of mixed marks goes as a whole; in the next check the dot is inside the link and stays.
  EXPECT_EQ(linkTarget(QStringLiteral("https://a.b/c?!.,;")), QStringLiteral("https://a.b/c"));
  EXPECT_EQ(linkTarget(QStringLiteral("https://a.b/c.d")), QStringLiteral("https://a.b/c.d"));
}

TEST(LinkSpansTest, OnlyHttpAndHttpsOpen) {
  EXPECT_TRUE(isOpenableLink(QStringLiteral("https://a.b")));
  EXPECT_TRUE(isOpenableLink(QStringLiteral("HTTP://a.b")));
  // "httpx" shows that the scheme is compared whole, "http" and "" have no colon, and ":http" has
  // nothing before it.
  for (const char* link :
       {"httpx://a", "file:///etc/passwd", "javascript:alert(1)", "http", "", ":http"}) {
    EXPECT_FALSE(isOpenableLink(QString::fromLatin1(link))) << link;
  }
}

TEST(LinkSpansTest, RichTextEscapesPlainSpansAndLinks) {
  // The text gives two spans, plain and link, so the anchor expected below has index 1. Both
  // contain tags, and neither may survive unescaped.
  const QString html = linkedRichText(splitLinks(QStringLiteral("<b>x</b> https://a.b/<i>")),
                                      QStringLiteral("#123456"));
  EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
  EXPECT_FALSE(html.contains(QStringLiteral("<i>")));
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; ")));
  EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"1\"")));
  EXPECT_TRUE(html.contains(QStringLiteral(">https://a.b/&lt;i&gt;</a>")));
}

TEST(ConnectionTextTest, FourTextsAndTheStreamType) {
  const Translator same = [](const QString& key) { return key; };
  EXPECT_EQ(connectionText(same, true, true, {}),
            QStringLiteral("Direct and encrypted connection"));
  EXPECT_EQ(connectionText(same, true, false, {}),
            QStringLiteral("Relayed and encrypted connection"));
  EXPECT_EQ(connectionText(same, false, true, {}),
            QStringLiteral("Direct and unencrypted connection"));
  EXPECT_EQ(connectionText(same, false, false, QStringLiteral("Relay")),
            QStringLiteral("Relayed and unencrypted connection (TCP)"));
  EXPECT_EQ(connectionText(same, true, true, QStringLiteral("UDP")),
            QStringLiteral("Direct and encrypted connection (UDP)"));
  // A translator that changes its key shows that the translated text is returned; the identity
  // above could not tell.
  const Translator upper = [](const QString& key) { return key.toUpper(); };
  EXPECT_EQ(connectionText(upper, true, true, {}),
            QStringLiteral("DIRECT AND ENCRYPTED CONNECTION"));
}

TEST(PlatformImageTest, NamesOfThePictures) {
  // An unknown name such as "BSD" falls to "win"; only the empty name gives an empty result.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"Mac OS", "mac"},  {"Linux", "linux"}, {"Android", "android"},
      {"Windows", "win"}, {"BSD", "win"},     {"", ""}};
  for (const auto& [platform, name] : rows) {
    EXPECT_EQ(platformImageName(QString::fromLatin1(platform)), QString::fromLatin1(name))
        << platform;
  }
}

}  // namespace
}  // namespace tellmora::common
