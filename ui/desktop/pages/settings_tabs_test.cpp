/*
 * Checks the General, Display and About tabs and the Wayland card, each placed alone in a test
 * window over the simulated core. A test first sets the core's state (options, build flags, local
 * system, prepared answers), then creates the tab, finds its controls by object name, uses them
 * and reads back what reached the core's stores or its journal of calls. That order matters,
 * because a tab takes its rows and first values from the core while it is being built. Delayed
 * writes and countdowns are driven with advance(), so their exact moment can be checked. Two plain
 * tests call the list-reading functions directly, without a window.
 */
#include "bridge/testing/log_capture.h"
#include "bridge/testing/recording_window_calls.h"
#include "common/web_link.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/setting_widgets.h"
#include "desktop/pages/settings_about.h"
#include "desktop/pages/settings_display.h"
#include "desktop/pages/settings_general.h"
#include "desktop/pages/testing/settings_fixture.h"
#include "desktop/widgets/button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

namespace tellmora::desktop {
namespace {

using bridge::testing::pumpPending;
using bridge::testing::pumpUntil;

class TabsTest : public testing::SettingsTest {
 protected:
  // Builds the tab on the current context and places it in the test window. Build flags and system
  // properties have to be set before this call, and after a change of flags start() comes first.
  template <class Tab>
  Tab* open() {
    auto* tab = host(new Tab(ctx()));
    // The condition is never true, so the loop runs for the whole limit instead of stopping at the
    // first event.
    pumpUntil([] { return false; }, 30);  // the asynchronous cards arrive
    return tab;
  }
  // isVisibleTo asks whether the widget would show if the root did, so a row hidden on purpose
  // counts as absent whether or not the window itself is on screen. A missing widget gives false
  // too.
  bool shows(const char* name) {
    auto* w = find(name);
    return w && w->isVisibleTo(window->root.get());
  }
  // Null when the tab offers no row for the key, which tests use to check that a row is left out.
  OptionCheckBox* option(const char* key) {
    return find<OptionCheckBox>(QStringLiteral("option-") + QString::fromUtf8(key));
  }
  // Starts from a default LocalSystem each time, so a second call does not add to the first:
  // properties it leaves alone go back to their defaults.
  void systemWith(void (*change)(standin::LocalSystem&)) {
    standin::LocalSystem local;
    change(local);
    standin::setLocalSystem(local);
  }
};

// ---- General ---------------------------------------------------------------------------

TEST_F(TabsTest, GeneralRowsFollowTheBuild) {
  // Set once for all three builds below. The wallpaper row's absence in the outgoing-only build
  // therefore comes from the flag, and the row is there again in the incoming-only build.
  systemWith([](standin::LocalSystem& s) { s.removeWallpaper = true; });
  open<GeneralTab>();
  for (const char* name : {"settings-service-button", "settings-audio-input",
                           "option-allow-auto-record-incoming", "option-allow-remove-wallpaper",
                           "option-allow-auto-record-outgoing", "option-enable-check-update"}) {
    EXPECT_TRUE(shows(name)) << name;
  }

  // The flag is followed by start() and a new tab, since the rows of a tab already built are not
  // what is being checked.
  standin::setBuildFlag("is_outgoing_only", true);
  start();
  open<GeneralTab>();
  for (const char* name : {"settings-service-button", "settings-audio-input",
                           "option-allow-auto-record-incoming", "option-allow-remove-wallpaper"}) {
    EXPECT_FALSE(shows(name)) << name;
  }
  EXPECT_TRUE(shows("option-allow-auto-record-outgoing"));

  standin::setBuildFlag("is_outgoing_only", false);
  standin::setBuildFlag("is_incoming_only", true);
  start();
  open<GeneralTab>();
  EXPECT_FALSE(shows("option-allow-auto-record-outgoing"));
  auto* other = find("settings-card-Other");
  ASSERT_TRUE(other);
  QStringList keys;
  // Compares the complete list of rows, so an extra row or a changed order fails as well as a
  // missing one.
  for (auto* row : other->findChildren<OptionCheckBox*>()) keys << row->objectName();
  EXPECT_EQ(keys, (QStringList{QStringLiteral("option-enable-abr"),
                               QStringLiteral("option-allow-remove-wallpaper")}));
}

TEST(LanguageChoice, KeepsTheSupportedLocalesInTheCoresOrder) {
  // The second argument is the key of the default entry, which is put in front of the core's
  // languages. "de" is dropped as unsupported, so en, de, fa become "", en, fa and the Persian
  // name sits at index 2.
  const auto choice = languageChoice(
      QString::fromUtf8(R"([["en","English"],["de","Deutsch"],["fa","فارسی"]])"), QString());
  EXPECT_EQ(choice.keys, (QStringList{QString(), QStringLiteral("en"), QStringLiteral("fa")}));
  EXPECT_EQ(choice.names[2], QString::fromUtf8("فارسی"));
  const auto renamed = languageChoice(QStringLiteral(R"([["en","A"],["fa","F"],["en","B"]])"),
                                      QStringLiteral("default"));
  // A key listed twice keeps its first place and takes its last name: "en" stays right after the
  // default entry but is called "B", not "A".
  EXPECT_EQ(renamed.keys,
            (QStringList{QStringLiteral("default"), QStringLiteral("en"), QStringLiteral("fa")}));
  EXPECT_EQ(renamed.names[1], QStringLiteral("B"));
  // In turn: not a list, a pair without its name, a name that is not text, and no JSON at all.
  // Each has to throw rather than give a shortened list; the General tab turns such a failure into
  // a log line and an empty card.
  for (const char* bad : {"{}", R"([["en"]])", R"([["en",1]])", "nope"}) {
    EXPECT_THROW(languageChoice(QString::fromUtf8(bad), QString()), std::runtime_error) << bad;
  }
}

TEST_F(TabsTest, ChoosingDefaultStoresTheBuildsDefaultAndReloadsTheWindows) {
  // A stored language that is not supported is shown as "Default".
  standin::setOption(standin::OptionStore::Local, "lang", "de");
  open<GeneralTab>();
  auto* combo = find<common::ComboBox>("settings-language");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->box()->currentText(), QStringLiteral("Default"));
  // Picks the row that is already shown, which must not write anything: the stored "de" is left as
  // it is.
  combo->pick(0);
  pumpPending();
  EXPECT_EQ(calls("main_set_local_option"), 0);

  bridge::testing::RecordingWindowCalls windows;
  // One other window is open, so exactly one rebuild call is expected further down.
  windows.open = {7};
  ctx().setWindowCalls(&windows);
  standin::setOption(standin::OptionStore::Local, "lang", "fa");
  // The first tab has to go before the second opens, or a lookup by name could still find the old
  // combo box.
  delete find<GeneralTab>("settings-general");
  open<GeneralTab>();
  combo = find<common::ComboBox>("settings-language");
  EXPECT_EQ(combo->box()->currentText(), QString::fromUtf8("فارسی"));
  combo->pick(0);
  pumpPending();
  // "Default" is kept as an empty text, and the same empty text is what the core is told as the
  // new language.
  EXPECT_EQ(local("lang"), "");
  EXPECT_EQ(sent("main_change_language", "lang"), std::vector<std::string>{""});
  ASSERT_EQ(windows.calls.size(), 1u);
  EXPECT_EQ(windows.calls[0].second, QStringLiteral("rebuild "));
  EXPECT_EQ(ctx().cachedLocaleName, QStringLiteral("en_US"));
  // `windows` is a local that ends with this test body, while the context lives on into the
  // teardown, so the pointer is taken back here.
  ctx().setWindowCalls(nullptr);
}

TEST_F(TabsTest, AnUnreadableLanguageListLeavesTheCardEmpty) {
  bridge::testing::LogCapture log;
  // A pair without its name, one of the shapes languageChoice refuses. The answer must be in place
  // before the tab is built, because that is when the list is read.
  standin::answer("main_get_langs", standin::Value("[[\"en\"]]"));
  open<GeneralTab>();
  EXPECT_TRUE(find("settings-card-Language"));
  EXPECT_FALSE(find("settings-language"));
  EXPECT_TRUE(log.contains(QStringLiteral("[Settings] reading the language list failed")));
  EXPECT_TRUE(find("settings-card-Theme"));  // the rest of the tab is there
}

TEST_F(TabsTest, TickingTheHardwareCodecChecksItOnceAfterTheWrite) {
  systemWith([](standin::LocalSystem& s) { s.hwcodec = true; });
  open<GeneralTab>();
  auto* box = option("enable-hwcodec");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->box()->isChecked());
  // On is stored as an empty text and off as "N". Unticking only writes, so the count of checks
  // stays 0; ticking again writes "" and brings it to 1.
  click(box->box());
  EXPECT_EQ(machine("enable-hwcodec"), "N");
  EXPECT_EQ(standin::systemRecord().hwcodecChecks, 0);
  click(box->box());
  EXPECT_EQ(machine("enable-hwcodec"), "");
  EXPECT_EQ(standin::systemRecord().hwcodecChecks, 1);
}

TEST_F(TabsTest, TheWallpaperTestRunsOnceAndCountsDown) {
  systemWith([](standin::LocalSystem& s) { s.removeWallpaper = true; });
  open<GeneralTab>();
  // The test button exists only while the option is ticked, and it arrives some time after the
  // click, hence the wait below before looking for it.
  EXPECT_FALSE(find("settings-wallpaper-test"));
  click(option("allow-remove-wallpaper")->box());
  EXPECT_EQ(machine("allow-remove-wallpaper"), "Y");
  pumpUntil([] { return false; }, 30);
  auto* test = find<CountdownButton>("settings-wallpaper-test");
  ASSERT_TRUE(test);
  click(test);
  // A list with one element of value 5, not five elements: a single test was started, for the same
  // 5 seconds the button counts down from.
  EXPECT_EQ(standin::systemRecord().wallpaperTests, std::vector<uint64_t>{5});
  // The text right after the click is taken first, then one after each of six seconds. That makes
  // seven texts: "5 s" down to "0 s", and on the sixth step the button's own label again.
  QStringList shown{test->text()};
  for (int i = 0; i < 6; ++i) {
    advance(1000);
    shown << test->text();
  }
  EXPECT_EQ(shown, (QStringList{QStringLiteral("5 s"), QStringLiteral("4 s"), QStringLiteral("3 s"),
                                QStringLiteral("2 s"), QStringLiteral("1 s"), QStringLiteral("0 s"),
                                QStringLiteral("Test")}));
  EXPECT_TRUE(test->isEnabled());
  // Still one: the countdown reaching its end does not start another test.
  EXPECT_EQ(standin::systemRecord().wallpaperTests.size(), 1u);
}

TEST_F(TabsTest, StopAndStartWriteTheServiceOptionAndTheButtonRests) {
  auto* tab = open<GeneralTab>();
  auto* button = find<QPushButton>("settings-service-button");
  EXPECT_EQ(button->text(), QStringLiteral("Stop"));
  click(button);
  EXPECT_EQ(machine("stop-service"), "Y");
  // After a click the button is disabled for a second, so a second click cannot follow at once.
  // Both the tab's own state and the widget are checked, the widget looked up anew each time.
  EXPECT_FALSE(tab->serviceButtonEnabled());
  EXPECT_FALSE(find<QPushButton>("settings-service-button")->isEnabled());
  advance(1000);
  EXPECT_TRUE(find<QPushButton>("settings-service-button")->isEnabled());
  // A new tab has to take the label from the stored option: with "Y" in stop-service it reads
  // "Start", and clicking that empties the option.
  delete tab;
  tab = open<GeneralTab>();
  button = find<QPushButton>("settings-service-button");
  EXPECT_EQ(button->text(), QStringLiteral("Start"));
  click(button);
  EXPECT_EQ(machine("stop-service"), "");
}

// One check box of the card and the texts it must store. `on` and `off` hold for the plain build,
// `customOn` and `customOff` for a custom client, where on is always written out as "Y" instead of
// being left empty.
struct OtherRow {
  const char* key;
  // Chooses the store the result is read from: the machine's options when true, the local ones
  // when false.
  bool machineStore;
  const char* on;
  const char* off;
  const char* customOn;
  const char* customOff;
};

TEST_F(TabsTest, OtherRowsWriteTheirTextsInPlainAndCustomBuilds) {
  const OtherRow rows[] = {
      {"enable-confirm-closing-tabs", false, "", "N", "Y", "N"},
      {"enable-abr", true, "", "N", "Y", "N"},
      {"enable-open-new-connections-in-tabs", false, "", "N", "Y", "N"},
      {"use-texture-render", false, "Y", "N", "Y", "N"},
      {"enable-udp-punch", false, "Y", "N", "Y", "N"},
      {"enable-ipv6-punch", false, "Y", "N", "Y", "N"},
      {"keep-awake-during-outgoing-sessions", false, "Y", "N", "Y", "N"},
  };
  for (const bool custom : {false, true}) {
    // The reset also clears build flags, so the flag is set after it, and the window is started
    // only once the flag is in place.
    standin::reset();
    standin::setBuildFlag("is_custom_client", custom);
    start();
    open<GeneralTab>();
    // The update check is offered in the plain build alone.
    EXPECT_EQ(static_cast<bool>(option("enable-check-update")), !custom);
    for (const auto& row : rows) {
      auto* box = option(row.key);
      ASSERT_TRUE(box) << row.key;
      const auto stored = [&] { return row.machineStore ? machine(row.key) : local(row.key); };
      // use-texture-render reads through the core's own query, which is off here.
      if (box->box()->isChecked()) {
        click(box->box());
        EXPECT_EQ(stored(), custom ? row.customOff : row.off) << row.key;
      }
      // By now the box is unticked in either case, so this click ticks it. A row that began ticked
      // has had both its texts checked: enable-abr would store "N" and then "" in the plain build,
      // "N" and then "Y" in a custom one. A row that began unticked has only its on text checked.
      click(box->box());
      EXPECT_EQ(stored(), custom ? row.customOn : row.on) << row.key << " custom " << custom;
    }
  }
}

TEST_F(TabsTest, SystemSoundIsStoredEmptyAndTheFolderChooserStoresOnlyAChoice) {
  standin::setOption(standin::OptionStore::Machine, "audio-input", "USB Headset");
  // What the replaced folder chooser answers at the moment of a click. Empty stands for a dialog
  // closed without a choice; the second click below gets a path.
  std::optional<QString> chosen;
  QStringList starts;
  // Captures the locals by reference, so changing `chosen` later changes the next answer without
  // installing the chooser again.
  ctx().slot<FolderChooser>().choose = [&](QWidget*, const QString& start) {
    starts << start;
    return chosen;
  };
  open<GeneralTab>();
  auto* audio = find<common::ComboBox>("settings-audio-input");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->box()->currentText(), QStringLiteral("USB Headset"));
  // The connection manager's chooser: the same devices in the same order.
  bool inChooser = false;
  // Walks up the parents, because the combo box lies somewhere inside the AudioInput and need not
  // be its direct child.
  for (QWidget* w = audio; w && !inChooser; w = w->parentWidget())
    inChooser = qobject_cast<common::AudioInput*>(w) != nullptr;
  EXPECT_TRUE(inChooser);
  EXPECT_EQ(audio->choice().values(),
            bridge::testing::await(common::getDevicesInfo(ctx(), false, false)).devices);
  // The first entry is shown as "System Sound" but stored as an empty text, not under its label.
  audio->pick(0);
  pumpPending();
  EXPECT_EQ(audio->choice().values()[0], QStringLiteral("System Sound"));
  EXPECT_EQ(sent("main_set_option", "value"), std::vector<std::string>{""});

  // From here on the journal holds only what the folder button causes, so the zero below speaks
  // for the dismissed chooser alone.
  standin::clearJournal();
  click(find("settings-recording-change"));
  EXPECT_EQ(calls("main_set_local_option"), 0);
  chosen = QStringLiteral("/tmp/recordings");
  click(find("settings-recording-change"));
  EXPECT_EQ(local("video-save-directory"), "/tmp/recordings");
  // The chooser was opened both times, so the missing write after the first click is due to the
  // empty answer and not to a dead button.
  EXPECT_EQ(starts.size(), 2);
}

// ---- Display ---------------------------------------------------------------------------

TEST_F(TabsTest, ACustomQualityAboveOneHundredOpensWithMoreAndUntickingStoresOneHundred) {
  standin::setOption(standin::OptionStore::UserDefault, "image_quality", "custom");
  standin::setOption(standin::OptionStore::UserDefault, "custom_image_quality", "1500");
  standin::setOption(standin::OptionStore::UserDefault, "custom-fps", "200");
  open<DisplayTab>();
  auto* widget = find<common::CustomImageQualityWidget>("custom-image-quality");
  ASSERT_TRUE(widget);
  // 1500 lies above the ordinary limit of 100, so the tab has to open with "more" ticked and the
  // range widened to 2000; otherwise the slider could not show the stored value.
  EXPECT_TRUE(widget->moreBox()->isChecked());
  EXPECT_EQ(widget->qualitySlider()->maximum(), 2000);
  EXPECT_EQ(widget->qualitySlider()->value(), 1500);
  // The stored 200 is replaced by the default of 30, not cut to the end of the slider's range.
  EXPECT_EQ(widget->fpsSlider()->value(), 30);
  // Unticking narrows the range from 2000 to 100, which pulls the value from 1500 down to 100. The
  // text follows at once, the store only after a delay.
  click(widget->moreBox());
  EXPECT_EQ(widget->qualitySlider()->maximum(), 100);
  EXPECT_EQ(widget->qualityText()->text(), QStringLiteral("100%"));
  // The write is due after 1000: at 999 the old value must still be stored, and one more brings
  // "100.0".
  advance(999);
  EXPECT_EQ(userDefault("custom_image_quality"), "1500");
  advance(1);
  EXPECT_EQ(userDefault("custom_image_quality"), "100.0");
  EXPECT_EQ(userDefault("custom-fps"), "200");  // shown as 30, never written unmoved
  // Once the user moves the slider its value is written after the same delay, replacing the odd
  // 200.
  widget->fpsSlider()->setValue(60);
  advance(1000);
  EXPECT_EQ(userDefault("custom-fps"), "60.0");
}

TEST_F(TabsTest, UnreadableNumbersFallBackWithoutBeingWritten) {
  standin::setOption(standin::OptionStore::UserDefault, "image_quality", "custom");
  standin::setOption(standin::OptionStore::UserDefault, "custom_image_quality", "lots");
  standin::setOption(standin::OptionStore::UserDefault, "custom-fps", "x");
  standin::setOption(standin::OptionStore::UserDefault, "trackpad-speed", "fast");
  open<DisplayTab>();
  auto* widget = find<common::CustomImageQualityWidget>("custom-image-quality");
  EXPECT_EQ(widget->qualitySlider()->value(), 50);
  EXPECT_EQ(widget->fpsSlider()->value(), 30);
  EXPECT_EQ(find<QLineEdit>("trackpad-field")->text(), QStringLiteral("100"));
  // Twice the delay after which a changed value is written, so a write wrongly set off by showing
  // the fallbacks 50, 30 and 100 would have arrived by now.
  advance(2000);
  EXPECT_EQ(calls("main_set_user_default_option"), 0);
}

TEST_F(TabsTest, TheTrackpadFieldClampsIgnoresLettersAndTheSliderStoresItsLastValue) {
  open<DisplayTab>();
  auto* field = find<QLineEdit>("trackpad-field");
  auto* speed = find<common::TrackpadSpeedWidget>("trackpad-speed");
  field->setText(QStringLiteral("abc"));
  speed->submitField();
  // Below the lowest speed of 10. Submitting corrects the field's text immediately, and the
  // corrected 10 is what gets stored when the delay is over.
  field->setText(QStringLiteral("5"));
  speed->submitField();
  EXPECT_EQ(field->text(), QStringLiteral("10"));
  advance(1000);
  EXPECT_EQ(userDefault("trackpad-speed"), "10");
  // Drops the write of 10, so that the list below holds the slider's writes only.
  standin::clearJournal();
  // Three moves within one delay end in one write: 200 and 300 are never sent, only the last
  // value, 450.
  for (int v : {200, 300, 450}) speed->slider()->setValue(v);
  advance(1000);
  EXPECT_EQ(sent("main_set_user_default_option", "value"), std::vector<std::string>{"450"});
}

TEST_F(TabsTest, CodecAndPrivacyCardsFollowTheCore) {
  open<DisplayTab>();
  EXPECT_FALSE(find("settings-card-Privacy mode"));
  EXPECT_FALSE(find("radio-h264"));

  // With h264 decodable its row is added after the four that are always offered: auto, vp8, vp9
  // and av1.
  systemWith([](standin::LocalSystem& s) {
    s.hwdecodings = R"({"h264":true})";
    s.privacyModeImpls = R"([["a","Impl A"],["b","Impl B"]])";
    s.defaultPrivacyModeImpl = "b";
  });
  start();
  open<DisplayTab>();
  auto* codec = find("settings-card-Default Codec");
  QStringList rows;
  for (auto* r : codec->findChildren<SettingsRadio*>()) rows << r->value();
  EXPECT_EQ(rows, (QStringList{QStringLiteral("auto"), QStringLiteral("vp8"), QStringLiteral("vp9"),
                               QStringLiteral("av1"), QStringLiteral("h264")}));
  ASSERT_TRUE(find("settings-card-Privacy mode"));
  // No choice has been stored yet, so the implementation the system names as its default is the
  // one ticked.
  EXPECT_TRUE(find<SettingsRadio>("radio-b")->radio()->isChecked());
  click(find("radio-a"));
  EXPECT_EQ(machine("privacy-mode-impl-key"), "a");
  EXPECT_TRUE(find<SettingsRadio>("radio-a")->radio()->isChecked());
}

TEST(DisplayLists, UnreadableAnswersKeepWhatTheyCan) {
  bridge::testing::LogCapture log;
  // The 1 is not a boolean, so reading stops there with a log line, but h264 was already taken:
  // four fixed choices and h264 make five.
  EXPECT_EQ(codecChoices(QStringLiteral(R"({"h264":true,"h265":1})")).size(), 5u);
  EXPECT_TRUE(log.contains(QStringLiteral("failed to parse supported hwdecodings, err=")));
  // Nothing at all can be read here, which leaves the four fixed choices.
  EXPECT_EQ(codecChoices(QStringLiteral("nope")).size(), 4u);
  // An object instead of a list gives no value at all, so the caller can tell it from a usable
  // answer.
  EXPECT_FALSE(privacyModeChoices(QStringLiteral("{}")));
  EXPECT_TRUE(log.contains(QStringLiteral("failed to parse supported privacy mode impls, err=")));
}

TEST_F(TabsTest, OtherDefaultsStoreNOnlyWhereTheyMust) {
  for (const bool custom : {false, true}) {
    standin::reset();
    standin::setBuildFlag("is_custom_client", custom);
    // Both options start ticked, so that the first click on each is the one that unticks it.
    standin::setOption(standin::OptionStore::UserDefault, "enable-file-copy-paste", "Y");
    standin::setOption(standin::OptionStore::UserDefault, "disable_audio", "Y");
    start();
    open<DisplayTab>();
    // An exact count, the same in both builds: adding or removing a row of this card means
    // changing it here.
    EXPECT_EQ(find("settings-card-Other Default Options")->findChildren<OptionCheckBox*>().size(),
              19);
    click(option("enable-file-copy-paste")->box());
    click(option("disable_audio")->box());
    EXPECT_EQ(userDefault("enable-file-copy-paste"), "N");
    // Unticking clears this option in the plain build and writes "N" only in a custom client,
    // whereas enable-file-copy-paste above gets "N" in both.
    EXPECT_EQ(userDefault("disable_audio"), custom ? "N" : "");
    click(option("disable_audio")->box());
    EXPECT_EQ(userDefault("disable_audio"), "Y");
  }
}

// ---- About and Wayland -------------------------------------------------------------------

TEST_F(TabsTest, AboutShowsTheBuildAndASelectableFingerprint) {
  auto opener = std::make_unique<platform::RecordingUrlOpener>();
  // Kept because the context takes over the opener on the next line; the pointer is good as long
  // as the context holds it.
  auto* urls = opener.get();
  common::setUrlOpener(ctx(), std::move(opener));
  open<AboutTab>();
  auto* version = find<QLabel>("about-version");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->text(), QStringLiteral("Version: 1.3.0"));
  EXPECT_EQ(find<QLabel>("about-build-date")->text(),
            QStringLiteral("Build Date: 2024-01-01 00:00"));
  auto* fingerprint = find<QLabel>("about-fingerprint");
  EXPECT_EQ(fingerprint->text(), QStringLiteral("Fingerprint: ab12 cd34 ef56 7890"));
  // The flags are a bit mask, so this asks for mouse selection whatever else is allowed.
  EXPECT_TRUE(fingerprint->textInteractionFlags() & Qt::TextSelectableByMouse);
  click(find("about-link-Website"));
  ASSERT_EQ(urls->opened.size(), 1);
  EXPECT_EQ(urls->opened[0].toString(), webSiteUrl());
}

TEST_F(TabsTest, TheWaylandCardShowsOnlyWithATokenAndClearsOnConfirmation) {
  auto* none = new WaylandCard(ctx());
  window->page->layout()->addWidget(none);
  // The card asks the core for the token asynchronously, so its visibility is settled only after
  // the loop has run.
  pumpPending();
  EXPECT_FALSE(none->isVisible());  // hidden: the column leaves no gap for it
  delete none;

  standin::setWaylandToken("tok");
  auto* card = new WaylandCard(ctx());
  window->page->layout()->addWidget(card);
  pumpPending();
  EXPECT_TRUE(card->isVisible());
  click(find("settings-wayland-clear"));
  ASSERT_TRUE(dialog());
  // Reading the token uses the same core call as clearing it. The journal is emptied after the
  // card has done its reading, so zero calls below means that cancelling sent nothing.
  standin::clearJournal();
  click(find("wayland-confirm-cancel"));
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(calls("main_handle_wayland_screencast_restore_token"), 0);

  // Tells the two uses of the call apart by "value": a request to clear is answered with an error
  // text, while a read still finds the token.
  standin::setHandler("main_handle_wayland_screencast_restore_token",
                      [](const standin::Call& call) {
                        return standin::Reply::of(call.text("value") == "clear" ? "denied" : "tok");
                      });
  click(find("settings-wayland-clear"));
  click(find("wayland-confirm-ok"));
  // A non-empty answer to the clear request is shown in a dialog in its own words, and the card
  // stays because the token does.
  auto* error = dialog();
  ASSERT_TRUE(error);
  bool saysDenied = false;
  for (auto* l : error->findChildren<QLabel*>())
    saysDenied = saysDenied || l->text() == QStringLiteral("denied");
  EXPECT_TRUE(saysDenied);
  EXPECT_TRUE(card->isVisible());
  click(button(error, QStringLiteral("OK")));

  // Shared with the handler by value, so the flag lives as long as the handler, which stays
  // installed beyond the end of this test body.
  auto cleared = std::make_shared<bool>(false);
  standin::setHandler("main_handle_wayland_screencast_restore_token",
                      [cleared](const standin::Call& call) {
                        // Clearing is answered with an empty text, which means success, and every
                        // later read comes back empty too. The card then finds no token and hides.
                        if (call.text("value") == "clear") *cleared = true;
                        return standin::Reply::of(*cleared ? "" : "tok");
                      });
  click(find("settings-wayland-clear"));
  click(find("wayland-confirm-ok"));
  pumpPending();
  EXPECT_FALSE(card->isVisible());
}

}  // namespace
}  // namespace tellmora::desktop
