/*
 * Carries a "for all conflicts" answer from the loop to the file model. Just before an event is
 * consumed, the loop stamps its current answer onto it; the event then builds a callback that
 * passes the question and that answer to overrideFileConfirm.
 */
#include "utils/event_loop.h"

#include "models/file_model/file_session.h"

namespace tellmora::utils {
namespace {

QString flagText(const std::optional<bool>& value) {
  if (!value) return QStringLiteral("null");
  return *value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// The cast is unchecked: only FileDialogEvent objects may be pushed to this loop. Stamping this
// late lets an answer given earlier in the batch reach events already queued.
void FileDialogEventLoop::onPreConsume(Event& event) {
  auto& fileEvent = static_cast<FileDialogEvent&>(event);
  fileEvent.overrideConfirm = overrideConfirm;
  fileEvent.skip = skip;
  qCInfo(models::lcFile).noquote()
      << QStringLiteral("FileDialogEventLoop: consuming<jobId: ") +
             event.data.text(QStringLiteral("id")) + QStringLiteral(" overrideConfirm: ") +
             flagText(overrideConfirm) + QStringLiteral(", skip: ") +
             (skip ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(">");
}

FileDialogEvent::FileDialogEvent(FileDialogType eventType, bridge::EventMap eventData,
                                 models::FileModel* model)
    : BaseEvent(eventType, std::move(eventData)), fileModel(model) {}

FileDialogEvent::~FileDialogEvent() = default;

std::optional<FileDialogEvent::Callback> FileDialogEvent::findCallback(FileDialogType asked) const {
  if (!fileModel || asked != FileDialogType::overwrite) return std::nullopt;
  // The callback captures copies, not the event, and checks the model again because it may go
  // before the call.
  const QPointer<models::FileModel> model = fileModel;
  const std::optional<bool> confirm = overrideConfirm;
  const bool skipIt = skip;
  return Callback([model, confirm, skipIt](bridge::EventMap question) -> bridge::Task<void> {
    if (!model) return bridge::readyTask();
    return model->overrideFileConfirm(std::move(question), confirm, skipIt);
  });
}

}  // namespace tellmora::utils
