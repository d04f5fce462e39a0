#pragma once
// Serves the contract's images to QML under "image://qv/<id>".

#include <QQuickImageProvider>

namespace qv_installer::gui {

class ImageProvider : public QQuickImageProvider {
 public:
  ImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

}  // namespace qv_installer::gui
