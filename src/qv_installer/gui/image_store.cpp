/*
 * Hands out image addresses for QML and keeps what stands behind them: pictures in memory, or
 * files known by path and size. Both kinds draw ids from one counter, so an id belongs to one
 * kind, and the image provider can ask file() first and get() second. One mutex guards the maps
 * and the counter; decoding happens outside it.
 */
#include "qv_installer/gui/image_store.h"

#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cmath>

#include "qv_installer/gui/records.h"
#include "qv_installer/gui/row_model.h"

namespace qv_installer::gui {

ImageStore& ImageStore::instance() {
  static ImageStore store;
  return store;
}

QString ImageStore::add(const QImage& image) {
  std::lock_guard lock(mu_);
  // Copies of a QImage that share their data have the same cacheKey, so showing one picture again
  // adds no entry.
  if (auto it = by_key_.find(image.cacheKey()); it != by_key_.end()) return it->second;
  QString id = QString::number(next_++);
  by_key_.emplace(image.cacheKey(), id);
  by_id_.emplace(id, image);
  return id;
}

QString ImageStore::add_file(const QString& path, QSize natural) {
  std::lock_guard lock(mu_);
  if (auto it = by_path_.find(path); it != by_path_.end()) {
    // A known path keeps its address but takes the newly given size, which later decodes then
    // scale from.
    files_[it->second].natural = natural;
    return it->second;
  }
  QString id = QString::number(next_++);
  by_path_.emplace(path, id);
  files_.emplace(id, ImageFile{path, natural});
  return id;
}

QImage ImageStore::get(const QString& id) const {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  return it == by_id_.end() ? QImage() : it->second;
}

std::optional<ImageFile> ImageStore::file(const QString& id) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

QImage decode_to_cover(const ImageFile& file, const QSize& box) {
  QImageReader reader(file.path);
  const QSize natural = file.natural.isValid() ? file.natural : reader.size();
  if (box.width() > 0 && box.height() > 0 && natural.width() > 0 && natural.height() > 0) {
    // The larger ratio makes the picture cover the box: 4000 x 2000 in a 500 x 500 box gives 0.125
    // and 0.25, so it is decoded at 1000 x 500. Rounding up keeps a side from ending a pixel
    // short.
    const double f = std::max(double(box.width()) / natural.width(), double(box.height()) / natural.height());
    if (f < 1.0)
      reader.setScaledSize(
          QSize(std::max(1, int(std::ceil(natural.width() * f))), std::max(1, int(std::ceil(natural.height() * f)))));
  }
  return reader.read();
}

QString image_url(const QImage& image) {
  if (image.isNull()) return {};
  return QStringLiteral("image://%1/%2").arg(QLatin1String(kImageProvider), ImageStore::instance().add(image));
}

std::optional<ShotView> shot_from_file(const QString& path) {
  // Qt's file classes want ":/a.png" where QML writes "qrc:/a.png"; dropping three characters
  // leaves the colon in place.
  QString local = path.startsWith(QLatin1String("qrc:")) ? path.mid(3) : path;
  const QSize size = QImageReader(local).size();
  if (!size.isValid() || size.width() <= 0) return std::nullopt;
  ShotView v;
  v.source = QStringLiteral("image://%1/%2")
                 .arg(QLatin1String(kImageProvider), ImageStore::instance().add_file(local, size))
                 .toStdString();
  v.width = size.width();
  v.height = size.height();
  return v;
}

template <>
ShotView row_from_variant<ShotView>(const QVariant& v) {
  if (v.typeId() == QMetaType::QVariantMap) return record_from_map<ShotView>(v.toMap());
  // A path whose size cannot be read still yields a row, a default ShotView, rather than an error.
  return shot_from_file(v.toString()).value_or(ShotView{});
}

}  // namespace qv_installer::gui
