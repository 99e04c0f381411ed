/*
 * Builds the resolution entries for the peer's current display and carries a pick through to the
 * peer. The free functions turn rectangles, JSON text and menu values into sizes without touching
 * the state, which feeds them from the hub's model and the core. entries() reads that model afresh
 * on each call. A radio pick goes through choose(), which remembers it before parsing it, while
 * the two buttons above call changeResolution() directly. Both paths end in changeAndFit(), which
 * waits for the peer call and then arms a delayed check through a timer handle kept in the state.
 */
#include "desktop/widgets/resolution_menu.h"

#include "bridge/alive.h"
#include "bridge/bridge_log.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "desktop/widgets/display_menu.h"
#include "models/model.h"
#include "models/state_model.h"

#include "json/reader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>

#include <cmath>

namespace tellmora::desktop {

using bridge::Task;

// A scale of 1 or less leaves the size alone, so a zero scale can't divide by zero. Fractions are
// cut, not rounded: 2560x1440 at 1.25 gives 2048x1152, and a width of 1366 at 1.5 gives 910.
std::optional<QSize> scaledResolution(const std::optional<QRectF>& rect, double scale) {
  if (!rect) return std::nullopt;
  const double s = scale > 1 ? scale : 1;
  return QSize(static_cast<int>(rect->width() / s), static_cast<int>(rect->height() / s));
}

// A virtual display takes the local size without looking at the supported list. Elsewhere only an
// exact match counts: a local 1920x1200 against a list that stops at 1920x1080 gives none, and
// entries() then offers no fit.
std::optional<models::Resolution> bestFitResolution(
    const std::optional<models::Resolution>& local, bool virtualDisplay,
    const std::vector<models::Resolution>& supported) {
  if (!local) return std::nullopt;
  if (virtualDisplay) return local;
  for (const auto& r : supported) {
    if (r == *local) return r;
  }
  return std::nullopt;
}

QString resolutionGroupValue(const std::optional<QString>& remembered,
                             const std::optional<QSize>& scaled) {
  // A remembered value other than "custom" is ignored, so the marked radio follows the size the
  // display really has even when the last change didn't take.
  if (remembered == QStringLiteral("custom")) return QStringLiteral("custom");
  // With no rectangle the value becomes "0x0", which marks a row only if the peer lists that very
  // size.
  const QSize size = scaled.value_or(QSize(0, 0));
  return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// For "1920x1080" the fields are ignored and the two halves are used; "1920x1080x60" splits into
// three parts and gives none. For "custom" the value carries no size, so an empty field makes
// toInt fail and the result is none.
std::optional<QSize> parseResolutionChoice(const QString& value, const QString& customWidth,
                                           const QString& customHeight) {
  QString w = customWidth, h = customHeight;
  if (value != QLatin1String("custom")) {
    const QStringList parts = value.split(QLatin1Char('x'));
    if (parts.size() != 2) return std::nullopt;
    w = parts[0];
    h = parts[1];
  }
  bool okW = false, okH = false;
  const int width = w.toInt(&okW);
  const int height = h.toInt(&okH);
  if (!okW || !okH) return std::nullopt;
  return QSize(width, height);
}

// The text {"w":1920,"h":1080} gives 1920x1080. A missing or non-integer member gives none without
// a log line; only text that isn't a JSON object is logged.
std::optional<models::Resolution> parseMainDisplay(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  std::string error;
  const auto value = zel::json::parse(text.toStdString(), &error);
  if (!value || !value->is_object()) {
    qCInfo(bridge::lcBridge).noquote()
        << QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") +
               QString::fromStdString(error.empty() ? std::string("not an object") : error);
    return std::nullopt;
  }
  const auto* w = value->find("w");
  const auto* h = value->find("h");
  if (!w || !h) return std::nullopt;
  const auto width = w->integer_as<int>();
  const auto height = h->integer_as<int>();
  if (!width || !height) return std::nullopt;
  return models::Resolution{*width, *height};
}

// Each branch reads just its own input: off Wayland the screen is ignored, on Wayland the text is.
// Fractions of the frame are cut, so a width of 1707.5 becomes 1707.
std::optional<models::Resolution> localResolution(bool wayland,
                                                  const std::optional<QRectF>& windowScreen,
                                                  const QString& mainDisplay) {
  if (!wayland) return parseMainDisplay(mainDisplay);
  if (!windowScreen) return std::nullopt;
  return models::Resolution{static_cast<int>(windowScreen->width()),
                            static_cast<int>(windowScreen->height())};
}

namespace {

// The custom size: a radio mark, the label and two four-digit fields.
class CustomResolutionRow : public QWidget {
 public:
  // The typed text lives in the state rather than in this row, so it survives the row being
  // destroyed and built again. The state is held weakly because the row belongs to the menu and
  // may outlive it.
  CustomResolutionRow(const QString& label, bool selected, QPointer<ResolutionsMenuState> state,
                      std::function<void()> choose)
      : selected_(selected), choose_(std::move(choose)) {
    setObjectName(QStringLiteral("CustomResolution"));
    setMinimumHeight(32);
    auto* line = new QHBoxLayout(this);
    // The left margin of 36 leaves room for the radio mark, which paintEvent draws in a 16 pixel
    // box starting at 12; the last 8 are the gap to the label. The two places must change
    // together.
    line->setContentsMargins(12 + 16 + 8, 0, 12, 0);
    line->setSpacing(4);
    line->addWidget(new QLabel(label + QLatin1Char(' ')));
    // The pointer to member lets one lambda serve both fields: it picks which string of the state
    // the field starts from and writes back to.
    auto field = [&](QString ResolutionsMenuState::*text, const char* name) {
      auto* edit = new QLineEdit(state ? (*state).*text : QString());
      edit->setObjectName(QLatin1String(name));
      edit->setFixedWidth(42);
      // The pattern accepts an empty field, so the user can clear it before typing; the longest
      // number is 9999.
      edit->setValidator(
          new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), edit));
      edit->setInputMethodHints(Qt::ImhDigitsOnly);
      QObject::connect(edit, &QLineEdit::textChanged, edit, [state, text](const QString& now) {
        if (state) (*state).*text = now;
      });
      return edit;
    };
    line->addWidget(field(&ResolutionsMenuState::customWidth, "CustomWidth"));
    line->addWidget(new QLabel(QStringLiteral(" x ")));
    line->addWidget(field(&ResolutionsMenuState::customHeight, "CustomHeight"));
    line->addStretch(1);
  }

 protected:
  // A click on the label or the blank space chooses the row. The line edits keep their own clicks,
  // so placing the cursor in a field doesn't choose or close anything.
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() == Qt::LeftButton && choose_) choose_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = QColor::fromRgba(kAccentColor);
    const QRectF box(12, (height() - 16) / 2.0, 16, 16);
    p.setPen(QPen(ink, 2));
    // The 2 pixel pen is centred on the outline, so the circle is drawn one pixel in to stay
    // within its 16 pixel box.
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    if (selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawEllipse(box.center(), 4, 4);
    }
  }

 private:
  bool selected_;
  std::function<void()> choose_;
};

// The parameters are taken by value because a coroutine copies them into its frame, where they
// last across the await. fitCheck points at a member of the state, so it may be written only while
// state is known to be alive.
Task<void> changeAndFit(QPointer<models::FFI> hub, QUuid sid, int display, int width, int height,
                        QPointer<ResolutionsMenuState> state, bridge::TimerHandle* fitCheck,
                        QPointer<ScreenAdjustor> adjustor) {
  if (!hub) co_return;
  Task<void> changed = hub->bind().sessionChangeResolution(sid, display, width, height);
  co_await std::move(changed);
  // Both objects may have been destroyed while the peer call was pending. The state is checked too
  // because the next statement writes into it through fitCheck.
  if (!hub || !state) co_return;
  // Fitted once the display took the new size (the unscaled rectangle).
  *fitCheck = hub->window().clock().singleShot(
      kResolutionFitDelayMs, state, [hub, adjustor, width, height] {
        if (!hub || !adjustor) return;
        // The rectangle is read when the timer fires, not when it is armed. If 1920x1080 was asked
        // for and the display still has 2560x1440, or a later pick has changed it again, the
        // window is left as it is.
        const auto& rect = hub->ffiModel->rect;
        if (!rect || static_cast<int>(rect->width()) != width ||
            static_cast<int>(rect->height()) != height)
          return;
        // The lambda captures nothing and gets the adjustor as a parameter. A capture would live
        // in the temporary closure, which is gone by the time the coroutine resumes, while a
        // parameter is kept in the coroutine's frame.
        bridge::spawn(
            [](QPointer<ScreenAdjustor> fit) -> Task<void> {
              if (!fit) co_return;
              Task<bool> can = fit->isWindowCanBeAdjusted();
              const bool ok = co_await std::move(can);
              // The adjustor is tested again because it may have gone away during the await above.
              if (!ok || !fit) co_return;
              Task<void> done = fit->doAdjustWindow();
              co_await std::move(done);
            }(adjustor),
            "fit window");
      });
}

}  // namespace

ResolutionsMenuState::ResolutionsMenuState(bridge::WindowContext& window, QString peerId,
                                           models::FFI& hub, ScreenAdjustor* adjustor,
                                           std::unique_ptr<platform::ScreenGeometry> geometry,
                                           QObject* parent)
    : QObject(parent),
      window_(window),
      peerId_(std::move(peerId)),
      hub_(&hub),
      adjustor_(adjustor),
      geometry_(std::move(geometry)) {
  // The window is on its screen only once the menu that made this is shown.
  QMetaObject::invokeMethod(this, &ResolutionsMenuState::readLocalResolution, Qt::QueuedConnection);
}

// Until this has run, local is empty and entries() leaves out the fit button; the rebuild at the
// end is what brings it in.
void ResolutionsMenuState::readLocalResolution() {
  auto& core = window_.bind();
  if (core.mainCurrentIsWayland()) {
    const auto screen = geometry_ ? geometry_->windowScreen() : std::nullopt;
    // Without a screen nothing has changed, so the menu isn't rebuilt and the fit button stays
    // out.
    if (!screen) return;
    local = localResolution(true, screen->frame, QString());
  } else {
    local = localResolution(false, std::nullopt, core.mainGetMainDisplay());
  }
  if (builtFor_) builtFor_->rebuild();
}

// -1 stands for no display here, also when the hub is gone, so callers test one value for both.
int ResolutionsMenuState::displayIndex() const {
  return hub_ ? hub_->ffiModel->peerInfo().currentDisplay : -1;
}

// The result points into the hub's display list and may be null, also for an index past the end of
// the list. Use it at once and don't keep it across an await or a model update.
const models::Display* ResolutionsMenuState::currentDisplay() const {
  if (!hub_) return nullptr;
  const auto& list = hub_->ffiModel->peerInfo().displayList();
  const int i = displayIndex();
  return i >= 0 && i < static_cast<int>(list.size()) ? &list[static_cast<std::size_t>(i)] : nullptr;
}

std::optional<QSize> ResolutionsMenuState::scaled() const {
  if (!hub_) return std::nullopt;
  const models::Display* d = currentDisplay();
  return scaledResolution(hub_->ffiModel->rect, d ? d->scale : 1);
}

// An original size of 0x0 is what marks a virtual display. It differs from -1, which entries()
// takes as an unknown original size.
bool ResolutionsMenuState::isVirtual() const {
  const models::Display* d = currentDisplay();
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

bool ResolutionsMenuState::visible() const {
  if (!hub_ || displayIndex() == -1) return false;
  // A permission the peer hasn't reported counts as granted.
  if (!hub_->ffiModel->permissions().value(QStringLiteral("keyboard"), true)) return false;
  // A single supported size leaves nothing to choose, so two are needed. A virtual display is
  // exempt, since it offers the custom row whatever the list holds.
  return isVirtual() || hub_->ffiModel->peerInfo().resolutions.size() >= 2;
}

std::vector<ToolbarEntry> ResolutionsMenuState::entries(ToolbarMenuBody& built) {
  // Noted before the visibility test, so that a menu that got no entries this time is still
  // rebuilt once the local resolution is known.
  builtFor_ = &built;
  std::vector<ToolbarEntry> out;
  if (!visible()) return out;
  const models::Display* d = currentDisplay();
  const auto& supported = hub_->ffiModel->peerInfo().resolutions;
  const std::optional<QSize> size = scaled();
  // The fields are filled once per state. Doing it on every build would overwrite what the user
  // typed whenever the menu is rebuilt.
  if (!customInitialised_) {
    customInitialised_ = true;
    customWidth = size ? QString::number(size->width()) : QString();
    customHeight = size ? QString::number(size->height()) : QString();
  }
  const bool originalKnown = d && d->originalWidth != -1 && d->originalHeight != -1;
  const double s = d && d->scale > 1 ? d->scale : 1;
  // The original size is in scaled units and the display's own size is not, so the original is
  // multiplied first: 1280x720 at 1.5 matches a display of 1920x1080. Rounding absorbs the error
  // of a fractional scale.
  const bool originalInUse = d && d->width == static_cast<int>(std::lround(d->originalWidth * s)) &&
                             d->height == static_cast<int>(std::lround(d->originalHeight * s));
  const bool showOriginal = originalKnown && !originalInUse;
  const auto best = bestFitResolution(local, isVirtual(), supported);
  // This also counts as fitting when the local size is unknown or has no match, since there is
  // then nothing to offer. With a local and best size of 1920x1080 and a scaled size of 1280x720
  // it is false, and the fit button appears.
  const bool fits =
      !local || !best || (size && best->width == size->width() && best->height == size->height());
  const bool showCustom = isVirtual();
  const QString group = resolutionGroupValue(
      models::stateGlobal(window_).getLastResolutionGroupValue(peerId_, displayIndex()), size);
  auto t = [this](const char* key) { return common::translate(window_, QLatin1String(key)); };
  const models::Resolution original{d ? d->originalWidth : 0, d ? d->originalHeight : 0};
  // The original size is offered only if the peer also lists it, so the button can't ask for a
  // size outside that list.
  if (showOriginal && std::find(supported.begin(), supported.end(), original) != supported.end()) {
    out.push_back(MenuButtonItem{
        t("resolution_original_tip") +
            QStringLiteral(" %1x%2").arg(original.width).arg(original.height),
        bridge::whileAlive(
            this, [this, original] { changeResolution(original.width, original.height); })});
  }
  if (!fits && local) {
    out.push_back(MenuButtonItem{t("resolution_fit_local_tip") +
                                     QStringLiteral(" %1x%2").arg(local->width).arg(local->height),
                                 bridge::whileAlive(this, [this, best] {
                                   if (best) changeResolution(best->width, best->height);
                                 })});
  }
  if (showCustom) {
    const bool selected = group == QLatin1String("custom");
    const QString label = t("resolution_custom_tip");
    out.push_back(MenuWidgetItem{bridge::whileAlive(
        this,
        [this, selected, label](ToolbarMenuBody& menu) -> QWidget* {
          const QPointer<ToolbarMenuBody> body(&menu);
          auto pick = bridge::whileAlive(this, [this] { choose(QStringLiteral("custom")); });
          // The menu is closed before the pick is applied. It is held weakly because it may
          // already be gone when the click arrives.
          return new CustomResolutionRow(label, selected, this, [body, pick] {
            if (body) body->close();
            pick();
          });
        },
        []() -> QWidget* { return nullptr; })});
  }
  if (showOriginal || !fits || showCustom) out.push_back(MenuDividerItem{});
  for (const auto& r : supported) {
    // This text is label and value at once and must keep the "%1x%2" form of
    // resolutionGroupValue(), because a row is marked when its value equals the group's.
    const QString value = QStringLiteral("%1x%2").arg(r.width).arg(r.height);
    out.push_back(RadioMenuItem{value, value, group,
                                bridge::whileAlive(this, [this](const QString& v) { choose(v); }),
                                true});
  }
  return out;
}

void ResolutionsMenuState::choose(const QString& value) {
  const int display = displayIndex();
  if (!hub_ || display == -1) return;
  // Remembered before the size is parsed, so "custom" stays the marked choice even while its
  // fields are empty and no change is sent.
  models::stateGlobal(window_).setLastResolutionGroupValue(peerId_, display, value);
  const auto size = parseResolutionChoice(value, customWidth, customHeight);
  if (!size) return;
  // The comparison is with the scaled size, the same one the radio group shows. If the current
  // size is unknown the two differ and the change is sent.
  if (size == scaled()) return;  // already that size
  changeResolution(size->width(), size->height());
}

// Sends the request without comparing it to the current size; choose() does that for radio picks,
// and entries() leaves out buttons that would change nothing.
void ResolutionsMenuState::changeResolution(int width, int height) {
  const int display = displayIndex();
  if (!hub_ || display == -1) return;
  bridge::spawn(changeAndFit(hub_, hub_->sessionId(), display, width, height,
                             QPointer<ResolutionsMenuState>(this), &fitCheck_, adjustor_),
                "change resolution");
}

}  // namespace tellmora::desktop
