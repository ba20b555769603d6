// Draws the 100 x 24 picture that the sync button carries. The PNG is committed as a resource;
// run this again only to change the artwork: draw-button-picture src/qt/resources/sync_button.png
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Half of the sync sign: an arc from startDegrees sweeping spanDegrees (counter-clockwise, as
// Qt counts), ending in an arrow head that points along the turn.
void DrawArrowArc(QPainter& painter, QPointF centre, double radius, double startDegrees,
                  double spanDegrees) {
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  QPainterPath arc;
  arc.arcMoveTo(box, startDegrees);
  arc.arcTo(box, startDegrees, spanDegrees);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(arc);

  const double end = (startDegrees + spanDegrees) * kPi / 180.0;
  const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
  // Screen y grows downwards: the counter-clockwise tangent is (-sin, -cos).
  const QPointF along(-std::sin(end), -std::cos(end));
  const QPointF across(std::cos(end), -std::sin(end));
  const double size = 3.0;
  QPolygonF head;
  head << tip + along * size << tip + across * size << tip - across * size;
  painter.setBrush(painter.pen().color());
  painter.drawPolygon(head);
}

QImage DrawPicture() {
  QImage image(100, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  const QRectF face(0.5, 0.5, 99, 23);
  QLinearGradient fill(face.topLeft(), face.bottomLeft());
  fill.setColorAt(0.0, QColor(0x5a, 0x9b, 0xe8));
  fill.setColorAt(0.5, QColor(0x2f, 0x6f, 0xc4));
  fill.setColorAt(1.0, QColor(0x1d, 0x4f, 0x94));
  painter.setPen(QPen(QColor(0x15, 0x3a, 0x6e), 1.0));
  painter.setBrush(fill);
  painter.drawRoundedRect(face, 4, 4);

  // A soft highlight on the upper half gives the face some depth.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 40));
  painter.drawRoundedRect(QRectF(2, 2, 96, 9), 3, 3);

  const QPointF centre(16, 12);
  painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::FlatCap));
  DrawArrowArc(painter, centre, 6.5, 30, 120);
  DrawArrowArc(painter, centre, 6.5, 210, 120);

  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(14);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(0, 0, 0, 90));
  const QRectF textBox(28, 0, 68, 24);
  painter.drawText(textBox.translated(0, 1), Qt::AlignCenter, QStringLiteral("Sync"));
  painter.setPen(Qt::white);
  painter.drawText(textBox, Qt::AlignCenter, QStringLiteral("Sync"));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw-button-picture OUTPUT.png\n");
    return 2;
  }
  if (!DrawPicture().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "draw-button-picture: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
