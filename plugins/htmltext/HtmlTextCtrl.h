#pragma once

#include <QWidget>
#include <string>

#include "plugins/htmltext/HtmlLayout.h"
#include "plugins/htmltext/HyperlinkCtrl.h"

namespace zt {

// The static control that shows a description in the HTML subset of
// HtmlLayout, with links: the project's own layout on Qt's font metrics,
// painted by QPainter (never Qt's rich text, which reads far more). The
// control's font is the dialog's; text on light yellow. Over a link the
// cursor is a hand; a click goes to links(). Owned by its parent widget;
// application thread only.
class CHtmlTextCtrl : public QWidget {
 public:
  static constexpr html::Color kBackground{255, 255, 224};

  explicit CHtmlTextCtrl(QWidget* parent = nullptr);

  void setText(const std::string& text);
  const std::string& text() const { return text_; }

  // Shows the description file `file` (its language variant when there is
  // one); with `useCaption` and a title in the file, the window's caption
  // becomes that title.
  void setDescription(const std::string& file, bool useCaption);

  // Where clicks go; commands may be added.
  CHyperlinkCtrl& links() { return links_; }
  void setLinks(CHyperlinkCtrl links) { links_ = std::move(links); }

  // The layout for the control's present size, as painted.
  html::DisplayList currentLayout() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  html::Style style() const;
  void setOverLink(bool over);

  std::string text_;
  CHyperlinkCtrl links_;
  bool overLink_ = false;
};

}  // namespace zt
