#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <string>

namespace zt {

// A one-line static text shown as a link: the dialog's font underlined,
// blue, red while the mouse is over it, dark blue once it was clicked; the
// hand cursor and the target as tooltip. A click opens the target on the
// desktop and marks the link visited. Owned by its parent widget;
// application thread only.
class CHyperLinkStatic : public QWidget {
 public:
  using Opener = std::function<bool(const std::string& target)>;

  CHyperLinkStatic(const std::string& text, QWidget* parent = nullptr);

  void setTarget(const std::string& target);
  const std::string& target() const { return target_; }
  // Test seam: what opens the target (the desktop's opener by default).
  void setOpener(Opener opener) { opener_ = std::move(opener); }

  bool visited() const { return visited_; }
  bool hovered() const { return hovered_; }
  // The text colour for the present state.
  QColor color() const;
  static QColor colorFor(bool hovered, bool visited);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QFont linkFont() const;

  QString text_;
  std::string target_;
  Opener opener_;
  bool visited_ = false;
  bool hovered_ = false;
};

}  // namespace zt
