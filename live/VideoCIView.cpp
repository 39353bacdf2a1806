#include "live/VideoCIView.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>

VideoCIView::VideoCIView(QWidget* parent) : QWidget(parent) { m_frameWidth.store(width()); }

void VideoCIView::init(int ch, const QImage& logo) {
    std::lock_guard<std::mutex> g(_lock);
    m_ch = ch;
    _logo = logo;
}

void VideoCIView::setImage(const QImage& image) {
    {
        // Replaced under the lock: a paint copies the image under it first, so
        // it never loses the one it draws.
        std::lock_guard<std::mutex> g(_lock);
        _image = image;
    }
    render();
}

void VideoCIView::setLogo() {
    QImage logo;
    {
        std::lock_guard<std::mutex> g(_lock);
        logo = _logo;
    }
    setImage(logo);
}

void VideoCIView::render() {
    // Pictures come at render rate; one queued repaint per tile is enough.
    if (m_repaintPending.exchange(true, std::memory_order_acq_rel)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_repaintPending.store(false, std::memory_order_release);
            update();
        },
        Qt::QueuedConnection);
}

QImage VideoCIView::image() const {
    std::lock_guard<std::mutex> g(_lock);
    return _image;
}

void VideoCIView::paintEvent(QPaintEvent*) {
    m_frameWidth.store(width(), std::memory_order_relaxed);
    QImage img;
    {
        std::lock_guard<std::mutex> g(_lock);
        if (_isFirst) {
            // The first paint shows the logo, whatever came before it.
            _image = _logo;
            _isFirst = false;
        }
        img = _image;
    }
    if (img.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), img);
}

void VideoCIView::resizeEvent(QResizeEvent* e) {
    m_frameWidth.store(width(), std::memory_order_relaxed);
    QWidget::resizeEvent(e);
}

void VideoCIView::mousePressEvent(QMouseEvent* e) { mouseDown(e); }
