/*
 * Adapters through which the address-book dialogs reach the window's models without holding them.
 * Each call looks the global hub up again and, when there is none, answers with a neutral value
 * such as zero, an empty list or a finished task. installAbDialogServices puts one adapter of each
 * kind into the window's dialog services.
 */
#include "common/widgets/ab_dialog_services.h"

#include "common/widgets/address_book_dialogs.h"
#include "models/model.h"

namespace tellmora::common {

namespace {

class GlobalAbDialogModel final : public AbDialogModel {
 public:
  // Only a reference is kept, so the window must outlive the adapter.
  explicit GlobalAbDialogModel(bridge::WindowContext& window) : window_(window) {}

  int addressBookCount() const override {
    auto* ab = model();
    return ab ? static_cast<int>(ab->addressBooks.value().size()) : 0;
  }
  QString currentName() const override {
    auto* ab = model();
    return ab ? ab->currentName.value() : QString();
  }
  bool currentIsPersonal() const override {
    auto* ab = model();
    // Also false without a model, so false alone does not prove that a shared book is open.
    return ab && ab->current().isPersonal();
  }
  QStringList currentTags() const override {
    auto* ab = model();
    return ab ? ab->current().tags.value() : QStringList();
  }
  QColor currentTagColor(const QString& tag) const override {
    auto* ab = model();
    return ab ? ab->getCurrentAbTagColor(tag) : QColor();
  }
  QStringList addressBooksCanWrite() const override {
    auto* ab = model();
    return ab ? ab->addressBooksCanWrite() : QStringList();
  }
  QString translatedName(const QString& name) const override {
    auto* ab = model();
    // Without a model the name comes back untranslated rather than empty, so there is still
    // something to show.
    return ab ? ab->translatedName(name) : name;
  }
  bridge::Task<std::optional<QString>> addPeersTo(std::vector<zel::json::Value> peers,
                                                  QString name) override {
    auto* ab = model();
    // The text in the result is an error message. Returning it in a finished task lets the caller
    // await both outcomes in the same way.
    if (!ab)
      return bridge::readyTask(
          std::optional<QString>(QStringLiteral("no such addressbook: ") + name));
    return ab->addPeersTo(std::move(peers), std::move(name));
  }
  QString getPeerNote(const QString& id) const override {
    auto* ab = model();
    return ab ? ab->getPeerNote(id) : QString();
  }
  bridge::Task<bool> changeNote(QString id, QString note) override {
    auto* ab = model();
    return ab ? ab->changeNote(std::move(id), std::move(note)) : bridge::readyTask(false);
  }
  bridge::Task<bool> changeSharedPassword(QString book, QString id, QString password) override {
    auto* ab = model();
    return ab ? ab->changeSharedPassword(std::move(book), std::move(id), std::move(password))
              : bridge::readyTask(false);
  }

 private:
  // The hub is held only inside this function, so the returned pointer carries no ownership.
  // Callers use it within the same call and do not store it.
  models::AbModel* model() const {
    const std::shared_ptr<models::FFI> hub = models::globalFFI(window_);
    return hub ? hub->abModel.get() : nullptr;
  }
  bridge::WindowContext& window_;
};

class GlobalPeerTabDialogModel final : public PeerTabDialogModel {
 public:
  explicit GlobalPeerTabDialogModel(bridge::WindowContext& window) : window_(window) {}
  int currentTab() const override {
    const std::shared_ptr<models::FFI> hub = models::globalFFI(window_);
    return hub ? hub->peerTabModel->currentTab() : 0;
  }

 private:
  bridge::WindowContext& window_;
};

}  // namespace

void installAbDialogServices(bridge::WindowContext& window) {
  auto& services = addressBookDialogServices(window);
  // Only an empty place is filled, which also makes repeated calls harmless: the second one
  // changes nothing.
  if (!services.addressBook) services.addressBook = std::make_shared<GlobalAbDialogModel>(window);
  if (!services.peerTabs) services.peerTabs = std::make_shared<GlobalPeerTabDialogModel>(window);
}

}  // namespace tellmora::common
