/*
 * Decides whether input should be blocked because the mouse was used recently, and stores the
 * answer in an observable flag. The optional permission check comes first and can clear the flag
 * at once. Otherwise the core is asked to check the mouse time, and a timer held by the window
 * reads the result one time window later. The flag may be destroyed during any wait, so it is
 * tested again after each one.
 */
#include "common/input_block.h"

#include "bridge/clock.h"
#include "bridge/quorvex_impl.h"
#include "bridge/spawn.h"
#include "bridge/window_context.h"
#include "common/helpers.h"
#include "common/option_rules.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace tellmora::common {

namespace {

// The window keeps the late timers, so they outlive their callers but not
// the window.
struct LateBlockTimers {
  std::vector<bridge::TimerHandle> pending;

  void keep(bridge::TimerHandle timer) {
    // Dropping finished handles on each call keeps the list from growing with every check.
    std::erase_if(pending, [](const bridge::TimerHandle& old) { return !old.isActive(); });
    pending.push_back(std::move(timer));
  }
};

bridge::Task<void> settleBlockFlag(bridge::WindowContext& ctx, QPointer<Observable<bool>> block,
                                   qint64 t0) {
  bridge::Task<double> call = ctx.bind().mainGetMouseTime();
  const double mouseTime = co_await std::move(call);
  if (!block) co_return;
  // A mouse time later than t0 makes the difference negative, which also sets the flag.
  block->set(static_cast<double>(t0) - mouseTime < kMouseTimeWindowMs);
}

}  // namespace

bridge::Task<bool> canBeBlocked(bridge::WindowContext& ctx) {
  // Replies die with the window's binding: resuming means the window lives.
  bridge::Task<QString> commonCall =
      ctx.bind().mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
  const QString common = co_await std::move(commonCall);
  // An explicit "true" or "false" settles the matter; other replies fall through to the options.
  if (common == QLatin1String("true")) co_return false;
  if (common == QLatin1String("false")) co_return true;

  bridge::Task<QString> modeCall = ctx.bind().mainGetOption(QStringLiteral("access-mode"));
  const QString mode = co_await std::move(modeCall);
  bridge::Task<bool> allowCall =
      mainGetBoolOption(ctx, QStringLiteral("allow-remote-config-modification"));
  const bool remoteModifyAllowed = co_await std::move(allowCall);
  // "view" and "full" override the option; it decides only for other modes.
  if (mode == QLatin1String("view")) co_return true;
  if (mode == QLatin1String("full")) co_return false;
  co_return !remoteModifyAllowed;
}

bridge::Task<void> shouldBeBlocked(bridge::WindowContext& ctx, Observable<bool>& block,
                                   bool check) {
  // Taken before the first wait, while the reference is still known to be valid.
  const QPointer<Observable<bool>> weakBlock(&block);
  if (check) {
    bridge::Task<bool> checkCall = canBeBlocked(ctx);
    const bool can = co_await std::move(checkCall);
    if (!weakBlock) co_return;
    if (!can) {
      weakBlock->set(false);
      co_return;
    }
  }
  // Read after the permission check, so time spent waiting for that reply does not shift the
  // comparison.
  const qint64 t0 = wallTimeMs(ctx);
  bridge::Task<void> checkMouse = ctx.bind().mainCheckMouseTime();
  co_await std::move(checkMouse);
  if (!weakBlock) co_return;
  bridge::WindowContext* window = &ctx;
  ctx.slot<LateBlockTimers>().keep(
      ctx.clock().singleShot(kMouseTimeWindowMs, weakBlock.data(), [window, weakBlock, t0] {
        bridge::spawn(settleBlockFlag(*window, weakBlock, t0), "shouldBeBlocked");
      }));
}

}  // namespace tellmora::common
