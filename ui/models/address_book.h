// Address books: BaseAb, what every book has (peers, tags and their colours,
// the pull with its busy flag and error texts), and Ab, a book kept on the
// account server (the personal book and each shared one), with its change
// requests under "/api/ab". The three list requests of the address-book
// model are here as well.
//
// Loop thread of the window only; the owner (AbOwner) outlives its books.
// Coroutines stop at their next step once their book is gone. A personal
// book's password hashes travel in requests only, never in logs.
#pragma once

#include "bridge/task.h"
#include "common/observable.h"
#include "common/zels/ab.h"
#include "models/peer_model.h"
#include "utils/http_service.h"

#include "json/value.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::models {

class UserModel;

inline constexpr char kPersonalAbName[] = "My address book";
inline constexpr char kLegacyAbName[] = "Legacy address book";

// Tag name to 32-bit ARGB colour, in the book's tag order.
using TagColors = QList<QPair<QString, std::int64_t>>;

// What a book needs of the model that holds it.
class AbOwner {
 public:
  // The account server's quota of peers per book; 0 = no limit.
  virtual int maxPeerOneAb() const = 0;
  virtual QString currentBookName() const = 0;
  virtual void saveCache() = 0;
  // The window's user model; null when there is none.
  virtual UserModel* userModel() = 0;
  // A short text on a red background.
  virtual void showErrorToast(const QString& text) = 0;
  // A short text in the usual colours.
  virtual void showToast(const QString& text) = 0;
  // The address-book peer list reloads from the current book.
  virtual void refreshTab() = 0;
  // The tags the user selected in the current book's view.
  virtual Observable<QStringList>& currentSelectedTags() = 0;

 protected:
  ~AbOwner() = default;
};

class BaseAb : public QObject {
  Q_OBJECT
 public:
  BaseAb(bridge::WindowContext& ctx, AbOwner& owner);
  ~BaseAb() override;

  const std::shared_ptr<PeerList> peers = std::make_shared<PeerList>();
  Observable<QStringList> tags;
  Observable<TagColors> tagColors;
  Observable<QStringList> selectedTags;
  Observable<QString> pullError;
  Observable<QString> pushError;
  Observable<bool> abLoading{false};
  bool pulling = false;
  bool initialized = false;

  virtual QString name() const = 0;
  bool isPersonal() const;
  // Whether the book takes edits (the views and the model check it).
  virtual bool canWrite() const = 0;

  // One pull at a time; a second call returns at once.
  bridge::Task<void> pullAb(bool quiet = false);
  // The quiet pull after a change. A pull under way may have read the book
  // before the change landed, so it runs once more and this waits for that.
  bridge::Task<void> pullAfterChange();
  virtual bridge::Task<bool> pullAbImpl(bool quiet) = 0;
  virtual bridge::Task<void> syncFromRecent(std::vector<std::shared_ptr<Peer>> recent) = 0;
  // The error text, or none when every map was handled.
  virtual bridge::Task<std::optional<QString>> addPeers(std::vector<zel::json::Value> peerMaps) = 0;
  virtual bridge::Task<bool> deletePeers(QStringList ids) = 0;
  virtual bridge::Task<bool> changeAlias(QString alias, QString id) = 0;
  virtual bridge::Task<bool> changeNote(QString id, QString note) = 0;
  virtual bridge::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) = 0;
  virtual bridge::Task<bool> changeSharedPassword(QString id, QString password) = 0;
  virtual bridge::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
  virtual bridge::Task<bool> addTags(QStringList tagNames, QMap<QString, std::int64_t> colors) = 0;
  virtual bridge::Task<bool> renameTag(QString oldName, QString newName) = 0;
  virtual bridge::Task<bool> setTagColor(QString tag, QColor color) = 0;
  virtual bridge::Task<bool> deleteTag(QString tag) = 0;

  // Keeps only the map's "tags" that the book has (all of them go when
  // "tags" is not a list).
  void removeNonExistentTags(zel::json::Value& peerMap) const;
  bool tagContainBy(const QString& tag) const;

 protected:
  bridge::WindowContext& ctx_;
  AbOwner& owner_;

 private:
  bool pullAgain_ = false;
  std::vector<bridge::Promise<void>> pullWaiters_;
};

// A book on the account server, addressed by its profile's guid.
class Ab : public BaseAb {
  Q_OBJECT
 public:
  Ab(bridge::WindowContext& ctx, AbOwner& owner, common::AbProfile profile, bool personal);

  const common::AbProfile& sharedProfile() const { return sharedProfile_; }
  void setSharedProfile(common::AbProfile profile) { sharedProfile_ = std::move(profile); }
  bool personal() const { return personal_; }

  QString name() const override;
  bool canWrite() const override;

  bridge::Task<bool> pullAbImpl(bool quiet) override;
  bridge::Task<void> syncFromRecent(std::vector<std::shared_ptr<Peer>> recent) override;
  bridge::Task<std::optional<QString>> addPeers(std::vector<zel::json::Value> peerMaps) override;
  bridge::Task<bool> deletePeers(QStringList ids) override;
  bridge::Task<bool> changeAlias(QString alias, QString id) override;
  bridge::Task<bool> changeNote(QString id, QString note) override;
  bridge::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) override;
  bridge::Task<bool> changeSharedPassword(QString id, QString password) override;
  bridge::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  bridge::Task<bool> addTags(QStringList tagNames, QMap<QString, std::int64_t> colors) override;
  bridge::Task<bool> renameTag(QString oldName, QString newName) override;
  bridge::Task<bool> setTagColor(QString tag, QColor color) override;
  bridge::Task<bool> deleteTag(QString tag) override;

 private:
  // One change request: a failure shows its text as a red toast, an
  // exception is logged as "<operation> err: ".
  bridge::Task<bool> change(const char* operation, utils::HttpMethod method, QString path,
                            std::optional<QString> body);
  bridge::Task<bool> updatePassword(zel::json::Value body);
  // Records the failure of a fetch of the pull.
  void pullFailed(bool quiet, const QString& error);

  common::AbProfile sharedProfile_;
  bool personal_;
};

// The book of an account server without personal and shared books: one JSON
// document per user, read whole and written back whole. Every change edits
// the local copy first, then pushes.
class LegacyAb : public BaseAb {
  Q_OBJECT
 public:
  LegacyAb(bridge::WindowContext& ctx, AbOwner& owner);

  // The server's quota of peers; 0 = no limit.
  int licensedDevices = 0;
  bool isFull() const;

  QString name() const override { return QString::fromLatin1(kLegacyAbName); }
  bool canWrite() const override { return true; }

  // The document as JSON text: tags, peers (with their hashes) and the tag
  // colours as JSON text. Tags without a colour get one first.
  std::string serialize();
  // Takes a pulled document in (cut to the quota, online states kept).
  void deserialize(const zel::json::Value& document);
  bridge::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);

  bridge::Task<bool> pullAbImpl(bool quiet) override;
  bridge::Task<void> syncFromRecent(std::vector<std::shared_ptr<Peer>> recent) override;
  bridge::Task<std::optional<QString>> addPeers(std::vector<zel::json::Value> peerMaps) override;
  bridge::Task<bool> deletePeers(QStringList ids) override;
  bridge::Task<bool> changeAlias(QString alias, QString id) override;
  // The document keeps no note and no shared password: nothing is stored.
  bridge::Task<bool> changeNote(QString id, QString note) override;
  bridge::Task<bool> changeSharedPassword(QString id, QString password) override;
  bridge::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) override;
  bridge::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  bridge::Task<bool> addTags(QStringList tagNames, QMap<QString, std::int64_t> colors) override;
  bridge::Task<bool> renameTag(QString oldName, QString newName) override;
  bridge::Task<bool> setTagColor(QString tag, QColor color) override;
  bridge::Task<bool> deleteTag(QString tag) override;

 private:
  // Every tag without a colour gets one that the colours so far avoid.
  void colourNewTags();
  void mergePeerFromGroup(Peer& peer) const;
};

// The placeholder shown while no book has the current name: holds nothing
// and takes nothing.
class DummyAb : public BaseAb {
  Q_OBJECT
 public:
  using BaseAb::BaseAb;
  QString name() const override { return QStringLiteral("dummpy"); }
  bool canWrite() const override { return false; }
  bridge::Task<bool> pullAbImpl(bool) override { return bridge::readyTask(false); }
  bridge::Task<void> syncFromRecent(std::vector<std::shared_ptr<Peer>>) override {
    return bridge::readyTask();
  }
  bridge::Task<std::optional<QString>> addPeers(std::vector<zel::json::Value>) override {
    return bridge::readyTask(std::optional<QString>(QStringLiteral("dummpy")));
  }
  bridge::Task<bool> deletePeers(QStringList) override { return bridge::readyTask(false); }
  bridge::Task<bool> changeAlias(QString, QString) override { return bridge::readyTask(false); }
  bridge::Task<bool> changeNote(QString, QString) override { return bridge::readyTask(false); }
  bridge::Task<bool> changeTagForPeers(QStringList, QStringList) override {
    return bridge::readyTask(false);
  }
  bridge::Task<bool> changeSharedPassword(QString, QString) override {
    return bridge::readyTask(false);
  }
  bridge::Task<bool> changePersonalHashPassword(QString, QString) override {
    return bridge::readyTask(false);
  }
  bridge::Task<bool> addTags(QStringList, QMap<QString, std::int64_t>) override {
    return bridge::readyTask(false);
  }
  bridge::Task<bool> renameTag(QString, QString) override { return bridge::readyTask(false); }
  bridge::Task<bool> setTagColor(QString, QColor) override { return bridge::readyTask(false); }
  bridge::Task<bool> deleteTag(QString) override { return bridge::readyTask(false); }
};

// Tag name to colour as the "tag_colors" text holds it; raises on a text
// that is not an object of integers.
TagColors decodeTagColors(const QString& text);
QString encodeTagColors(const TagColors& colors);

// What the model's list pull reads from the server.
struct AbListPull {
  int maxPeerOneAb = 0;
  std::optional<QString> personalAbGuid;
  // Shared profiles are merged in by name.
  std::vector<common::AbProfile> profiles;
  // Why the personal or the shared-profiles request failed other than by a
  // 404 of the personal one (no answer, a 500, a body that is no JSON):
  // the server's books are unknown, not gone. Empty when none failed so.
  QString error;
  // The status of that failed answer (0: none came).
  int errorStatus = 0;
};

// "/api/ab/settings", "/api/ab/personal" and the paged
// "/api/ab/shared/profiles": true when read; failures are logged, and those
// of the last two other than a 404 of "/api/ab/personal" also set `error`.
bridge::Task<bool> getAbSettings(bridge::WindowContext& ctx, std::shared_ptr<AbListPull> into);
bridge::Task<bool> getPersonalAbGuid(bridge::WindowContext& ctx, std::shared_ptr<AbListPull> into);
bridge::Task<bool> getSharedAbProfiles(bridge::WindowContext& ctx,
                                       std::shared_ptr<AbListPull> into);

}  // namespace tellmora::models
