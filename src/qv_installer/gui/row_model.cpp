/*
 * Looks up a model's field by role name and turns a plain value into an image.
 */
#include "qv_installer/gui/row_model.h"

namespace qv_installer::gui {

QVariant RowModelBase::get(int row, const QString& field) const {
  if (row < 0 || row >= rowCount()) return {};
  const QByteArray want = field.toUtf8();
  // Held in a local so that begin and end come from the same hash.
  const auto roles = roleNames();
  for (auto it = roles.begin(); it != roles.end(); ++it)
    if (it.value() == want) return data(index(row), it.key());
  return {};
}

QImage image_from_variant(const QVariant& v) {
  if (v.canConvert<QImage>() && v.typeId() == QMetaType::QImage) return v.value<QImage>();
  QString path = v.toString();
  // Keeps the colon: "qrc:/a.png" becomes ":/a.png", the form QImage opens.
  if (path.startsWith(QLatin1String("qrc:"))) path = path.mid(3);
  return path.isEmpty() ? QImage() : QImage(path);
}

}  // namespace qv_installer::gui
