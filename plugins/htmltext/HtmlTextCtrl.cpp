/*
 * Keeps only the raw text and lays it out again with html::layout on every paint, mouse move and
 * mouse release, so painting and hit-testing always use the same display list for the present
 * size. Each layout gets a fresh QtMetrics whose cache holds one QFontMetrics per distinct font
 * for that call only. The style comes from the widget's font and the palette's WindowText colour
 * on the fixed light yellow. Mouse moves switch the hand cursor through setOverLink, and a
 * left-button release hands the link target under the pointer to links_.click.
 */
#include "plugins/htmltext/HtmlTextCtrl.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <map>

#include "plugins/htmltext/DescriptionText.h"
#include "ztLib/LocalizedFile.h"

namespace zt {

namespace {

QColor toQt(html::Color c) { return QColor(c.r, c.g, c.b); }

QFont toQt(const html::Font& f) {
  QFont font(QString::fromStdString(f.face));
  // A face the system lacks falls back by kind: "Courier New" to a
  // monospace one.
  if (f.face == "Courier New") font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(f.pixelSize);
  font.setBold(f.bold);
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  font.setStrikeOut(f.strike);
  return font;
}

// Qt's metrics of the fonts a layout asks for, each font made once.
class QtMetrics : public html::Metrics {
 public:
  int textWidth(const html::Font& font, const std::string& utf8) const override {
    return metricsOf(font).horizontalAdvance(QString::fromStdString(utf8));
  }
  int ascent(const html::Font& font) const override { return metricsOf(font).ascent(); }
  int descent(const html::Font& font) const override { return metricsOf(font).descent(); }

 private:
  const QFontMetrics& metricsOf(const html::Font& font) const {
    // The key holds every Font field, so fonts differing in any of them get their own entry; a
    // bold, non-italic Sans of 12 pixels is "Sans/12/1000".
    const std::string key = font.face + "/" + std::to_string(font.pixelSize) + "/" +
                            char('0' + font.bold) + char('0' + font.italic) +
                            char('0' + font.underline) + char('0' + font.strike);
    auto it = cache_.find(key);
    // std::map keeps references to its elements valid across later inserts, so the returned
    // reference lasts as long as this QtMetrics.
    if (it == cache_.end()) it = cache_.emplace(key, QFontMetrics(toQt(font))).first;
    return it->second;
  }
  // Mutable because the Metrics interface measures through const methods.
  mutable std::map<std::string, QFontMetrics> cache_;
};

}  // namespace

CHtmlTextCtrl::CHtmlTextCtrl(QWidget* parent) : QWidget(parent) {
  // Without tracking, moves arrive only while a button is held and the hand cursor would not
  // follow the pointer.
  setMouseTracking(true);
  // Qt skips erasing the background; paintEvent fills the whole rectangle itself first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CHtmlTextCtrl::setText(const std::string& text) {
  text_ = text;
  // Only schedules a repaint; the layout is built in paintEvent.
  update();
}

void CHtmlTextCtrl::setDescription(const std::string& file, bool useCaption) {
  std::string text, title;
  // The return value is ignored: for a missing file the loader still fills `text` and `title` with
  // a "File Not Found!" message, which is shown.
  loadDescriptionText(getLocalizedFileName(file), true, text, title);
  setText(text);
  if (useCaption && !title.empty()) window()->setWindowTitle(QString::fromStdString(title));
}

html::Style CHtmlTextCtrl::style() const {
  html::Style s;
  s.font.face = font().family().toStdString();
  // QFontInfo gives the pixel size actually used, also for a font set in points.
  s.font.pixelSize = QFontInfo(font()).pixelSize();
  const QColor text = palette().color(QPalette::WindowText);
  s.text = {static_cast<uint8_t>(text.red()), static_cast<uint8_t>(text.green()),
            static_cast<uint8_t>(text.blue())};
  s.background = kBackground;
  return s;
}

html::DisplayList CHtmlTextCtrl::currentLayout() const {
  QtMetrics metrics;
  // A new QtMetrics per call, so a changed font is never measured from stale cached metrics.
  return html::layout(text_, metrics, width(), height(), style());
}

QSize CHtmlTextCtrl::sizeHint() const {
  const QFontMetrics m(font());
  return QSize(m.averageCharWidth() * 60, m.height() * 8);
}

void CHtmlTextCtrl::paintEvent(QPaintEvent*) {
  const html::DisplayList list = currentLayout();
  QPainter painter(this);
  painter.fillRect(rect(), toQt(kBackground));
  for (const html::Run& run : list.runs) {
    const QRect box(run.box.x, run.box.y, run.box.width, run.box.height);
    painter.fillRect(box, toQt(run.background));
    painter.setFont(toQt(run.font));
    painter.setPen(toQt(run.color));
    // Text is drawn at the run's baseline; the box only bounds the background fill above.
    painter.drawText(run.box.x, run.baseline, QString::fromStdString(run.text));
  }
  for (const html::RuleLine& rule : list.rules) {
    painter.fillRect(QRect(rule.box.x, rule.box.y, rule.box.width, rule.box.height),
                     toQt(rule.color));
  }
}

void CHtmlTextCtrl::setOverLink(bool over) {
  // Acts only on a change, so repeated moves over one link do no work. Leaving a link also
  // repaints; entering one only sets the cursor.
  if (over == overLink_) return;
  overLink_ = over;
  if (over) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
    update();
  }
}

void CHtmlTextCtrl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  setOverLink(html::linkAt(currentLayout(), p.x(), p.y()) >= 0);
}

void CHtmlTextCtrl::leaveEvent(QEvent*) { setOverLink(false); }

void CHtmlTextCtrl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  const html::DisplayList list = currentLayout();
  // Laid out again at release time, so the hit test matches the control's size now.
  const int link = html::linkAt(list, p.x(), p.y());
  if (link < 0) return;
  // Nothing may be thrown through Qt's event loop.
  try {
    links_.click(list.linkTargets[static_cast<size_t>(link)]);
  } catch (...) {
  }
}

}  // namespace zt
