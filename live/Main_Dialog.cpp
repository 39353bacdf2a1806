// Creation, destruction and the form of the view object.
#include "live/Main_Dialog.h"

#include "live/VideoCIView.h"

#include <QFrame>
#include <QPainter>

Main_Dialog::Main_Dialog(QWidget* parent) : QWidget(parent) {
    for (auto& s : m_socks) s.store(-1);
    buildForm();
    awakeFromNib();
}

Main_Dialog::~Main_Dialog() { reset(); }

void Main_Dialog::buildForm() {
    m_viewBox = new QFrame(this);
    for (int i = 0; i < kChannels; ++i) m_imageView[i] = new VideoCIView(m_viewBox);
}

void Main_Dialog::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    QPainter p(this);
    drawSelStroke(p);
}

VideoCIView* Main_Dialog::getView(int ch) const {
    if (ch < 0 || ch >= kChannels) return nullptr;
    return m_imageView[ch];
}

std::recursive_mutex& Main_Dialog::frameQueueLock(int ch) const { return m_imageView[ch]->frameQueueLock(); }
