#pragma once
// Images reach QML by address: each new image is kept under a fresh id that the window's image
// provider ("image://qv/<id>") hands out. A picture file is kept as its path and natural size
// only, and decoded when it is asked for, at the size asked.

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace qv_installer::gui {

struct ImageFile {
  QString path;
  QSize natural;
};

class ImageStore {
 public:
  static ImageStore& instance();
  // The id of `image`; the same image (same data) keeps its id, a new one gets a new id.
  QString add(const QImage& image);
  // The id of a picture file; the same path keeps its id.
  QString add_file(const QString& path, QSize natural);
  QImage get(const QString& id) const;
  std::optional<ImageFile> file(const QString& id) const;

 private:
  mutable std::mutex mu_;
  uint64_t next_ = 1;
  std::unordered_map<int64_t, QString> by_key_;
  std::unordered_map<QString, QImage> by_id_;
  std::unordered_map<QString, QString> by_path_;
  std::unordered_map<QString, ImageFile> files_;
};

// A picture file decoded to cover `box` (its aspect kept, never larger than it is); the whole
// picture when the box is empty.
QImage decode_to_cover(const ImageFile& file, const QSize& box);

inline constexpr const char* kImageProvider = "qv";

}  // namespace qv_installer::gui
