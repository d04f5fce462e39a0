#pragma once
// Images reach QML by address: each new image is kept under a fresh id that the window's image
// provider ("image://qv/<id>") hands out.

#include <QImage>
#include <QString>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace qv_installer::gui {

class ImageStore {
 public:
  static ImageStore& instance();
  // The id of `image`; the same image (same data) keeps its id, a new one gets a new id.
  QString add(const QImage& image);
  QImage get(const QString& id) const;

 private:
  mutable std::mutex mu_;
  uint64_t next_ = 1;
  std::unordered_map<int64_t, QString> by_key_;
  std::unordered_map<QString, QImage> by_id_;
};

inline constexpr const char* kImageProvider = "qv";

}  // namespace qv_installer::gui
