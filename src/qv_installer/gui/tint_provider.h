#pragma once
// Draws the window's own SVG pictures in a colour chosen when they are loaded:
// "image://tint/RRGGBB/<path inside the module>" fills every "currentColor" with #RRGGBB.
// (Shader effects would draw nothing on the software renderer.)

#include <QQuickImageProvider>

namespace qv_installer::gui {

class TintProvider : public QQuickImageProvider {
 public:
  TintProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

// The SVG at `resource` drawn at `size` with currentColor replaced by `color`.
QImage render_tinted_svg(const QString& resource, const QString& color, QSize size);

}  // namespace qv_installer::gui
