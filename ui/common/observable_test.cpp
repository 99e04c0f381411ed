// Observable values and the shared-object registry.
#include "common/observable.h"
#include "bridge/testing/event_loop.h"
#include "common/shared_objects.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QSignalSpy>
#include <QStringList>

namespace tellmora {
namespace {

// Starts at first, sets second twice and third once, and returns how often changed() was emitted.
// The repeated second must add nothing, so the result is at most 2: one if second differs from
// first, one if third differs from second.
template <class T>
int changesOf(T first, T second, T third) {
  Observable<T> value(first);
  QSignalSpy spy(&value, &ObservableNotifier::changed);
  value.set(second);
  value.set(second);
  value.set(third);
  EXPECT_EQ(value(), third);
  return static_cast<int>(spy.count());
}

TEST(Observable, EmitsOnlyWhenTheValueDiffers) {
  bridge::testing::testApp();
  EXPECT_EQ(changesOf(false, true, false), 2);
  EXPECT_EQ(changesOf(0, 0, 1), 1);
  EXPECT_EQ(changesOf(1.0, 5.0, 5.0), 1);
  EXPECT_EQ(changesOf(QString(), QStringLiteral("a"), QStringLiteral("b")), 2);
  EXPECT_EQ(
      changesOf(QStringList{}, QStringList{QStringLiteral("a")}, QStringList{QStringLiteral("a")}),
      1);
  using Flags = QMap<QString, bool>;
  // The same key with another value makes the maps unequal, so both steps count: empty to p=true,
  // then p=true to p=false.
  EXPECT_EQ(
      changesOf(Flags{}, Flags{{QStringLiteral("p"), true}}, Flags{{QStringLiteral("p"), false}}),
      2);
}

// Counter and Other have the same shape, so only the type can keep apart two entries under one
// tag.
struct Counter {
  int value = 0;
};
struct Other {
  int value = 0;
};

TEST(SharedObjects, FoundByTypeAndTagPermanentOnesStay) {
  SharedObjects objects;
  auto a = std::make_shared<Counter>(Counter{1});
  objects.registerObject<Counter>(QStringLiteral("a"), a);
  objects.registerPermanent<Other>(QStringLiteral("a"), std::make_shared<Other>(Other{2}));
  // Compares pointers: find() must hand back the very object registered, not a copy.
  EXPECT_EQ(objects.find<Counter>(QStringLiteral("a")), a);
  EXPECT_EQ(objects.find<Other>(QStringLiteral("a"))->value, 2);
  EXPECT_EQ(objects.find<Counter>(QStringLiteral("b")), nullptr);
  EXPECT_FALSE(objects.isRegistered<Counter>(QStringLiteral("b")));

  // Same type and tag again: replaced, unless permanent.
  objects.registerObject<Counter>(QStringLiteral("a"), std::make_shared<Counter>(Counter{3}));
  // The Other under "a" is permanent, so this registration is ignored and its value stays 2, while
  // the Counter goes from 1 to 3.
  objects.registerObject<Other>(QStringLiteral("a"), std::make_shared<Other>(Other{4}));
  EXPECT_EQ(objects.find<Counter>(QStringLiteral("a"))->value, 3);
  EXPECT_EQ(objects.find<Other>(QStringLiteral("a"))->value, 2);

  EXPECT_TRUE(objects.remove<Counter>(QStringLiteral("a")));
  // remove() tells whether it took something away: the second call finds nothing, and the
  // permanent Other below refuses to go.
  EXPECT_FALSE(objects.remove<Counter>(QStringLiteral("a")));
  EXPECT_FALSE(objects.remove<Other>(QStringLiteral("a")));
  EXPECT_FALSE(objects.isRegistered<Counter>(QStringLiteral("a")));
  EXPECT_TRUE(objects.isRegistered<Other>(QStringLiteral("a")));
}

TEST(SharedObjects, OneRegistryPerWindow) {
  bridge::testing::testApp();
  bridge::WindowContext first;
  bridge::WindowContext second;
  sharedObjects(first).registerObject<Counter>(QStringLiteral("k"), std::make_shared<Counter>());
  // The registry lives in a slot of the window's context, so a tag registered in one window is
  // unknown in the other.
  EXPECT_EQ(&sharedObjects(first), first.findSlot<SharedObjects>());
  EXPECT_TRUE(sharedObjects(first).isRegistered<Counter>(QStringLiteral("k")));
  EXPECT_FALSE(sharedObjects(second).isRegistered<Counter>(QStringLiteral("k")));
}

}  // namespace
}  // namespace tellmora
