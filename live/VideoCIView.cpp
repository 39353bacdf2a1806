#include "live/VideoCIView.h"

#include "live/Main_Dialog.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>

VideoCIView::VideoCIView(QWidget* parent) : QWidget(parent) {
    // The image covers the whole tile: the window under it is not painted
    // again for every picture (without an image the tile draws nothing over
    // what was there).
    setAttribute(Qt::WA_OpaquePaintEvent);
    noteSize();
}

void VideoCIView::noteSize() {
    const qreal dpr = devicePixelRatioF();
    const int pw = int(width() * dpr + 0.5), ph = int(height() * dpr + 0.5);
    bool changed = m_frameWidth.exchange(width(), std::memory_order_relaxed) != width();
    changed |= m_paintWidth.exchange(pw, std::memory_order_relaxed) != pw;
    changed |= m_paintHeight.exchange(ph, std::memory_order_relaxed) != ph;
    // The picture is drawn at the tile's size: a new size wants a new image.
    if (changed && m_parent) m_parent->wakeRender(m_ch);
}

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
        // The same image again (an unchanged channel) needs no repaint.
        if (!_isFirst && !image.isNull() && image.cacheKey() == _image.cacheKey()) return;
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
    // Queued by name: the call's hand-over between threads then stays inside
    // Qt, and nothing of ours crosses it without our own lock.
    if (m_repaintPending.exchange(true, std::memory_order_acq_rel)) return;
    QMetaObject::invokeMethod(this, "repaintNow", Qt::QueuedConnection);
}

void VideoCIView::repaintNow() {
    m_repaintPending.store(false, std::memory_order_release);
    update();
}

QImage VideoCIView::image() const {
    std::lock_guard<std::mutex> g(_lock);
    return _image;
}

void VideoCIView::paintEvent(QPaintEvent*) {
    noteSize();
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
    // Pictures come at the tile's size and are painted 1:1; anything else
    // (the logo, a picture made before a resize) is stretched smoothly.
    if (img.size() != paintSize()) p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), img);
}

void VideoCIView::resizeEvent(QResizeEvent* e) {
    noteSize();
    QWidget::resizeEvent(e);
}

void VideoCIView::mousePressEvent(QMouseEvent* e) { mouseDown(e); }
