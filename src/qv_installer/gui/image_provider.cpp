#include "qv_installer/gui/image_provider.h"

#include "qv_installer/gui/image_store.h"

namespace qv_installer::gui {

QImage ImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested) {
  // A picture file is decoded now, only as large as the element that shows it needs.
  if (auto file = ImageStore::instance().file(id)) {
    QImage img = decode_to_cover(*file, requested);
    if (size) *size = img.size();
    return img;
  }
  QImage img = ImageStore::instance().get(id);
  if (size) *size = img.size();
  if (!img.isNull() && requested.isValid() && requested != img.size())
    img = img.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return img;
}

}  // namespace qv_installer::gui
