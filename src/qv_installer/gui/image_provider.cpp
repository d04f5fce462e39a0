#include "qv_installer/gui/image_provider.h"

#include "qv_installer/gui/image_store.h"

namespace qv_installer::gui {

QImage ImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested) {
  QImage img = ImageStore::instance().get(id);
  if (size) *size = img.size();
  if (!img.isNull() && requested.isValid() && requested != img.size())
    img = img.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return img;
}

}  // namespace qv_installer::gui
