/*
 * A hand-drawn text link: underlined, coloured by whether it is hovered or has been clicked, and
 * opening its target through its opener on a left click.
 */
#include "plugins/ztopAutoEmail/HyperLinkStatic.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "platform/la/Localisation.h"
#include "plugins/htmltext/HyperlinkCtrl.h"

namespace zt {

CHyperLinkStatic::CHyperLinkStatic(const std::string& text, QWidget* parent)
    : QWidget(parent), text_(QString::fromUtf8(LaGetStr(text.c_str()))), opener_(&shellOpenTarget) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CHyperLinkStatic::setTarget(const std::string& target) {
  target_ = target;
  setToolTip(QString::fromStdString(target));
}

QColor CHyperLinkStatic::colorFor(bool hovered, bool visited) {
  // Hovering takes precedence over visited.
  if (hovered) return QColor(255, 0, 0);
  if (visited) return QColor(5, 34, 143);
  return QColor(0, 0, 255);
}

QColor CHyperLinkStatic::color() const { return colorFor(hovered_, visited_); }

QFont CHyperLinkStatic::linkFont() const {
  QFont f = font();
  f.setUnderline(true);
  return f;
}

QSize CHyperLinkStatic::sizeHint() const {
  const QFontMetrics metrics(linkFont());
  // The 2 px leave the 1 px margin on each side that paintEvent draws inside.
  return QSize(metrics.horizontalAdvance(text_) + 2, metrics.height() + 2);
}

void CHyperLinkStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(linkFont());
  painter.setPen(color());
  painter.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

void CHyperLinkStatic::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void CHyperLinkStatic::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void CHyperLinkStatic::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left-button release inside the widget counts, so dragging off it cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (!target_.empty() && opener_) opener_(target_);
  // Visited is set even when there is no target to open.
  visited_ = true;
  update();
}

}  // namespace zt
