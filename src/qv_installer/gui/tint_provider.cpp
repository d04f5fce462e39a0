/*
 * Draws an SVG resource in a requested colour by replacing currentColor in its text before
 * parsing, then painting it onto a transparent image. An unreadable or invalid SVG gives a null
 * image.
 */
#include "qv_installer/gui/tint_provider.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace qv_installer::gui {

QImage render_tinted_svg(const QString& resource, const QString& color, QSize size) {
  QFile f(resource);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = f.readAll();
  svg.replace("currentColor", color.toUtf8());
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};
  QSize natural = renderer.defaultSize();
  if (!size.isValid() || size.isEmpty())
    size = natural;
  else if (size.width() <= 0)
    size.setWidth(natural.width() * size.height() / std::max(1, natural.height()));
  else if (size.height() <= 0)
    size.setHeight(natural.height() * size.width() / std::max(1, natural.width()));
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it must be cleared before painting.
  img.fill(Qt::transparent);
  QPainter p(&img);
  renderer.render(&p);
  return img;
}

QImage TintProvider::requestImage(const QString& id, QSize* size, const QSize& requested) {
  // Only the first slash splits the id: "ff8800/icons/a.svg" gives "#ff8800" and
  // ":/Quorvex/icons/a.svg".
  int slash = id.indexOf(QLatin1Char('/'));
  if (slash < 0) return {};
  QString color = QLatin1Char('#') + id.left(slash);
  QImage img = render_tinted_svg(QStringLiteral(":/Quorvex/") + id.mid(slash + 1), color, requested);
  if (size) *size = img.size();
  return img;
}

}  // namespace qv_installer::gui
