#include "qv_installer/gui/image_store.h"

#include "qv_installer/gui/row_model.h"

namespace qv_installer::gui {

ImageStore& ImageStore::instance() {
  static ImageStore store;
  return store;
}

QString ImageStore::add(const QImage& image) {
  std::lock_guard lock(mu_);
  if (auto it = by_key_.find(image.cacheKey()); it != by_key_.end()) return it->second;
  QString id = QString::number(next_++);
  by_key_.emplace(image.cacheKey(), id);
  by_id_.emplace(id, image);
  return id;
}

QImage ImageStore::get(const QString& id) const {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  return it == by_id_.end() ? QImage() : it->second;
}

QString image_url(const QImage& image) {
  if (image.isNull()) return {};
  return QStringLiteral("image://%1/%2").arg(QLatin1String(kImageProvider), ImageStore::instance().add(image));
}

}  // namespace qv_installer::gui
