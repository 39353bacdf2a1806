// A click on a tile: selection and the single-tile toggle.
// Qt reports the second press of a double click as a MouseButtonDblClick (which
// QWidget hands to mousePressEvent); a third press comes as a plain press, so
// a triple click toggles once and then only selects.
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"

#include <QMouseEvent>

void VideoCIView::mouseDown(QMouseEvent* e) {
    if (!e || e->button() != Qt::LeftButton) return;
    e->accept();
    Main_Dialog* p = m_parent;
    if (!p) return;
    p->setSelectChannel(m_ch);
    const int clickCount = e->type() == QEvent::MouseButtonDblClick ? 2 : 1;
    if (clickCount != 2) return;
    if (p->getSplitMode() == 1) {
        p->setSplitMode(p->getPrevSplitMode(), m_ch, p->getPrevGroupCount());
    } else {
        p->setPrevGroupCount(p->getGroupCount());
        p->setSplitMode(1, m_ch, 0);
    }
}
