#pragma once
// A filled circle with an outline in the window-background colour (the
// digital-input indicators).

#include <QColor>
#include <QWidget>

namespace kd {

class IndicatorCircle : public QWidget
{
    Q_OBJECT
public:
    explicit IndicatorCircle(QWidget *parent = nullptr);
    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &c);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_fill{64, 64, 64};
};

} // namespace kd
