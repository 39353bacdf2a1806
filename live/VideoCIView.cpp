#include "live/VideoCIView.h"

#include "live/Main_Dialog.h"
#include "platform/MainQueue.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

VideoCIView::VideoCIView(QWidget* parent) : QWidget(parent) {}

void VideoCIView::init(int ch, const QImage& logo) {
    m_ch = ch;
    _logo = logo;
}

void VideoCIView::setImage(const QImage& image) {
    {
        std::lock_guard<std::mutex> g(_lock);
        _image = image;
    }
    render();
}

void VideoCIView::setLogo() { setImage(_logo); }

void VideoCIView::render() {
    QPointer<VideoCIView> self(this);
    platform::postToMain([self] {
        if (self) self->update();
    });
}

QImage VideoCIView::image() const {
    std::lock_guard<std::mutex> g(_lock);
    return _image;
}

void VideoCIView::paintEvent(QPaintEvent*) {
    QImage img;
    {
        std::lock_guard<std::mutex> g(_lock);
        if (_isFirst) {
            _image = _logo;
            _isFirst = false;
        }
        img = _image;
    }
    QPainter p(this);
    if (!img.isNull()) p.drawImage(rect(), img);
}

void VideoCIView::mousePressEvent(QMouseEvent* e) { QWidget::mousePressEvent(e); }
